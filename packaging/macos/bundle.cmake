# The application bundle on macOS, included by src/CMakeLists.txt after the program's target:
#
#   fotokml.app/Contents/Info.plist                packaging/macos/Info.plist.in, made by
#                                                  packaging/CMakeLists.txt
#   fotokml.app/Contents/MacOS/fotokml             the program
#   fotokml.app/Contents/MacOS/fotokml-batch       the batch command, copied in after each build
#   fotokml.app/Contents/MacOS/fotokml-overview.so the overview module it loads for --overview
#   fotokml.app/Contents/Resources/fotokml.icns    the icon, made here from packaging/icons
#   fotokml.app/Contents/Frameworks, PlugIns       Qt and the other libraries: at installation
#
# `cmake --install` (and so `cpack -G DragNDrop`) copies in the libraries with macdeployqt, then
# signs the bundle with FOTOKML_CODESIGN_IDENTITY.
if(NOT QT_DEPLOY_SUPPORT)
    message(FATAL_ERROR
        "The application bundle needs Qt 6.3 or newer (qt_deploy_runtime_dependencies)")
endif()
set(FOTOKML_CODESIGN_IDENTITY "-" CACHE STRING
    "Identity that signs the installed fotokml.app: \"-\" signs ad hoc; for distribution the \
name of a \"Developer ID Application: …\" certificate")

set_target_properties(fotokml PROPERTIES
    MACOSX_BUNDLE_INFO_PLIST ${PROJECT_BINARY_DIR}/packaging/macos/Info.plist)

# iconutil makes the .icns of an .iconset folder that holds each size once at its own pixels and
# once at twice as many ("@2x").
set(icons ${PROJECT_SOURCE_DIR}/packaging/icons)
set(iconset ${CMAKE_CURRENT_BINARY_DIR}/fotokml.iconset)
set(icns ${CMAKE_CURRENT_BINARY_DIR}/fotokml.icns)
set(copies)
set(pngs)
foreach(size IN ITEMS 16 32 128 256 512)
    math(EXPR double "${size} * 2")
    list(APPEND copies
        COMMAND ${CMAKE_COMMAND} -E copy ${icons}/fotokml-${size}.png
                ${iconset}/icon_${size}x${size}.png
        COMMAND ${CMAKE_COMMAND} -E copy ${icons}/fotokml-${double}.png
                ${iconset}/icon_${size}x${size}@2x.png)
    list(APPEND pngs ${icons}/fotokml-${size}.png ${icons}/fotokml-${double}.png)
endforeach()
list(REMOVE_DUPLICATES pngs)
add_custom_command(OUTPUT ${icns}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${iconset}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${iconset}
    ${copies}
    COMMAND iconutil --convert icns --output ${icns} ${iconset}
    DEPENDS ${pngs}
    VERBATIM)
target_sources(fotokml PRIVATE ${icns})
set_source_files_properties(${icns} PROPERTIES MACOSX_PACKAGE_LOCATION Resources)

add_dependencies(fotokml fotokml-batch fotokml-overview)
add_custom_command(TARGET fotokml POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:fotokml-batch> $<TARGET_FILE_DIR:fotokml>
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:fotokml-overview> $<TARGET_FILE_DIR:fotokml>
    VERBATIM)

# macdeployqt, run by Qt's deploy support in the installed bundle, copies in Qt, its plugins and
# the other libraries both programs link (exiv2, libheif, …) and points the programs at them.
set(deploy_script ${CMAKE_CURRENT_BINARY_DIR}/deploy_fotokml_bundle.cmake)
file(GENERATE OUTPUT ${deploy_script} CONTENT "include(\"${QT_DEPLOY_SUPPORT}\")
qt_deploy_runtime_dependencies(
    EXECUTABLE fotokml.app
    ADDITIONAL_EXECUTABLES fotokml.app/Contents/MacOS/fotokml-batch
    ADDITIONAL_MODULES fotokml.app/Contents/MacOS/fotokml-overview.so)
")
install(SCRIPT ${deploy_script})
install(CODE "
set(FOTOKML_CODESIGN_IDENTITY [[${FOTOKML_CODESIGN_IDENTITY}]])
include([[${PROJECT_SOURCE_DIR}/packaging/macos/sign_bundle.cmake]])
")
