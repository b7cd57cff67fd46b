# Renders the speaker badges: one PNG per name and variant from badge.svg.in.
# Run as: cmake -DNAMES_FILE=… -DTEMPLATE=… -DOUTPUT_DIR=… -DRSVG=… -P render-icons.cmake
# Text size shrinks with the name's length so that every name fits the pill and stays legible
# when the editor draws the badge at half size.
foreach(var NAMES_FILE TEMPLATE OUTPUT_DIR RSVG)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "render-icons: ${var} is not set")
    endif()
endforeach()

file(STRINGS "${NAMES_FILE}" names)

include("${CMAKE_CURRENT_LIST_DIR}/../editor/palette.cmake")
set(enabled_FILL    "${common_BADGE_FILL}")
set(enabled_STROKE  "${common_ACCENT}")
set(enabled_TEXT    "${common_ACCENT}")
set(disabled_FILL   "${common_OFF_FILL}")
set(disabled_STROKE "${common_OFF_STROKE}")
set(disabled_TEXT   "${common_OFF_TEXT}")

foreach(variant enabled disabled)
    file(MAKE_DIRECTORY "${OUTPUT_DIR}/${variant}")
    set(FILL   "${${variant}_FILL}")
    set(STROKE "${${variant}_STROKE}")
    set(TEXT   "${${variant}_TEXT}")
    foreach(NAME IN LISTS names)
        string(LENGTH "${NAME}" len)
        if(len LESS_EQUAL 2)
            set(FONT_SIZE 42)
        elseif(len EQUAL 3)
            set(FONT_SIZE 38)
        elseif(len EQUAL 4)
            set(FONT_SIZE 32)
        else()
            set(FONT_SIZE 27)
        endif()
        set(svg "${OUTPUT_DIR}/${variant}/${NAME}.svg")
        configure_file("${TEMPLATE}" "${svg}" @ONLY)
        execute_process(
            COMMAND "${RSVG}" --width 142 --height 100 --format png
                    --output "${OUTPUT_DIR}/${variant}/${NAME}.png" "${svg}"
            RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR "render-icons: rsvg-convert failed for ${variant}/${NAME}")
        endif()
    endforeach()
endforeach()
