#pragma once

namespace quorvane::AppDefines
{
/** At or below this master gain (dB) the engine outputs exact silence, not a tiny gain. */
inline constexpr float masterGainDecibelMin = -47.99f;

/** The program's version, from the project's version in CMake: the About panel shows it and the
    saved state carries it. */
inline constexpr const char* pluginVersion = QUORVANE_VERSION;

/** The user manual, relative to the VST3 bundle's Contents folder and to the LV2 bundle. The manual ships inside the
    bundle and the help button opens that local page in the default browser: the product has no
    web site, and a studio machine is often offline. */
inline constexpr const char* documentURL = "Resources/manual.html";
} // namespace quorvane::AppDefines
