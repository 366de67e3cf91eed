# Run by CPack between its staging install and building the package: strips every
# executable the package ships as Debian's own tools do (symbols, debug data and the
# compiler's .comment notes go; the build ID stays). The copies in the build tree keep
# their debug data for debugging.
set(bin_dir "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/bin")
file(GLOB candidates LIST_DIRECTORIES false "${bin_dir}/*")
if(NOT candidates)
    message(FATAL_ERROR "no executables to strip in ${bin_dir}")
endif()
foreach(candidate IN LISTS candidates)
    file(READ "${candidate}" magic LIMIT 4 HEX)
    if(NOT magic STREQUAL "7f454c46")
        continue()
    endif()
    execute_process(COMMAND "${CPACK_STRIP_TOOL}" --remove-section=.comment
        --remove-section=.note "${candidate}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${CPACK_STRIP_TOOL} could not strip ${candidate}")
    endif()
endforeach()
