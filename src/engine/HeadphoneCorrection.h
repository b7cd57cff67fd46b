#pragma once

#include <juce_core/juce_core.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quorvane
{

/** Why a headphone correction cannot be used: one line, naming the line or the problem. */
class HeadphoneCorrectionError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/** A headphone correction in the parametric form that headphone-EQ databases publish:

        Preamp: -6.4 dB
        Filter 1: ON PK Fc 105 Hz Gain -2.3 dB Q 0.70
        Filter 2: ON LSC Fc 105 Hz Gain 5.5 dB Q 0.71

    Types: PK (peak), LSC and LS (low shelf), HSC and HS (high shelf), LP (low pass), HP (high
    pass); Q is optional for all but PK (0.71 then). Filters marked OFF, blank lines and lines
    starting with '#' are skipped. Each filter is the usual second-order section (the audio EQ
    cookbook's), designed at the rate it is rendered at.

    It is folded into the renderer's responses rather than run as another filter, so its level
    matters: with no "Preamp" line, or one that leaves a boost, the correction is lowered so that
    its highest gain is 0 dB and it can never make louder what the built-in path renders. */
class HeadphoneCorrection
{
public:
    enum class Type { peak, lowShelf, highShelf, lowPass, highPass };

    struct Filter
    {
        Type type = Type::peak;
        double frequency = 1000.0; ///< Hz
        double gainDb = 0.0;
        double q = 0.71;
    };

    /** Throws HeadphoneCorrectionError naming the line of anything it cannot read, or a value
        out of range (Fc 1 Hz … 100 kHz, gain ±30 dB, Q 0.01 … 100, preamp −60 … +30 dB). */
    static HeadphoneCorrection parse (const juce::String& text);

    const std::vector<Filter>& getFilters() const noexcept { return filters; }
    double getStatedPreampDb() const noexcept { return statedPreampDb; }

    /** The level applied before the filters: the stated preamp, lowered where needed so that the
        whole correction never boosts (at `sampleRate`). */
    double getPreampDb (double sampleRate) const;

    /** The correction's gain in dB at `frequency`, preamp included, as designed at `sampleRate`.
        Filters at or above the Nyquist frequency are left out at that rate. */
    double magnitudeDb (double frequency, double sampleRate) const;

    /** Its impulse response, `length` samples at `sampleRate`, preamp included. */
    std::vector<float> impulseResponse (double sampleRate, int length) const;

private:
    struct Section
    {
        double b0, b1, b2, a1, a2; // normalised by a0
    };

    std::vector<Section> design (double sampleRate) const;
    double filtersMagnitudeDb (const std::vector<Section>& sections, double frequency, double sampleRate) const;

    std::vector<Filter> filters;
    double statedPreampDb = 0.0;
    bool hasPreamp = false;
};

} // namespace quorvane
