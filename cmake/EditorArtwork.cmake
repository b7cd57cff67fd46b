# The editor's pictures and typeface, embedded with juce_add_binary_data as the namespace
# BinaryData (target quorvane_editor_data).
#
# The pictures are rendered from the SVG templates in resources/editor (pictures.txt lists them
# with their sizes). juce_add_binary_data wants its inputs to exist when CMake configures, so the
# rendering runs at configure time; a change to any file in resources/editor re-runs it. The
# typeface is Debian's Roboto Medium, embedded byte for byte.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_file(QUORVANE_ROBOTO_MEDIUM Roboto-Medium.ttf
    PATHS /usr/share/fonts/truetype/roboto/unhinted/RobotoTTF
    NO_DEFAULT_PATH REQUIRED)

function(quorvane_add_editor_data)
    set(art_src "${CMAKE_SOURCE_DIR}/resources/editor")
    set(art_out "${CMAKE_BINARY_DIR}/generated/editor")

    file(GLOB inputs CONFIGURE_DEPENDS "${art_src}/*")
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        ${inputs} "${QUORVANE_ROBOTO_MEDIUM}")

    execute_process(
        COMMAND "${CMAKE_COMMAND}"
                -DSOURCE_DIR=${art_src}
                -DOUTPUT_DIR=${art_out}
                -DRSVG=${RSVG_CONVERT}
                -P "${art_src}/render-editor.cmake"
        RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "Rendering the editor's pictures failed")
    endif()

    file(STRINGS "${art_src}/pictures.txt" rows REGEX "^[^#]")
    set(sources)
    foreach(row IN LISTS rows)
        string(REPLACE "|" ";" fields "${row}")
        list(GET fields 0 file_name)
        list(APPEND sources "${art_out}/${file_name}")
    endforeach()

    # The file name gives the resource its name, RobotoMedium_ttf.
    configure_file("${QUORVANE_ROBOTO_MEDIUM}" "${art_out}/RobotoMedium.ttf" COPYONLY)
    list(APPEND sources "${art_out}/RobotoMedium.ttf")

    juce_add_binary_data(quorvane_editor_data NAMESPACE BinaryData
        HEADER_NAME BinaryData.h SOURCES ${sources})
    set_target_properties(quorvane_editor_data PROPERTIES
        POSITION_INDEPENDENT_CODE ON
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
endfunction()

quorvane_add_editor_data()
