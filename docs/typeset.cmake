# cmake -DGROFF=... -DSOURCE=... -DPICTURES=... -DOUTPUT=... -P typeset.cmake: groff writes the PDF to its standard
# output. -U lets the picture macro ask pdfinfo for each picture's size; the pictures are PDFs in PICTURES.
file(STRINGS ${SOURCE} shots REGEX "^\\.SHOT ")
foreach(shot IN LISTS shots)
    string(REGEX REPLACE "^\\.SHOT +([^ ]+).*$" "\\1" name "${shot}")
    if(NOT EXISTS ${PICTURES}/${name}.pdf)
        message(FATAL_ERROR "Manual.pdf: the picture ${PICTURES}/${name}.pdf (from docs/screenshots/${name}.png) "
                            "is missing")
    endif()
endforeach()
execute_process(
    COMMAND ${GROFF} -U -t -ms -Tpdf -P-pa4 -dpaper=a4 -dpictures=${PICTURES} -ww ${SOURCE}
    OUTPUT_FILE ${OUTPUT}.part
    ERROR_VARIABLE warnings
    RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    file(REMOVE ${OUTPUT}.part)
    message(FATAL_ERROR "groff failed on ${SOURCE} (${status}):\n${warnings}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
