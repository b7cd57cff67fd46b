# Renders the editor's pictures listed in pictures.txt from their SVG templates.
# Run as: cmake -DSOURCE_DIR=… -DOUTPUT_DIR=… -DRSVG=… -P render-editor.cmake
# Each template is filled with its palette (palette.cmake) and its size, rendered into a staging
# folder and copied to OUTPUT_DIR only when its bytes changed, so that reconfiguring does not make
# the embedded data and everything linking it build again.
foreach(var SOURCE_DIR OUTPUT_DIR RSVG)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "render-editor: ${var} is not set")
    endif()
endforeach()

include("${SOURCE_DIR}/palette.cmake")
get_cmake_property(all_variables VARIABLES)

set(staging "${OUTPUT_DIR}/staging")
file(MAKE_DIRECTORY "${staging}")

file(STRINGS "${SOURCE_DIR}/pictures.txt" rows REGEX "^[^#]")
foreach(row IN LISTS rows)
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 file_name)
    list(GET fields 1 template)
    list(GET fields 2 WIDTH)
    list(GET fields 3 HEIGHT)
    list(GET fields 4 palette)

    # common_X first, then the palette's own X over it
    foreach(prefix common ${palette})
        foreach(var IN LISTS all_variables)
            if(var MATCHES "^${prefix}_(.+)$")
                set(${CMAKE_MATCH_1} "${${var}}")
            endif()
        endforeach()
    endforeach()

    string(REPLACE " " "-" stem "${file_name}")
    set(svg "${staging}/${stem}.svg")
    configure_file("${SOURCE_DIR}/${template}" "${svg}" @ONLY)
    execute_process(
        COMMAND "${RSVG}" --width ${WIDTH} --height ${HEIGHT} --format png
                --output "${staging}/${stem}.png" "${svg}"
        RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "render-editor: rsvg-convert failed for ${file_name}")
    endif()
    file(COPY_FILE "${staging}/${stem}.png" "${OUTPUT_DIR}/${file_name}" ONLY_IF_DIFFERENT)
endforeach()
