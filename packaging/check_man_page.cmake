# Fails when an option that `fotokml-batch --help` names is missing from the manual page, or when
# the page's title line does not carry the version.
#
#   cmake -DBATCH=<fotokml-batch> -DMAN_PAGE=<fotokml-batch.1> -DVERSION=<x.y.z>
#         -P check_man_page.cmake
execute_process(COMMAND ${BATCH} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${BATCH} --help ended with status ${status}")
endif()
file(READ ${MAN_PAGE} page)

string(REGEX MATCH "\n\\.TH [^\n]*" title "\n${page}")
string(FIND "${title}" "\"fotokml ${VERSION}\"" at)
if(at EQUAL -1)
    message(FATAL_ERROR "the title line of ${MAN_PAGE} does not name fotokml ${VERSION}:${title}")
endif()

# Options stand after a blank, a comma or a bracket; roff writes each of their dashes as \-.
# Brackets would confuse CMake's lists, so they go first.
string(REGEX REPLACE "[][]" " " help "${help}")
string(REGEX MATCHALL "[ ,]--?[a-z][a-z-]*" options "${help}")
list(TRANSFORM options REPLACE "^[ ,]" "")
list(REMOVE_DUPLICATES options)
if(NOT options)
    message(FATAL_ERROR "no options found in the output of ${BATCH} --help")
endif()
set(missing)
foreach(option IN LISTS options)
    # The whole option: "\-r" inside "\-\-recursive" does not count.
    string(REPLACE "-" "\\\\-" pattern "${option}")
    if(NOT page MATCHES "(^|[^-])${pattern}([^a-z\\]|$)")
        list(APPEND missing ${option})
    endif()
endforeach()
if(missing)
    message(FATAL_ERROR "${MAN_PAGE} does not describe: ${missing}")
endif()
message(STATUS "${MAN_PAGE} describes ${options}")
