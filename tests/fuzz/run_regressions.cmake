# Runs the fuzz target once over every file of DIR (libFuzzer's mode for single inputs).
file(GLOB inputs LIST_DIRECTORIES false ${DIR}/*)
list(FILTER inputs EXCLUDE REGEX "\\.md$")
if(NOT inputs)
    return()
endif()
execute_process(COMMAND ${FUZZER} -timeout=10 -malloc_limit_mb=512 ${inputs}
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "a regression input fails again (exit ${result})")
endif()
