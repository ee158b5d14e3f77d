# cmake -DGROFF=... -DSOURCE=... -DOUTPUT=... -P typeset.cmake: groff writes the PDF to its standard output.
execute_process(
    COMMAND ${GROFF} -t -ms -Tpdf -P-pa4 -dpaper=a4 -ww ${SOURCE}
    OUTPUT_FILE ${OUTPUT}.part
    ERROR_VARIABLE warnings
    RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    file(REMOVE ${OUTPUT}.part)
    message(FATAL_ERROR "groff failed on ${SOURCE} (${status}):\n${warnings}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
