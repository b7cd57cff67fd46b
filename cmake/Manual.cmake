# The user manual: one HTML page (resources/manual/manual.html) installed into the VST3 bundle as
# Contents/Resources/manual.html, where the editor's help button opens it. It travels inside the
# bundle because studio machines are often offline.
#
# The copy runs on every build of the bundle and touches the file only when it changed.
function(quorvane_add_manual vst3_target)
    set(manual "${CMAKE_SOURCE_DIR}/resources/manual/manual.html")
    set(resources "$<TARGET_GENEX_EVAL:${vst3_target},$<TARGET_PROPERTY:${vst3_target},JUCE_PLUGIN_ARTEFACT_FILE>>/Contents/Resources")

    add_custom_target(${vst3_target}_Manual
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${resources}"
        COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${manual}" "${resources}/manual.html"
        COMMENT "Installing the user manual into the VST3 bundle"
        VERBATIM)
    add_dependencies(${vst3_target} ${vst3_target}_Manual)
endfunction()
