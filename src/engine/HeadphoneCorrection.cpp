/*
 * Reads parametric headphone-EQ text line by line into filters and an optional stated preamp,
 * throwing HeadphoneCorrectionError with the 1-based line number on anything it cannot read or
 * that is out of range. At a given rate, design turns the filters into second-order sections
 * normalised by a0 and drops any filter at or above Nyquist. getPreampDb scans those sections'
 * summed gain up to Nyquist and lowers the level so that the whole correction peaks at 0 dB or
 * below. magnitudeDb and impulseResponse both build on design and getPreampDb, and the design is
 * redone on each call.
 */
#include "engine/HeadphoneCorrection.h"

#include <cmath>
#include <complex>

namespace quorvane
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double defaultQ = 0.71;

// Line numbers passed in count from 1, as a text editor shows them.
[[noreturn]] void fail (int line, const juce::String& what)
{
    throw HeadphoneCorrectionError ("line " + std::to_string (line) + ": " + what.toStdString());
}

/** The number after `key` among `tokens` (e.g. "Fc" "105" "Hz"), with its unit checked. */
double valueAfter (const juce::StringArray& tokens, const juce::String& key, const juce::String& unit, int line, bool required, double fallback)
{
    // The key is matched ignoring case and anywhere on the line, so fields may come in any order;
    // the first occurrence wins.
    const auto at = tokens.indexOf (key, true);
    if (at < 0)
    {
        // A missing optional key yields the fallback; for example, a shelf with no Q gets 0.71.
        if (required)
            fail (line, "no " + key);
        return fallback;
    }

    if (at + 1 >= tokens.size())
        fail (line, key + " has no value");

    const auto text = tokens[at + 1];
    // The value must consist only of digits, signs, points and exponent letters, with at least one
    // digit, so a bare "-" or "." is refused.
    if (! text.containsOnly ("0123456789+-.eE") || ! text.containsAnyOf ("0123456789"))
        fail (line, key + " \"" + text + "\" is not a number");

    // An empty unit, as for Q, skips the unit check; otherwise the token after the value must be
    // the unit, in any case.
    if (unit.isNotEmpty() && (at + 2 >= tokens.size() || ! tokens[at + 2].equalsIgnoreCase (unit)))
        fail (line, key + " is not in " + unit);

    const auto value = text.getDoubleValue();
    // Rejects a result that came out infinite or not a number.
    if (! std::isfinite (value))
        fail (line, key + " is not a finite number");
    return value;
}

void checkRange (double value, double lo, double hi, const char* what, int line)
{
    // Written as a negated range test so that a NaN value fails too.
    if (! (value >= lo && value <= hi))
        fail (line, juce::String (what) + " " + juce::String (value) + " is outside " + juce::String (lo) + " … " + juce::String (hi));
}
} // namespace

