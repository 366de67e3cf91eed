# Compresses INPUT into OUTPUT the way Debian compresses manual pages and changelogs:
# best compression and no file name or time stamp inside, so the same text always gives
# the same bytes. Run with cmake -DGZIP=... -DINPUT=... -DOUTPUT=... -P gzip-file.cmake.
execute_process(COMMAND "${GZIP}" -9n -c
    INPUT_FILE "${INPUT}" OUTPUT_FILE "${OUTPUT}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "gzip could not compress ${INPUT} (status ${status})")
endif()
