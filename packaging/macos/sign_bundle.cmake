# Signs the installed fotokml.app with everything macdeployqt copied into it; run at installation
# (packaging/macos/bundle.cmake). macdeployqt's changes to the programs and libraries break their
# signatures, and an Apple silicon Mac starts no unsigned code. With the identity "-" the
# signature is ad hoc: the bundle starts on this Mac, elsewhere Gatekeeper asks (README.md). A
# Developer ID identity with the hardened runtime and a timestamp is what notarization takes.
set(bundle "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/fotokml.app")
set(options --force --deep --options runtime --sign "${FOTOKML_CODESIGN_IDENTITY}")
if(NOT FOTOKML_CODESIGN_IDENTITY STREQUAL "-")
    list(APPEND options --timestamp)
endif()
execute_process(COMMAND codesign ${options} "${bundle}"
    COMMAND_ECHO STDOUT
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "codesign ${options} ${bundle} failed: ${status}")
endif()
