# The plug-in itself: a VST3 bundle, an LV2 bundle and a standalone program around the processor
# in `quorvane`.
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
# The bundles land in the build tree:
#   <build>/ZemProcessorQuintar_artefacts/<config>/VST3/<product name>.vst3
#   <build>/ZemProcessorQuintar_artefacts/<config>/LV2/<product name>.lv2
# and nothing is copied into a system folder (scripts/install does that).
#
# LV2 identity: the URI below, under the manufacturer's web address. It names the plug-in in
# every saved LV2 session, so it must never change. Debian's JUCE 7.0.5 defines
# JucePlugin_LV2URI as the plug-in's name when nothing defined it before its settings check,
# which runs before the header that juce_add_plugin writes from LV2URI is read; the LV2 target
# therefore gets the URI as a compile definition of its own. Its binary is named without spaces:
# JUCE writes the file name into manifest.ttl as an IRI, and lilv refuses a bundle whose IRI
# holds a space.

set(QUORVANE_PLUGIN_VST3_CATEGORIES "Spatial|Fx|Up-Downmix")
set(QUORVANE_PLUGIN_LV2_URI "https://quorvane.example/plugins/zem-processor-quintar")

# Three faults of JUCE 7.0.5's VST3 client, all in juce_VST3Common.h, are mended in a copy of that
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
# - A host that hands over more samples than the maximum it announced in setupProcessing (the
#   VST3 rules forbid it; it happens) made the client copy them into scratch buffers of the
#   announced length, past their end. The announced number is now rendered and the rest of every
#   output channel cleared.
#
# The copy is made from the installed header when CMake configures; if a line to be replaced is not
# found exactly once, JUCE has changed and this must be looked at again, so configuring stops.
function(quorvane_replace_once text_var original replacement)
    string(FIND "${${text_var}}" "${original}" first)
    string(FIND "${${text_var}}" "${original}" last REVERSE)
    if(first EQUAL -1 OR NOT first EQUAL last)
        message(FATAL_ERROR "JUCE has changed: '${original}' is not there exactly once in the file being mended; "
                            "check whether its plug-in client still needs the fixes of quorvane_add_vst3_client_fix "
                            "and quorvane_add_lv2_client_fix in ${CMAKE_CURRENT_FUNCTION_LIST_FILE}")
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

    quorvane_replace_once(header
        "    auto getArrayOfWritePointers() { return buffer.getArrayOfWritePointers(); }"
        "    auto getArrayOfWritePointers() { return buffer.getArrayOfWritePointers(); }
    int getNumSamples() const { return buffer.getNumSamples(); }")
    quorvane_replace_once(header
        "        scratchBuffer.clear();
        channels.clear();"
        "        if (data.numSamples > scratchBuffer.getNumSamples())
        {
            const auto rendered = scratchBuffer.getNumSamples();

            for (int32 i = 0; data.outputs != nullptr && i < data.numOutputs; ++i)
                if (auto** busPtr = getAudioBusPointer (detail::Tag<FloatType>{}, data.outputs[i]))
                    for (int32 c = 0; c < data.outputs[i].numChannels; ++c)
                        if (busPtr[c] != nullptr)
                            FloatVectorOperations::clear (busPtr[c] + rendered, (size_t) (data.numSamples - rendered));

            data.numSamples = rendered;
        }

        scratchBuffer.clear();
        channels.clear();")

    # Written through configure_file, which leaves an unchanged file alone: the client is not
    # recompiled on every configure.
    file(WRITE "${overlay}-staging/juce_VST3Common.h" "${header}")
    configure_file("${overlay}-staging/juce_VST3Common.h"
                   "${overlay}/juce_audio_processors/format_types/juce_VST3Common.h" COPYONLY)

    # Only the client includes the header by this path; JUCE's hosting code includes its own copy
    # by relative path and keeps it.
    target_include_directories(${target} BEFORE PRIVATE "${overlay}")
endfunction()

# Three faults of JUCE 7.0.5's LV2 client (juce_LV2_Client.cpp), two in the Turtle it writes,
# mended in a copy of the client that the LV2 target compiles instead of the module's:
#
# - A choice parameter's scale points carry normalised values (0, 1/41, ... 1) while its range
#   and the values the client reads from the host are the parameter's own (0 ... 41). A host's
#   menu sends the point's value, so every "Channel Config" entry chose "Stereo" or "LCR". The
#   points now carry the parameter's own values.
# - The maintainer's e-mail address is written as a relative IRI, which lilv resolves to a file
#   in the bundle; it is now a mailto: IRI.
# - run() reads every audio input port, and clears every output port of a suspended instance,
#   without asking whether the host connected it: a host that leaves a port it does not use
#   unconnected (connect_port never called, or with null) crashed the plug-in on its first
#   run(). An unconnected input is now silence, an unconnected output is left alone.
#
# As above, configuring stops if a line to be replaced is not found exactly once.
function(quorvane_add_lv2_client_fix target)
    get_target_property(module_path juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
    set(client_folder "${module_path}/juce_audio_plugin_client")
    set(original "${client_folder}/LV2/juce_LV2_Client.cpp")
    set(mended "${CMAKE_BINARY_DIR}/juce_lv2_client_fix/juce_audio_plugin_client_LV2.cpp")
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${original}")

    file(READ "${original}" client)
    quorvane_replace_once(client
        "\"\\t\\trdf:value \" << value << \" ;\\n\""
        "\"\\t\\trdf:value \" << (dynamic_cast<const RangedAudioParameter*> (&param) != nullptr
                                          ? dynamic_cast<const RangedAudioParameter*> (&param)->convertFrom0to1 (value)
                                          : value) << \" ;\\n\"")
    quorvane_replace_once(client
        "foaf:mbox <\" JucePlugin_ManufacturerEmail \">"
        "foaf:mbox <mailto:\" JucePlugin_ManufacturerEmail \">")
    quorvane_replace_once(client
        "            audio.copyFrom (i, 0, ports.getBufferForAudioInput (i), audio.getNumSamples());"
        "            if (const auto* input = ports.getBufferForAudioInput (i))
                audio.copyFrom (i, 0, input, audio.getNumSamples());
            else
                audio.clear (i, 0, audio.getNumSamples());")
    quorvane_replace_once(client
        "                    std::fill (ptr, ptr + numSteps, 0.0f);"
        "                    if (ptr != nullptr)
                        std::fill (ptr, ptr + numSteps, 0.0f);")

    file(WRITE "${mended}-staging" "${client}")
    configure_file("${mended}-staging" "${mended}" COPYONLY)

    set_source_files_properties("${client_folder}/juce_audio_plugin_client_LV2.cpp"
        TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY TRUE)
    target_sources(${target} PRIVATE "${mended}")
endfunction()

function(quorvane_add_plugin)
    set(formats VST3 LV2 Standalone)
    if(QUORVANE_SANITIZE STREQUAL "thread")
        # The ThreadSanitizer build runs only the concurrency tests, none of which loads the LV2;
        # and JUCE's LV2 build step would run the instrumented plug-in in a helper program, where
        # a report would fail the build outside any test.
        list(REMOVE_ITEM formats LV2)
    endif()

    juce_add_plugin(ZemProcessorQuintar
        PRODUCT_NAME "${QUORVANE_PRODUCT_NAME}"
        PLUGIN_NAME "${QUORVANE_PRODUCT_NAME}"
        COMPANY_NAME "Quorvane"
        COMPANY_WEBSITE "https://quorvane.example"
        COMPANY_EMAIL "support@quorvane.example"
        DESCRIPTION "Binaural monitoring of loudspeaker layouts"
        BUNDLE_ID "com.quorvane.zemprocessorquintar"
        VERSION ${PROJECT_VERSION}
        FORMATS ${formats}
        LV2URI "${QUORVANE_PLUGIN_LV2_URI}"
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
    quorvane_add_manual(ZemProcessorQuintar_VST3 Contents/Resources)

    if(TARGET ZemProcessorQuintar_LV2)
        # The shared code compiles JUCE's client utilities, which check the setting too.
        foreach(target ZemProcessorQuintar ZemProcessorQuintar_LV2)
            target_compile_definitions(${target} PRIVATE "JucePlugin_LV2URI=\"${QUORVANE_PLUGIN_LV2_URI}\"")
        endforeach()
        quorvane_add_lv2_client_fix(ZemProcessorQuintar_LV2)
        set_target_properties(ZemProcessorQuintar_LV2 PROPERTIES OUTPUT_NAME ZemProcessorQuintar PREFIX "")
        quorvane_add_manual(ZemProcessorQuintar_LV2 Resources)
    endif()

    # The bundles' absolute paths, for the host tests, the renderer and the install step.
    set(QUORVANE_VST3_BUNDLE
        "$<TARGET_GENEX_EVAL:ZemProcessorQuintar_VST3,$<TARGET_PROPERTY:ZemProcessorQuintar_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
        PARENT_SCOPE)
    set(QUORVANE_LV2_BUNDLE
        "$<TARGET_GENEX_EVAL:ZemProcessorQuintar_LV2,$<TARGET_PROPERTY:ZemProcessorQuintar_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>"
        PARENT_SCOPE)
endfunction()

quorvane_add_plugin()