HeadphoneCorrection HeadphoneCorrection::parse (const juce::String& text)
{
    HeadphoneCorrection correction;
    juce::StringArray lines;
    lines.addLines (text);

    for (int index = 0; index < lines.size(); ++index)
    {
        const auto line = index + 1;
        const auto content = lines[index].trim();
        // Blank lines and comment lines are skipped but still count toward the line numbers
        // reported.
        if (content.isEmpty() || content.startsWithChar ('#'))
            continue;

        juce::StringArray tokens;
        // Padding every colon with spaces makes it a token of its own, whether or not it was
        // attached, so "Filter 3:" and "Filter 3 :" both give Filter, 3, :. JUCE's StringArray
        // returns an empty string for an index past the end, so short lines reach the format
        // checks below instead of reading out of bounds.
        tokens.addTokens (content.replace (":", " : "), " \t", "");
        tokens.removeEmptyStrings();

        if (tokens[0].equalsIgnoreCase ("Preamp"))
        {
            // Requires exactly four tokens: Preamp, colon, value and dB.
            if (tokens[1] != ":" || tokens.size() != 4 || ! tokens[3].equalsIgnoreCase ("dB"))
                fail (line, "expected \"Preamp: <gain> dB\"");
            // A colon-free copy lets valueAfter check the number and its unit; for example,
            // "Preamp: -6.4 dB" gives -6.4.
            juce::StringArray value { "Preamp", tokens[2], "dB" };
            correction.statedPreampDb = valueAfter (value, "Preamp", "dB", line, true, 0.0);
            checkRange (correction.statedPreampDb, -60.0, 30.0, "Preamp", line);
            correction.hasPreamp = true;
            continue;
        }

        if (! tokens[0].equalsIgnoreCase ("Filter"))
            fail (line, "neither \"Preamp:\" nor \"Filter N:\"");

        // "Filter 3: ON PK …" or "Filter: ON PK …"
        auto at = tokens[1] == ":" ? 2 : 3;
        // When a number is given, the colon must follow it and the number must be all digits; the
        // number itself is neither kept nor checked for order.
        if (at == 3 && (tokens[2] != ":" || ! tokens[1].containsOnly ("0123456789")))
            fail (line, "expected \"Filter N:\"");

        const auto state = tokens[at];
        // An OFF filter is skipped before its type and values are read, so they are never
        // validated.
        if (state.equalsIgnoreCase ("OFF"))
            continue;
        if (! state.equalsIgnoreCase ("ON"))
            fail (line, "a filter is ON or OFF, not \"" + state + "\"");

        // Uppercased, so type names match in any case.
        const auto kind = tokens[at + 1].toUpperCase();
        Filter filter;
        if (kind == "PK" || kind == "PEQ")
            filter.type = Type::peak;
        else if (kind == "LSC" || kind == "LS")
            filter.type = Type::lowShelf;
        else if (kind == "HSC" || kind == "HS")
            filter.type = Type::highShelf;
        else if (kind == "LP" || kind == "LPQ")
            filter.type = Type::lowPass;
        else if (kind == "HP" || kind == "HPQ")
            filter.type = Type::highPass;
        else
            fail (line, "unknown filter type \"" + tokens[at + 1] + "\"");

        // Pass filters take no gain: any Gain field is ignored and 0 dB is used.
        const auto hasGain = filter.type != Type::lowPass && filter.type != Type::highPass;
        filter.frequency = valueAfter (tokens, "Fc", "Hz", line, true, 0.0);
        filter.gainDb = hasGain ? valueAfter (tokens, "Gain", "dB", line, true, 0.0) : 0.0;
        // Q is required only for a peak; the other types fall back to defaultQ.
        filter.q = valueAfter (tokens, "Q", {}, line, filter.type == Type::peak, defaultQ);

        checkRange (filter.frequency, 1.0, 100000.0, "Fc", line);
        checkRange (filter.gainDb, -30.0, 30.0, "Gain", line);
        checkRange (filter.q, 0.01, 100.0, "Q", line);
        correction.filters.push_back (filter);
    }

    // A text with no usable line, even one holding only comments or OFF filters, is refused.
    if (correction.filters.empty() && ! correction.hasPreamp)
        throw HeadphoneCorrectionError ("no \"Preamp:\" or \"Filter\" line: not a parametric headphone correction");

    return correction;
}

std::vector<HeadphoneCorrection::Section> HeadphoneCorrection::design (double sampleRate) const
{
    std::vector<Section> sections;
    for (const auto& f : filters)
    {
        // A filter at or above Nyquist cannot be designed at this rate and is left out, for
        // example Fc 30000 Hz at 48 kHz.
        if (f.frequency >= 0.5 * sampleRate)
            continue;

        const auto w0 = 2.0 * pi * f.frequency / sampleRate;
        const auto cosw = std::cos (w0), alpha = std::sin (w0) / (2.0 * f.q);
        // A is the square root of the linear gain, so a peak reaches A² at Fc. For example, Gain 6
        // dB gives A ≈ 1.41 and about 2.0 (6 dB) at the centre. The pass types have gain 0, so A
        // is 1 for them.
        const auto A = std::pow (10.0, f.gainDb / 40.0);
        const auto shelf = 2.0 * std::sqrt (A) * alpha;
        double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;

        switch (f.type)
        {
            case Type::peak:
                b0 = 1 + alpha * A, b1 = -2 * cosw, b2 = 1 - alpha * A;
                a0 = 1 + alpha / A, a1 = -2 * cosw, a2 = 1 - alpha / A;
                break;
            case Type::lowShelf:
                b0 = A * ((A + 1) - (A - 1) * cosw + shelf), b1 = 2 * A * ((A - 1) - (A + 1) * cosw), b2 = A * ((A + 1) - (A - 1) * cosw - shelf);
                a0 = (A + 1) + (A - 1) * cosw + shelf, a1 = -2 * ((A - 1) + (A + 1) * cosw), a2 = (A + 1) + (A - 1) * cosw - shelf;
                break;
            case Type::highShelf:
                b0 = A * ((A + 1) + (A - 1) * cosw + shelf), b1 = -2 * A * ((A - 1) + (A + 1) * cosw), b2 = A * ((A + 1) + (A - 1) * cosw - shelf);
                a0 = (A + 1) - (A - 1) * cosw + shelf, a1 = 2 * ((A - 1) - (A + 1) * cosw), a2 = (A + 1) - (A - 1) * cosw - shelf;
                break;
            case Type::lowPass:
                b0 = (1 - cosw) / 2, b1 = 1 - cosw, b2 = (1 - cosw) / 2;
                a0 = 1 + alpha, a1 = -2 * cosw, a2 = 1 - alpha;
                break;
            case Type::highPass:
                b0 = (1 + cosw) / 2, b1 = -(1 + cosw), b2 = (1 + cosw) / 2;
                a0 = 1 + alpha, a1 = -2 * cosw, a2 = 1 - alpha;
                break;
        }

        // Dividing by a0 leaves a0 = 1, which Section does not store.
        sections.push_back ({ b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 });
    }
    return sections;
}

