#pragma once

namespace quorvane::AppDefines
{
/** The product's name, from CMake, where the plug-in bundle is named after it too: hosts list
    the plug-in under it. */
inline constexpr const char* pluginName = QUORVANE_PRODUCT_NAME;

/** The program's version, from the project's version in CMake: the About panel shows it and the
    saved state carries it. */
inline constexpr const char* pluginVersion = QUORVANE_VERSION;

/** The master gain's range in dB, for the parameter and for every program that sets it. */
inline constexpr float masterGainDecibelFloor = -48.0f;
inline constexpr float masterGainDecibelCeiling = 12.0f;

/** At or below this master gain (dB) the engine outputs exact silence, not a tiny gain: a hair
    above the floor, so that a parameter value rounded near the bottom still counts as silence. */
inline constexpr float masterGainDecibelMin = masterGainDecibelFloor + 0.01f;

/** The user manual, relative to the VST3 bundle's Contents folder and to the LV2 bundle. The
    manual ships inside each bundle and the help button opens that local page in the default
    browser: the product has no web site, and a studio machine is often offline. */
inline constexpr const char* documentURL = "Resources/manual.html";
} // namespace quorvane::AppDefines
