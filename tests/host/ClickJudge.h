#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace quorvane::test
{

/** The output of one ear over a stretch in which it is continuous (between engine restarts),
    judged for clicks once the stretch is over: a step is a click when it is larger than the
    steady signal can make. The input is a sum of sines of at most `maxFrequency`, so the
    rendered output is too; such a signal never moves by more than 2π · maxFrequency / rate of
    its peak from one sample to the next (Bernstein's inequality). The fades the plug-in makes
    add at most their own slope times the level (see finish()). Twice that, against
    the peak within a quarter second (the sines' beat period) on either side. Storage is
    reserved up front, so that judging changes nothing in the heap the test watches. */
class ClickJudge
{
public:
    static constexpr size_t capacity = 1 << 20;

    explicit ClickJudge (double maxFrequencyToUse) : maxFrequency (maxFrequencyToUse)
    {
        samples.reserve (capacity);
        judged.reserve (capacity);
        peaks.reserve (capacity / chunk + 1);
    }

    void begin (double rateToUse)
    {
        samples.clear();
        judged.clear();
        rate = rateToUse;
    }

    void add (float sample, bool judge)
    {
        if (samples.size() == capacity)
        {
            finish();
            begin (rate);
        }
        samples.push_back (sample);
        judged.push_back (judge ? 1 : 0);
    }

    /** Judges the stretch: counts its clicks, and describes the first one of all in `first`. */
    void finish()
    {
        if (samples.size() < 2)
            return;

        peaks.assign ((samples.size() + chunk - 1) / chunk, 0.0f);
        for (size_t i = 0; i < samples.size(); ++i)
            peaks[i / chunk] = std::max (peaks[i / chunk], std::abs (samples[i]));

        // Per sample, relative to the level: the sines; the layout fade (48 dB in 50 ms); the
        // "ZEM On" crossfade of two signals (50 ms); the solo/mute ramps (100 ms); the gain glide.
        const auto slope = (juce::MathConstants<double>::twoPi * maxFrequency + std::log (10.0) * 48.0 / 20.0 / 0.05 + 2.0 / 0.05 + 1.0 / 0.1) / rate
                         + (juce::Decibels::decibelsToGain (1.0) - 1.0) / 32.0;
        const auto reach = static_cast<size_t> (0.25 * rate) / chunk + 1;

        for (size_t i = 1; i < samples.size(); ++i)
        {
            if (judged[i] == 0 || judged[i - 1] == 0)
                continue;

            const auto c = i / chunk;
            float peak = 0.0f;
            for (auto k = c > reach ? c - reach : 0; k <= std::min (c + reach, peaks.size() - 1); ++k)
                peak = std::max (peak, peaks[k]);

            const auto bound = static_cast<float> (2.0 * slope * peak) + 1.0e-6f;
            const auto step = std::abs (samples[i] - samples[i - 1]);
            worstRatio = std::max (worstRatio, step / bound);
            if (step > bound && clicks++ == 0 && first.isEmpty())
                first << "step " << step << " from " << samples[i - 1] << " to " << samples[i] << " against the bound " << bound << " (peak " << peak
                      << ") at " << rate << " Hz, " << static_cast<double> (samples.size() - i) / rate << " s before the end of its stretch";
        }

        samples.clear();
        judged.clear();
    }

    long clicks = 0;
    juce::String first;
    float worstRatio = 0.0f; // the largest step over its bound

private:
    static constexpr size_t chunk = 256;
    const double maxFrequency;
    double rate = 48000.0;
    std::vector<float> samples;
    std::vector<char> judged;
    std::vector<float> peaks;
};

} // namespace quorvane::test