double HeadphoneCorrection::filtersMagnitudeDb (const std::vector<Section>& sections, double frequency, double sampleRate) const
{
    // Holds e^{-jω} at the given frequency, which stands for z^-1 in each section's transfer
    // function.
    const auto z = std::polar (1.0, -2.0 * pi * frequency / sampleRate); // z^-1
    double db = 0.0;
    for (const auto& s : sections)
    {
        const auto h = (s.b0 + s.b1 * z + s.b2 * z * z) / (1.0 + s.a1 * z + s.a2 * z * z);
        // Magnitudes multiply across cascaded sections, so their dB values add. The 1e-12 floor
        // caps a zero at −240 dB instead of taking log10 of 0.
        db += 20.0 * std::log10 (std::max (std::abs (h), 1.0e-12));
    }
    return db;
}

double HeadphoneCorrection::getPreampDb (double sampleRate) const
{
    // The highest gain of the filters, on a fine logarithmic grid up to Nyquist.
    const auto sections = design (sampleRate);
    auto highest = -1.0e9;
    // Steps are 0.5% apart from 10 Hz, about 1,560 points at 48 kHz. At a rate of 20 Hz or below
    // no point is tested, and highest stays at its sentinel, which the max with 0 below absorbs.
    for (double f = 10.0; f < 0.5 * sampleRate; f *= 1.005)
        highest = std::max (highest, filtersMagnitudeDb (sections, f, sampleRate));

    const auto stated = hasPreamp ? statedPreampDb : 0.0;
    // The stated level is kept unless it leaves a boost, and a positive stated preamp is never
    // applied because the bound is at most 0 dB. For example, stated −6.4 dB with a 5.5 dB filter
    // peak gives −6.4; no preamp line with that peak gives −5.5; a correction that only cuts gives
    // min(stated, 0).
    return std::min (stated, -std::max (highest, 0.0));
}

double HeadphoneCorrection::magnitudeDb (double frequency, double sampleRate) const
{
    // The preamp and the filters are both designed at sampleRate, so both parts agree on which
    // filters were dropped.
    return getPreampDb (sampleRate) + filtersMagnitudeDb (design (sampleRate), frequency, sampleRate);
}

std::vector<float> HeadphoneCorrection::impulseResponse (double sampleRate, int length) const
{
    // A length below 1 still yields one sample.
    std::vector<double> x (static_cast<size_t> (std::max (length, 1)), 0.0);
    // The impulse carries the preamp as a linear gain, so every later sample includes it.
    x[0] = std::pow (10.0, getPreampDb (sampleRate) / 20.0);

    // Sections run in series, each over the whole buffer in place, so the result is their cascade.
    // The response is cut at length samples, and no tail is kept.
    for (const auto& s : design (sampleRate))
    {
        // Each section starts from zero state.
        double z1 = 0.0, z2 = 0.0; // transposed direct form II
        for (auto& v : x)
        {
            const auto y = s.b0 * v + z1;
            z1 = s.b1 * v - s.a1 * y + z2;
            z2 = s.b2 * v - s.a2 * y;
            v = y;
        }
    }

    return std::vector<float> (x.begin(), x.end());
}

} // namespace quorvane
