#pragma once

namespace quorvane::generator::synthesis
{

/** Everything is synthesised at the rate of the built-in HRTF set; other sets are converted to it,
    and the finished responses are converted to the rate asked for. */
constexpr double sampleRate = 44100.0;

constexpr int alignedOnset = 16;         // where an aligned measurement begins (OnsetEstimator's onset)
constexpr int maximumHrirLength = 1024;  // measurements longer than this (at sampleRate) are faded out and cut
constexpr int hrirFadeLength = 64;       // ... over this many samples

constexpr int earlySize = 4096;          // transform for direct sound and image sources
constexpr int fullSize = 16384;          // transform for equalisation, tail and the LFE filter
constexpr int length = 7700;             // samples handed to the resampler (longer than fadeOutEnd)

constexpr double directArrival = 1.25e-3;      // head-centre arrival of the direct sound in the output
constexpr double tailStart = 0.025;            // image sources fade out and the tail fades in ...
constexpr double tailFull = 0.050;             // ... between these times after the direct sound
constexpr double tailFitStart = 0.020;         // image energies in this window set the tail level
constexpr double tailFitEnd = 0.100;

constexpr double fadeOutStart = 0.150;         // final fade at the output rate, in seconds from the
constexpr double fadeOutEnd = 0.166;           // start; a response ends where the fade does

constexpr double calibrationFull = 500.0;      // per-speaker room correction acts fully below this,
constexpr double calibrationNone = 1000.0;     // fades out up to this and leaves the rest alone

constexpr double lfeCutoff = 120.0;
constexpr int lfeOrder = 8;
constexpr double lfeGainDb = 10.0;

constexpr double pinkLow = 20.0;               // band of the pink noise that sets the global gain
constexpr double pinkHigh = 20000.0;

} // namespace quorvane::generator::synthesis
