# Checks the Info.plist that packaging/CMakeLists.txt made for fotokml.app: well-formed XML, no
# value left unfilled, each key once, and the values that macOS reads.
#
#   cmake -DPLIST=<Info.plist> -DXMLLINT=<xmllint> -DVERSION=<x.y.z> -DIDENTIFIER=<id>
#         -P check_info_plist.cmake
execute_process(COMMAND ${XMLLINT} --nonet --noout ${PLIST}
    RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PLIST} is not well-formed XML:\n${errors}")
endif()
file(READ ${PLIST} text)
if(text MATCHES "@[A-Za-z_]+@|\\$\\{")
    message(FATAL_ERROR "${PLIST} holds a value that was not filled in: ${CMAKE_MATCH_0}")
endif()

set(failures)

# Sets <out> to "<element>:<text>" of the value after the dictionary's key <key>, for example
# "string:de" or "true:".
function(plist_value key out)
    set(node "/plist/dict/key[.='${key}']")
    set(value_node "${node}/following-sibling::*[1]")
    execute_process(
        COMMAND ${XMLLINT} --nonet --xpath
                "concat(count(${node}), ' ', name(${value_node}), ':', string(${value_node}))"
                ${PLIST}
        OUTPUT_VARIABLE value RESULT_VARIABLE status ERROR_QUIET)
    string(REGEX REPLACE "\n$" "" value "${value}")
    if(NOT status EQUAL 0 OR NOT value MATCHES "^1 ")
        set(failures "${failures}\n  ${key}: not there once (${value})" PARENT_SCOPE)
        set(${out} "" PARENT_SCOPE)
        return()
    endif()
    string(REGEX REPLACE "^1 " "" value "${value}")
    set(${out} "${value}" PARENT_SCOPE)
endfunction()

# <key> must have the value "<element>:<text>".
function(expect_value key expected)
    plist_value(${key} value)
    if(NOT value STREQUAL "" AND NOT value STREQUAL expected)
        set(failures "${failures}\n  ${key}: \"${value}\", expected \"${expected}\"" PARENT_SCOPE)
    else()
        set(failures "${failures}" PARENT_SCOPE)
    endif()
endfunction()

# <key>'s value must match the regular expression.
function(expect_match key pattern)
    plist_value(${key} value)
    if(NOT value STREQUAL "" AND NOT value MATCHES "${pattern}")
        set(failures "${failures}\n  ${key}: \"${value}\" does not match ${pattern}" PARENT_SCOPE)
    else()
        set(failures "${failures}" PARENT_SCOPE)
    endif()
endfunction()

expect_value(CFBundleIdentifier "string:${IDENTIFIER}")
expect_value(CFBundleShortVersionString "string:${VERSION}")
expect_value(CFBundleVersion "string:${VERSION}")
expect_value(CFBundleDevelopmentRegion "string:de")
expect_value(CFBundleExecutable "string:fotokml")
expect_value(CFBundlePackageType "string:APPL")
expect_value(CFBundleIconFile "string:fotokml")
expect_value(NSHighResolutionCapable "true:")
expect_match(LSMinimumSystemVersion "^string:[0-9]+\\.[0-9]+(\\.[0-9]+)?$")
# The texts macOS shows when it asks the user for access: German, naming the program.
foreach(key IN ITEMS NSNetworkVolumesUsageDescription NSRemovableVolumesUsageDescription
        NSDesktopFolderUsageDescription NSDocumentsFolderUsageDescription
        NSDownloadsFolderUsageDescription)
    expect_match(${key} "^string:fotokml liest Fotos .+ und schreibt die KML-Dateien neben sie\\.$")
endforeach()

if(failures)
    message(FATAL_ERROR "${PLIST}:${failures}")
endif()
message(STATUS "${PLIST} holds the bundle's keys")
