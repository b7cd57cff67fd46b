# The user manual: one HTML page (resources/manual/manual.html) and its screenshots
# (resources/manual/screenshots/, taken from the real window by scripts/update-manual-screenshots)
# installed into the VST3 bundle as Contents/Resources/, where the editor's help button opens it.
# It travels inside the bundle because studio machines are often offline.
#
# The copy runs on every build of the bundle and touches files only when they changed.
function(quorvane_add_manual vst3_target)
    set(manual_dir "${CMAKE_SOURCE_DIR}/resources/manual")
    set(resources "$<TARGET_GENEX_EVAL:${vst3_target},$<TARGET_PROPERTY:${vst3_target},JUCE_PLUGIN_ARTEFACT_FILE>>/Contents/Resources")

    add_custom_target(${vst3_target}_Manual
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${resources}/screenshots"
        COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${manual_dir}/manual.html" "${resources}/manual.html"
        COMMAND "${CMAKE_COMMAND}" -E copy_directory "${manual_dir}/screenshots" "${resources}/screenshots"
        COMMENT "Installing the user manual into the VST3 bundle"
        VERBATIM)
    add_dependencies(${vst3_target} ${vst3_target}_Manual)
endfunction()
