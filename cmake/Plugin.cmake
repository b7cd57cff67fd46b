# The plug-in itself: a VST3 bundle and a standalone program around the processor in `quorvane`.
#
# Identity: QUORVANE_PRODUCT_NAME and the project's version (both in the top-level CMakeLists.txt)
# by "Quorvane". Manufacturer code "Qrvn" and
# plug-in code "Zqnt" (four characters each, one upper-case letter as hosts on other platforms
# require); the VST3 class identifiers that JUCE derives from them identify saved projects, so
# they must never change.
#
# JUCE is not compiled again here: the shared-code target links `quorvane`, which brings the one
# compiled copy in `quorvane_juce`. Only JUCE's thin format wrappers (the VST3 client, the
# standalone window and the client utilities) are compiled into the plug-in targets.
#
# The bundle lands in the build tree:
#   <build>/ZemProcessorQuintar_artefacts/<config>/VST3/<product name>.vst3
# and nothing is copied into a system folder.

set(QUORVANE_PLUGIN_VST3_CATEGORIES "Spatial|Fx|Up-Downmix")

# Two faults of JUCE 7.0.5's VST3 client, both in juce_VST3Common.h, are mended in a copy of that
# header that only the plug-in's client is compiled against:
#
# - It copies every input bus's channel table, a std::vector, on every block
#   (`const auto mapping = map[busIndex];` in ClientBufferMapperData::setUpInputChannels): a heap
#   allocation on the audio thread before our processBlock even runs. Later JUCE versions take a
#   reference there.
# - It hands processBlock silence for every block in which a host bus is wider than the
#   negotiated layout (validateLayouts demands equal channel counts). Hosts do this: one narrows
#   the input with setBusArrangements to the track's width and keeps passing the 24 channels it
#   saw at instantiation. The VST3 rules allow it, so the client uses the first channels of such a
#   bus, ignores the rest, and clears the output channels beyond the layout. A bus narrower than
#   the layout is still refused.
#
# The copy is made from the installed header when CMake configures; if a line to be replaced is not
# found exactly once, JUCE has changed and this must be looked at again, so configuring stops.
function(quorvane_replace_once text_var original replacement)
    string(FIND "${${text_var}}" "${original}" first)
    string(FIND "${${text_var}}" "${original}" last REVERSE)
    if(first EQUAL -1 OR NOT first EQUAL last)
        message(FATAL_ERROR "juce_VST3Common.h has changed: '${original}' is not there exactly once; "
                            "check whether its VST3 client still needs the fixes of quorvane_add_vst3_client_fix "
                            "in ${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
    endif()
    string(REPLACE "${original}" "${replacement}" result "${${text_var}}")
    set(${text_var} "${result}" PARENT_SCOPE)
endfunction()

function(quorvane_add_vst3_client_fix target)
    get_target_property(module_path juce::juce_audio_processors INTERFACE_JUCE_MODULE_PATH)
    set(original "${module_path}/juce_audio_processors/format_types/juce_VST3Common.h")
    set(overlay "${CMAKE_BINARY_DIR}/juce_vst3_client_fix")
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${original}")

    file(READ "${original}" header)

    quorvane_replace_once(header
        "const auto mapping = map[busIndex];"
        "const auto& mapping = map[busIndex];")

    quorvane_replace_once(header
        "const auto anyChannelIsNull = std::any_of (busPtr, busPtr + it->numChannels, [] (auto* ptr) { return ptr == nullptr; });"
        "const auto numUsed = jmin ((int) mapIterator->size(), (int) it->numChannels);
        const auto anyChannelIsNull = std::any_of (busPtr, busPtr + numUsed, [] (auto* ptr) { return ptr == nullptr; });")
    quorvane_replace_once(header
        "(anyChannelIsNull || (int) mapIterator->size() != it->numChannels)"
        "(anyChannelIsNull || (int) mapIterator->size() > it->numChannels)")
    quorvane_replace_once(header
        "                auto& bus = data.outputs[i];"
        "                auto& bus = data.outputs[i];

                for (auto extra = mapping.size(); extra < (size_t) bus.numChannels; ++extra)
                    if (auto* hostChannel = getAudioBusPointer (detail::Tag<FloatType>{}, bus)[extra])
                        FloatVectorOperations::clear (hostChannel, (size_t) data.numSamples);")

    # Written through configure_file, which leaves an unchanged file alone: the client is not
    # recompiled on every configure.
    file(WRITE "${overlay}-staging/juce_VST3Common.h" "${header}")
    configure_file("${overlay}-staging/juce_VST3Common.h"
                   "${overlay}/juce_audio_processors/format_types/juce_VST3Common.h" COPYONLY)

    # Only the client includes the header by this path; JUCE's hosting code includes its own copy
    # by relative path and keeps it.
    target_include_directories(${target} BEFORE PRIVATE "${overlay}")
endfunction()

function(quorvane_add_plugin)
    juce_add_plugin(ZemProcessorQuintar
        PRODUCT_NAME "${QUORVANE_PRODUCT_NAME}"
        PLUGIN_NAME "${QUORVANE_PRODUCT_NAME}"
        COMPANY_NAME "Quorvane"
        COMPANY_WEBSITE "https://quorvane.example"
        COMPANY_EMAIL "support@quorvane.example"
        DESCRIPTION "Binaural monitoring of loudspeaker layouts"
        BUNDLE_ID "com.quorvane.zemprocessorquintar"
        VERSION ${PROJECT_VERSION}
        FORMATS VST3 Standalone
        PLUGIN_MANUFACTURER_CODE Qrvn
        PLUGIN_CODE Zqnt
        IS_SYNTH FALSE
        NEEDS_MIDI_INPUT FALSE
        NEEDS_MIDI_OUTPUT FALSE
        IS_MIDI_EFFECT FALSE
        EDITOR_WANTS_KEYBOARD_FOCUS FALSE
        COPY_PLUGIN_AFTER_BUILD FALSE
        VST3_CATEGORIES Fx Spatial Up-Downmix)

    # JUCE always moves "Fx" to the front of the category string; hosts sort plug-ins by these
    # categories and ours leads with "Spatial", so the definition is rewritten in place.
    foreach(property COMPILE_DEFINITIONS INTERFACE_COMPILE_DEFINITIONS)
        get_target_property(definitions ZemProcessorQuintar ${property})
        if(definitions)
            list(TRANSFORM definitions REPLACE "^JucePlugin_Vst3Category=.*$"
                "JucePlugin_Vst3Category=\"${QUORVANE_PLUGIN_VST3_CATEGORIES}\"")
            set_property(TARGET ZemProcessorQuintar PROPERTY ${property} "${definitions}")
        endif()
    endforeach()

    target_link_libraries(ZemProcessorQuintar PUBLIC quorvane)
    quorvane_add_vst3_client_fix(ZemProcessorQuintar_VST3)
    quorvane_add_manual(ZemProcessorQuintar_VST3)

    # The bundle's absolute path, for the host tests and the renderer.
    set(QUORVANE_VST3_BUNDLE
        "$<TARGET_GENEX_EVAL:ZemProcessorQuintar_VST3,$<TARGET_PROPERTY:ZemProcessorQuintar_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
        PARENT_SCOPE)
endfunction()

quorvane_add_plugin()
