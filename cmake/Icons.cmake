# Speaker badges: rendered from resources/icons (an SVG template and the list of names) and
# embedded with juce_add_binary_data as two namespaces, ICON_ENABLED and ICON_DISABLED.
# juce_add_binary_data wants its inputs to exist when CMake configures, so the rendering runs at
# configure time; editing the template, the names or the script re-runs it.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)

function(quorvane_add_icon_libraries)
    set(icon_src "${CMAKE_SOURCE_DIR}/resources/icons")
    set(icon_out "${CMAKE_BINARY_DIR}/generated/icons")
    set(inputs "${icon_src}/names.txt" "${icon_src}/badge.svg.in" "${icon_src}/render-icons.cmake"
               "${CMAKE_SOURCE_DIR}/resources/editor/palette.cmake")
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${inputs})

    execute_process(
        COMMAND "${CMAKE_COMMAND}"
                -DNAMES_FILE=${icon_src}/names.txt
                -DTEMPLATE=${icon_src}/badge.svg.in
                -DOUTPUT_DIR=${icon_out}
                -DRSVG=${RSVG_CONVERT}
                -P "${icon_src}/render-icons.cmake"
        RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "Rendering the speaker icons failed")
    endif()

    file(STRINGS "${icon_src}/names.txt" names)
    set(enabled_pngs)
    set(disabled_pngs)
    foreach(name IN LISTS names)
        list(APPEND enabled_pngs "${icon_out}/enabled/${name}.png")
        list(APPEND disabled_pngs "${icon_out}/disabled/${name}.png")
    endforeach()

    juce_add_binary_data(quorvane_icons_enabled NAMESPACE ICON_ENABLED
        HEADER_NAME IconEnabledData.h SOURCES ${enabled_pngs})
    juce_add_binary_data(quorvane_icons_disabled NAMESPACE ICON_DISABLED
        HEADER_NAME IconDisabledData.h SOURCES ${disabled_pngs})

    foreach(t quorvane_icons_enabled quorvane_icons_disabled)
        set_target_properties(${t} PROPERTIES
            POSITION_INDEPENDENT_CODE ON
            CXX_VISIBILITY_PRESET hidden
            VISIBILITY_INLINES_HIDDEN ON)
    endforeach()
endfunction()
