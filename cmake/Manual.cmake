# The user manual: one HTML page (resources/manual/manual.html) and its screenshots
# (resources/manual/screenshots/, taken from the real window by scripts/update-manual-screenshots)
# installed into each bundle (the VST3's Contents/Resources/, the LV2's Resources/), where the
# editor's help button opens it. It travels inside the bundle because studio machines are often
# offline.
#
# The copy runs on every build of the bundle and touches files only when they changed.
function(quorvane_add_manual plugin_target resources_folder)
    set(manual_dir "${CMAKE_SOURCE_DIR}/resources/manual")
    set(resources "$<TARGET_GENEX_EVAL:${plugin_target},$<TARGET_PROPERTY:${plugin_target},JUCE_PLUGIN_ARTEFACT_FILE>>/${resources_folder}")

    add_custom_target(${plugin_target}_Manual
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${resources}/screenshots"
        COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${manual_dir}/manual.html" "${resources}/manual.html"
        COMMAND "${CMAKE_COMMAND}" -E copy_directory "${manual_dir}/screenshots" "${resources}/screenshots"
        COMMENT "Installing the user manual into the ${plugin_target} bundle"
        VERBATIM)
    add_dependencies(${plugin_target} ${plugin_target}_Manual)
endfunction()
