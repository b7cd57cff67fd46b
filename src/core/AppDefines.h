#pragma once

namespace quorvane::AppDefines
{
/** At or below this master gain (dB) the engine outputs exact silence, not a tiny gain. */
inline constexpr float masterGainDecibelMin = -47.99f;
} // namespace quorvane::AppDefines
