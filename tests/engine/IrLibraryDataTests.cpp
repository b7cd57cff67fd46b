// The embedded impulse responses as data: file format, names, the per-layout lists, and enough
// acoustics to catch a mirrored, mis-aimed, mis-filtered or mis-levelled set. The samples are read
// straight from the bytes (the format is fixed), independently of the WAV reader the engine uses.

#include "IrBinaryLists.h"
#include "IrFiles.h"
#include "engine/IrLibrary.h"
#include "model/SpeakerLayout.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace quorvane;

// The file size is 702 header bytes plus 32768 frames × 2 channels × 4 bytes (262144). This agrees
// with dataOffset and with the data chunk size that hasExpectedHeader checks.
constexpr int fileSize = 262846;
constexpr int frames = 32768;
constexpr double sampleRate = 192000.0;
constexpr int dataOffset = 702;

// Little-endian reads. p[3] is widened to uint32 before the 24-bit shift so that a top byte of
// 0x80 or more does not shift into the sign bit of an int.
std::uint32_t u32 (const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t> (p[3]) << 24); }
std::uint16_t u16 (const unsigned char* p) { return static_cast<std::uint16_t> (p[0] | (p[1] << 8)); }
std::string tag (const unsigned char* p) { return std::string (reinterpret_cast<const char*> (p), 4); }

// Throws when a resource is absent or has a size other than fileSize. Because of this, decode can
// read its fixed offsets without checking bounds, and a wrong name ends the test with an
// exception.
const unsigned char* bytesOf (const std::string& resource)
{
    int size = 0;
    const char* data = IR_FILES::getNamedResource (resource.c_str(), size);
    if (data == nullptr || size != fileSize)
        throw std::runtime_error ("no resource " + resource);
    return reinterpret_cast<const unsigned char*> (data);
}

// Collects every mismatch into one message instead of stopping at the first, so a failure shows
// all the offsets that differ.
testing::AssertionResult hasExpectedHeader (const unsigned char* p)
{
    std::ostringstream problems;
    auto expectTag = [&] (int offset, const char* expected)
    {
        if (tag (p + offset) != expected)
            problems << " offset " << offset << ": '" << tag (p + offset) << "' instead of '" << expected << "';";
    };
    auto expect32 = [&] (int offset, std::uint32_t expected)
    {
        if (u32 (p + offset) != expected)
            problems << " offset " << offset << ": " << u32 (p + offset) << " instead of " << expected << ";";
    };
    auto expect16 = [&] (int offset, std::uint16_t expected)
    {
        if (u16 (p + offset) != expected)
            problems << " offset " << offset << ": " << u16 (p + offset) << " instead of " << expected << ";";
    };
    auto expectZeros = [&] (int offset, int count)
    {
        if (std::any_of (p + offset, p + offset + count, [] (unsigned char c) { return c != 0; }))
            problems << " bytes " << offset << "..." << offset + count - 1 << " are not all zero;";
    };

    // WAV layout: the RIFF size 262838 is fileSize − 8, followed by a 28-byte zeroed JUNK chunk.
    // The fmt chunk holds format 3 (IEEE float), 2 channels, 192000 Hz, a byte rate of 1536000 =
    // 192000 × 8, a block align of 8 and 32 bits. Then come a fact chunk counting 32768 frames and
    // a 602-byte zeroed bext chunk. The 262144-byte data chunk starts at offset 702.
    expectTag (0, "RIFF");
    expect32 (4, 262838);
    expectTag (8, "WAVE");
    expectTag (12, "JUNK");
    expect32 (16, 28);
    expectZeros (20, 28);
    expectTag (48, "fmt ");
    expect32 (52, 16);
    expect16 (56, 3);
    expect16 (58, 2);
    expect32 (60, 192000);
    expect32 (64, 1536000);
    expect16 (68, 8);
    expect16 (70, 32);
    expectTag (72, "fact");
    expect32 (76, 4);
    expect32 (80, 32768);
    expectTag (84, "bext");
    expect32 (88, 602);
    expectZeros (92, 602);
    expectTag (694, "data");
    expect32 (698, 262144);

    if (problems.str().empty())
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << problems.str();
}

struct Response
{
    // Both ears' samples, widened to double, each 32768 long.
    std::vector<double> ear[2];   // 0 = left, 1 = right
};

// Frames interleave left and right 32-bit floats, so sample (i, ch) sits at 702 + 8i + 4ch; for
// example, frame 1 of the right ear is at 714. memcpy copies the bytes into a float without
// relying on their alignment.
Response decode (const unsigned char* bytes)
{
    Response r;
    for (auto& e : r.ear)
        e.resize (frames);
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < 2; ++ch)
        {
            float v;
            std::memcpy (&v, bytes + dataOffset + 8 * i + 4 * ch, sizeof (v));
            r.ear[ch][static_cast<std::size_t> (i)] = v;
        }
    return r;
}

Response decode (const std::string& resource) { return decode (bytesOf (resource)); }

// The range [from, to) is clipped to the vector. A start such as onset − 20 that falls below zero,
// or an end past the last frame, is simply shortened rather than indexing outside.
double energy (const std::vector<double>& x, int from, int to)
{
    double e = 0.0;
    for (int i = std::max (from, 0); i < std::min (to, static_cast<int> (x.size())); ++i)
        e += x[static_cast<std::size_t> (i)] * x[static_cast<std::size_t> (i)];
    return e;
}

// Power ratio to decibels, 10·log10; amplitude ratios would need 20.
double decibels (double powerRatio) { return 10.0 * std::log10 (powerRatio); }

double peak (const std::vector<double>& x)
{
    double m = 0.0;
    for (double v : x)
        m = std::max (m, std::abs (v));
    return m;
}

/** First frame reaching a tenth (-20 dB) of the signal's own peak. */
int onset (const std::vector<double>& x)
{
    // For an all-zero signal the threshold is 0, so frame 0 matches at once. −1 comes back only
    // for an empty vector.
    const double threshold = 0.1 * peak (x);
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::abs (x[i]) >= threshold)
            return static_cast<int> (i);
    return -1;
}

/** Lag (frames) by which `b` follows `a`, from the cross-correlation of the first few ms after `from`. */
int lagOf (const std::vector<double>& a, const std::vector<double>& b, int from)
{
    // Searches lags of ±192 frames (1 ms) over a 480-frame (2.5 ms) window. Taking the absolute
    // value lets an inverted match count too. Because the comparison is strict, ties keep the
    // earliest (most negative) lag. Any b index outside the file is skipped, which shortens the
    // sum at the edges.
    const int maxLag = static_cast<int> (0.001 * sampleRate);
    const int length = static_cast<int> (0.0025 * sampleRate);
    int best = 0;
    double bestValue = -1.0;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        double sum = 0.0;
        for (int i = from; i < from + length; ++i)
            if (i + lag >= 0 && i + lag < frames)
                sum += a[static_cast<std::size_t> (i)] * b[static_cast<std::size_t> (i + lag)];
        if (std::abs (sum) > bestValue)
        {
            bestValue = std::abs (sum);
            best = lag;
        }
    }
    return best;
}

/** Spectrum of x zero-padded to a power of two (iterative radix-2). */
std::vector<std::complex<double>> spectrum (const std::vector<double>& x, std::size_t size)
{
    // size must be a power of two for the butterflies below. x is cut off or zero-padded to that
    // length.
    std::vector<std::complex<double>> a (size);
    for (std::size_t i = 0; i < std::min (size, x.size()); ++i)
        a[i] = x[i];

    // Bit-reversal permutation: j follows the bit-reversed value of i by propagating the carry
    // from the top bit down. Swapping only when i < j exchanges each pair once.
    for (std::size_t i = 1, j = 0; i < size; ++i)
    {
        std::size_t bit = size >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }

    // Butterfly stages of width 2, 4, …, size, with twiddle e^(−2πi/len). This gives the unscaled
    // forward transform, so band powers are only compared as ratios.
    for (std::size_t len = 2; len <= size; len <<= 1)
    {
        const auto w = std::polar (1.0, -2.0 * 3.14159265358979323846 / static_cast<double> (len));
        for (std::size_t i = 0; i < size; i += len)
        {
            std::complex<double> wk { 1.0, 0.0 };
            for (std::size_t k = 0; k < len / 2; ++k)
            {
                const auto u = a[i + k];
                const auto v = a[i + k + len / 2] * wk;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                wk *= w;
            }
        }
    }
    return a;
}

double bandPower (const std::vector<std::complex<double>>& s, double lo, double hi)
{
    // The bin width is 192000 / size. For 32768 points it is 5.859375 Hz, so the band 30–90 Hz
    // covers bins ceil(30/5.86) = 6 through 15 (87.9 Hz), because bin 16 lies at 93.75 Hz. Bins
    // above Nyquist are never summed.
    const double binWidth = sampleRate / static_cast<double> (s.size());
    double p = 0.0;
    for (std::size_t k = static_cast<std::size_t> (std::ceil (lo / binWidth)); k <= s.size() / 2 && k * binWidth <= hi; ++k)
        p += std::norm (s[k]);
    return p;
}

// Prefix and short labels of every layout, in SpeakerLayoutID order, as the resource names must read.
struct ExpectedLayout
{
    const char* prefix;
    const char* labels;
};

const ExpectedLayout expectedLayouts[] = {
    { "Stereo", "L R" },
    { "LCR", "L C R" },
    { "Quadraphonic", "L R BL BR" },
    { "Quadraphonic_SW", "L R BL BR LFE" },
    { "_5_0ch", "L R C Ls Rs" },
    { "_5_1ch", "L R C LFE Ls Rs" },
    { "Hexagonal", "FL FR SL SR BL BR" },
    { "Hexagonal_SW", "FL FR SL SR BL BR LFE" },
    { "_7_0ch", "L R C Lss Rss Lrs Rrs" },
    { "_7_1ch", "L R C LFE Lss Rss Lrs Rrs" },
    { "Octagonal", "L R C BL BR BC SL SR" },
    { "Octagonal_SW", "L R C BL BR BC SL SR LFE" },
    { "Cube", "BtFL BtFR BtBL BtBR TpFL TpFR TpBL TpBR" },
    { "Cube_SW", "BtFL BtFR BtBL BtBR TpFL TpFR TpBL TpBR LFE" },
    { "_9_0ch", "L R C Lss Rss Lrs Rrs Lw Rw" },
    { "_9_1ch", "L R C LFE Lss Rss Lrs Rrs Lw Rw" },
    { "_5_0_4ch__Tp_30___", "L R C Ls Rs HL HR HLs HRs" },
    { "_5_1_4ch__Tp_30___", "L R C LFE Ls Rs HL HR HLs HRs" },
    { "_5_0_4ch__Tp_45___", "L R C Ls Rs Ltf Rtf Ltr Rtr" },
    { "_5_1_4ch__Tp_45___", "L R C LFE Ls Rs Ltf Rtf Ltr Rtr" },
    { "_5_0_4_1ch__Tp_30___90___", "L R C Ls Rs HL HR HLs HRs T" },
    { "_5_1_4_1ch__Tp_30___90___", "L R C LFE Ls Rs HL HR HLs HRs T" },
    { "_5_0_5_1ch__Tp_30___90___", "L R C Ls Rs HL HR HLs HRs T HC" },
    { "_5_1_5_1ch__Tp_30___90___", "L R C LFE Ls Rs HL HR HLs HRs T HC" },
    { "_7_0_2ch__Tp_45___", "L R C Lss Rss Lrs Rrs Ltm Rtm" },
    { "_7_1_2ch__Tp_45___", "L R C LFE Lss Rss Lrs Rrs Ltm Rtm" },
    { "_7_0_4ch__Tp_30___", "L R C Ls Rs Lrs Rrs HL HR HLs HRs" },
    { "_7_1_4ch__Tp_30___", "L R C LFE Ls Rs Lrs Rrs HL HR HLs HRs" },
    { "_7_0_4ch__Tp_45___", "L R C Lss Rss Lrs Rrs Ltf Rtf Ltr Rtr" },
    { "_7_1_4ch__Tp_45___", "L R C LFE Lss Rss Lrs Rrs Ltf Rtf Ltr Rtr" },
    { "_7_0_5_1ch__Tp_30___90___", "L R C Ls Rs Lrs Rrs HL HR HLs HRs T HC" },
    { "_7_1_5_1ch__Tp_30___90___", "L R C LFE Ls Rs Lrs Rrs HL HR HLs HRs T HC" },
    { "_7_0_6ch__Tp_45___", "L R C Lss Rss Lrs Rrs Ltf Rtf Ltm Rtm Ltr Rtr" },
    { "_7_1_6ch__Tp_45___", "L R C LFE Lss Rss Lrs Rrs Ltf Rtf Ltm Rtm Ltr Rtr" },
    { "_9_0_4ch__Tp_45___", "L R C Lss Rss Lrs Rrs Lw Rw Ltf Rtf Ltr Rtr" },
    { "_9_1_4ch__Tp_45___", "L R C LFE Lss Rss Lrs Rrs Lw Rw Ltf Rtf Ltr Rtr" },
    { "_9_0_6ch__Tp_45___", "L R C Lss Rss Lrs Rrs Lw Rw Ltf Rtf Ltm Rtm Ltr Rtr" },
    { "_9_1_6ch__Tp_45___", "L R C LFE Lss Rss Lrs Rrs Lw Rw Ltf Rtf Ltm Rtm Ltr Rtr" },
    { "_22_0ch", "FL FR FC BL BR FLc FRc BC SiL SiR TpFL TpFR TpFC TpC TpBL TpBR TpSiL TpSiR TpBC BtFC BtFL BtFR" },
    { "_22_2ch", "FL FR FC LFE1 BL BR FLc FRc BC LFE2 SiL SiR TpFL TpFR TpFC TpC TpBL TpBR TpSiL TpSiR TpBC BtFC BtFL BtFR" },
    { "LFE", "LFE" },
    { "LFE2ch", "LFE1 LFE2" },
};

// Builds the resource names from the prefix, the speaker's 1-based position in two digits, and the
// label: {"Stereo", "L R"} gives "Stereo_01_L_wav" and "Stereo_02_R_wav". The four-byte buffer
// holds up to three digits and the terminator.
std::vector<std::string> expectedNames (const ExpectedLayout& layout)
{
    std::vector<std::string> names;
    std::istringstream labels (layout.labels);
    std::string label;
    while (labels >> label)
    {
        char number[4];
        std::snprintf (number, sizeof (number), "%02zu", names.size() + 1);
        names.push_back (std::string (layout.prefix) + "_" + number + "_" + label + "_wav");
    }
    return names;
}

// Matches every name containing "_LFE": the LFE speaker of the .1 layouts, LFE1 and LFE2 in 22.2,
// and every entry of the "LFE" and "LFE2ch" layouts.
std::vector<std::string> lowFrequencyResources()
{
    std::vector<std::string> names;
    for (const auto& layout : expectedLayouts)
        for (const auto& name : expectedNames (layout))
            if (name.find ("_LFE") != std::string::npos)
                names.push_back (name);
    return names;
}
} // namespace

//==============================================================================
TEST (IrLibraryData, EveryResourceIsAComplete192kHzStereoFloatWav)
{
    // All later loops walk this list of 414 resources.
    ASSERT_EQ (IR_FILES::namedResourceListSize, 414);

    std::set<std::string> seen;
    for (int i = 0; i < IR_FILES::namedResourceListSize; ++i)
    {
        const std::string name = IR_FILES::namedResourceList[i];
        SCOPED_TRACE (name);
        // insert reports false for a name already seen.
        EXPECT_TRUE (seen.insert (name).second) << "listed twice";
        EXPECT_EQ (name, IR_FILES::originalFilenames[i]);
        EXPECT_STREQ (IR_FILES::getNamedResourceOriginalFilename (name.c_str()), name.c_str());

        int size = 0;
        const auto* bytes = reinterpret_cast<const unsigned char*> (IR_FILES::getNamedResource (name.c_str(), size));
        ASSERT_NE (bytes, nullptr);
        EXPECT_EQ (size, fileSize);
        EXPECT_TRUE (hasExpectedHeader (bytes));

        // Finite samples that stay well inside full scale.
        const auto r = decode (bytes);
        for (const auto& ear : r.ear)
        {
            EXPECT_TRUE (std::all_of (ear.begin(), ear.end(), [] (double v) { return std::isfinite (v); }));
            EXPECT_LT (peak (ear), 0.5);
        }
    }

    // size starts nonzero so that the check shows a miss resets it to 0. Stereo has only two
    // speakers, so "Stereo_03_C_wav" is not in the list.
    int size = 123;
    EXPECT_EQ (IR_FILES::getNamedResource ("Stereo_03_C_wav", size), nullptr);
    EXPECT_EQ (size, 0);
    EXPECT_EQ (IR_FILES::getNamedResourceOriginalFilename ("Stereo_03_C_wav"), nullptr);
}

// Each of the per-layout lists must point at exactly the embedded resources its speaker labels
// name, in order, and together the lists must use every resource once.
TEST (IrLibraryData, EachLayoutListNamesItsOwnResourcesInSpeakerOrder)
{
    ASSERT_EQ (std::size (expectedLayouts), static_cast<std::size_t> (numIrLayouts));
    std::map<std::string, int> uses;

    for (int id = 0; id < numIrLayouts; ++id)
    {
        const auto& list = irBinaryLayoutTable[static_cast<std::size_t> (id)].get();
        const auto expected = expectedNames (expectedLayouts[id]);
        SCOPED_TRACE (expectedLayouts[id].prefix);

        // Each list length must equal both the speaker count of the layout model and the number of
        // labels written above.
        EXPECT_EQ (list.size(), getSpeakerLayout (static_cast<SpeakerLayoutID> (id)).speakers.size());
        ASSERT_EQ (list.size(), expected.size());

        for (std::size_t i = 0; i < list.size(); ++i)
        {
            EXPECT_EQ (list[i].size, static_cast<std::uint64_t> (fileSize));
            // Compares addresses, not contents: an entry must point to the very bytes returned by
            // the named lookup.
            EXPECT_EQ (list[i].data, bytesOf (expected[i])) << "entry " << i << " is not " << expected[i];
            ++uses[expected[i]];
        }
    }

    // Every resource is named by exactly one list.
    EXPECT_EQ (uses.size(), static_cast<std::size_t> (IR_FILES::namedResourceListSize));
    // uses has as many keys as there are resources, and every key counts once, so every resource
    // belongs to exactly one list.
    for (const auto& [name, count] : uses)
        EXPECT_EQ (count, 1) << name;

    // The named lists are the ones in the table.
    EXPECT_EQ (&irBinaryLayoutTable[0].get(), &ir_binary_Stereo);
    EXPECT_EQ (&irBinaryLayoutTable[5].get(), &ir_binary__5_1ch);
    EXPECT_EQ (&irBinaryLayoutTable[39].get(), &ir_binary__22_2ch);
}

// Most positions share a rendering with a position of another layout: such resources must share
// their bytes in the binary instead of each holding a copy, and different ones must stay apart.
TEST (IrLibraryData, EqualResponsesAreStoredOnce)
{
    // Keyed by the full 262846 bytes of each file. The first resource with a given content records
    // its address, and any later resource with equal content must report that same address.
    std::map<std::string, const unsigned char*> addressOfContent;
    std::set<const unsigned char*> addresses;

    for (int i = 0; i < IR_FILES::namedResourceListSize; ++i)
    {
        const auto* bytes = bytesOf (IR_FILES::namedResourceList[i]);
        const std::string content (reinterpret_cast<const char*> (bytes), fileSize);
        const auto [stored, isNew] = addressOfContent.emplace (content, bytes);
        EXPECT_EQ (stored->second, bytes) << IR_FILES::namedResourceList[i] << " holds a copy of an earlier resource";
        addresses.insert (bytes);
    }

    // Equal counts mean no address serves two different contents. Fewer than 100 distinct files
    // stand behind the 414 names.
    EXPECT_EQ (addresses.size(), addressOfContent.size()) << "different responses share bytes";
    EXPECT_LT (addresses.size(), 100u);
}

// The engine decodes the files with JUCE's WAV reader; it must see exactly the samples above.
TEST (IrLibraryData, JuceWavReaderReadsTheSameSamples)
{
    // Covers the first resource, the last speaker of the longest layout, and the second speaker of
    // the two-LFE layout.
    for (const char* resource : { "Stereo_01_L_wav", "_22_2ch_24_BtFR_wav", "LFE2ch_02_LFE2_wav" })
    {
        SCOPED_TRACE (resource);
        const auto* bytes = bytesOf (resource);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (new juce::MemoryInputStream (bytes, static_cast<std::size_t> (fileSize), false), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->sampleRate, sampleRate);
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_EQ (reader->lengthInSamples, frames);
        EXPECT_TRUE (reader->usesFloatingPointData);

        juce::AudioBuffer<float> buffer (2, frames);
        ASSERT_TRUE (reader->read (&buffer, 0, frames, 0, true, true));

        const auto expected = decode (bytes);
        for (int ch = 0; ch < 2; ++ch)
        {
            int mismatches = 0;
            for (int i = 0; i < frames; ++i)
                mismatches += static_cast<double> (buffer.getSample (ch, i)) != expected.ear[ch][static_cast<std::size_t> (i)];
            EXPECT_EQ (mismatches, 0) << "channel " << ch;
        }
    }
}

//==============================================================================
// A speaker off to one side reaches the near ear first and louder. Mirroring the set (or reading
// the HRIR set's left-positive azimuth as right-positive) flips every one of these.
TEST (IrLibraryData, LateralSpeakersReachTheNearEarFirstAndLouder)
{
    struct Case
    {
        const char* resource;
        int nearEar;
    };
    // nearEar is the ear index, 0 for left and 1 for right, that each speaker's direct sound
    // should reach first.
    const Case cases[] = {
        { "Stereo_01_L_wav", 0 },                       // L30
        { "Stereo_02_R_wav", 1 },                       // R30
        { "_5_1ch_05_Ls_wav", 0 },                      // Ls110
        { "_5_1ch_06_Rs_wav", 1 },                      // Rs110
        { "_7_0ch_06_Lrs_wav", 0 },                     // Lrs150
        { "_22_2ch_11_SiL_wav", 0 },                    // SiL90
        { "_7_1_4ch__Tp_45____10_Rtf_wav", 1 },         // Rtf45, elevated
        { "Cube_04_BtBR_wav", 1 },                      // below ear level, rear right
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.resource);
        const auto r = decode (c.resource);
        const auto& nearEar = r.ear[c.nearEar];
        const auto& farEar = r.ear[1 - c.nearEar];

        const int nearOnset = onset (nearEar);
        const int farOnset = onset (farEar);
        // 0.0001 × 192000 = 19.2, so the far ear's onset must trail by more than 19 frames.
        EXPECT_GT (farOnset - nearOnset, static_cast<int> (0.0001 * sampleRate));   // interaural delay > 0.1 ms
        // The window starts 20 frames before the near onset, and a positive lag means the far
        // ear's waveform comes later.
        EXPECT_GT (lagOf (nearEar, farEar, nearOnset - 20), 0);

        // Direct sound: 2.5 ms from the first arrival.
        const int from = nearOnset - 20;
        const int to = nearOnset + static_cast<int> (0.0025 * sampleRate);
        // Compares the energy in a window from 20 frames before the near onset to 480 frames after
        // it. The near ear must be at least 3 dB stronger.
        EXPECT_GT (decibels (energy (nearEar, from, to) / energy (farEar, from, to)), 3.0);
    }
}

// A centre or overhead speaker must reach both ears at nearly the same moment and level.
TEST (IrLibraryData, CentreSpeakersAreNearlySymmetric)
{
    for (const char* resource : { "LCR_02_C_wav", "_5_1ch_03_C_wav", "_22_2ch_03_FC_wav", "_5_0_4_1ch__Tp_30___90____10_T_wav" })
    {
        SCOPED_TRACE (resource);
        const auto r = decode (resource);
        const int left = onset (r.ear[0]);
        const int right = onset (r.ear[1]);
        // 0.00002 × 192000 = 3.84, so both the onsets and the correlation lag may differ by at
        // most 3 frames.
        EXPECT_LE (std::abs (left - right), static_cast<int> (0.00002 * sampleRate));   // 20 microseconds
        EXPECT_LE (std::abs (lagOf (r.ear[0], r.ear[1], std::min (left, right) - 20)), static_cast<int> (0.00002 * sampleRate));

        const int from = std::min (left, right) - 20;
        const int to = from + static_cast<int> (0.0025 * sampleRate);
        // Left and right energy in the 2.5 ms direct-sound window differ by less than 1 dB in
        // either direction.
        EXPECT_LT (std::abs (decibels (energy (r.ear[0], from, to) / energy (r.ear[1], from, to))), 1.0);
    }
}

// The direct sound comes about 1 ms in; the room then decays, and the file ends in silence.
TEST (IrLibraryData, EveryResponseStartsPromptlyDecaysAndEndsInSilence)
{
    const auto lowFrequency = lowFrequencyResources();
    // 192 frames per millisecond.
    const int ms = static_cast<int> (sampleRate / 1000.0);

    for (int i = 0; i < IR_FILES::namedResourceListSize; ++i)
    {
        const std::string name = IR_FILES::namedResourceList[i];
        SCOPED_TRACE (name);
        const auto r = decode (name);
        const bool isLfe = std::find (lowFrequency.begin(), lowFrequency.end(), name) != lowFrequency.end();

        // The 120 Hz low-pass of the LFE responses moves their peak several ms later.
        const int first = std::min (onset (r.ear[0]), onset (r.ear[1]));
        if (! isLfe)
        {
            // Onset between 134 frames (0.7 ms) and 307 frames (1.6 ms).
            EXPECT_GE (first, static_cast<int> (0.7 * ms));
            EXPECT_LE (first, static_cast<int> (1.6 * ms));
        }
        // Non-LFE files must be quiet until half a millisecond (96 frames) before their own onset.
        // LFE files use a fixed 134 frames instead, since their onset comes late.
        const int silentUntil = isLfe ? static_cast<int> (0.7 * ms) : first - ms / 2;

        for (const auto& ear : r.ear)
        {
            const double total = energy (ear, 0, frames);
            // Energy before that point must be more than 40 dB below the whole file's energy.
            EXPECT_LT (decibels (energy (ear, 0, silentUntil) / total), -40.0) << "sound before the direct sound";
            // Axial room modes, which the LFE responses consist of, outlast the mean reverberation time.
            EXPECT_GT (decibels (energy (ear, 10 * ms, 30 * ms) / energy (ear, 120 * ms, 140 * ms)), isLfe ? 12.0 : 20.0) << "no decay";
            // The last 512 frames must be exactly zero, not merely small.
            EXPECT_EQ (peak (std::vector<double> (ear.end() - 512, ear.end())), 0.0) << "does not end in silence";
        }
    }
}

// Every LFE response must be confined to the low band and sit within a set gain range of a main
// speaker there.
TEST (IrLibraryData, LowFrequencySpeakersCarryNothingAboveTheCrossover)
{
    // The left ear of the 5.1 centre serves as the main-speaker reference for the in-band level.
    const auto centre = decode ("_5_1ch_03_C_wav");
    const auto centreSpectrum = spectrum (centre.ear[0], frames);

    for (const auto& name : lowFrequencyResources())
    {
        SCOPED_TRACE (name);
        const auto r = decode (name);
        for (const auto& ear : r.ear)
        {
            const auto s = spectrum (ear, frames);
            const double total = bandPower (s, 0.0, sampleRate / 2);
            // Power from 300 Hz to Nyquist must lie more than 40 dB below the total.
            EXPECT_LT (decibels (bandPower (s, 300.0, sampleRate / 2) / total), -40.0);

            // Calibrated LFE: well above a main speaker in its band (+10 dB nominal, the room moves it a little).
            const double inBandGain = decibels (bandPower (s, 30.0, 90.0) / bandPower (centreSpectrum, 30.0, 90.0));
            EXPECT_GT (inBandGain, 5.0);
            EXPECT_LT (inBandGain, 15.0);
        }
    }
}

// An elevated speaker must not be a copy of the ear-level one at its azimuth: the pinna's spectral
// cues of the direct sound differ by several dB.
TEST (IrLibraryData, ElevatedSpeakersDifferFromTheirEarLevelSiblings)
{
    struct Pair
    {
        const char* elevated;
        const char* earLevel;
    };
    const Pair pairs[] = {
        { "_5_0_4ch__Tp_30____06_HL_wav", "_5_0_4ch__Tp_30____01_L_wav" },      // HL30 / L30
        { "_7_0_2ch__Tp_45____08_Ltm_wav", "Hexagonal_03_SL_wav" },            // Ltm90 / SL90
        { "_22_2ch_13_TpFL_wav", "_22_2ch_01_FL_wav" },                        // TpFL45 / FL45
        { "_22_0ch_20_BtFC_wav", "_22_0ch_03_FC_wav" },                        // BtFC0 / FC
        { "_5_0_4_1ch__Tp_30___90____10_T_wav", "_5_0_4_1ch__Tp_30___90____03_C_wav" },
    };

    auto directSpectrumDb = [] (const std::vector<double>& ear)
    {
        // Takes 512 frames (2.7 ms) starting 40 frames before the onset. With 375 Hz bins, 1–12
        // kHz keeps bins 3 to 32, thirty values. Adding 1e-20 keeps log10 finite on an empty bin.
        const int from = onset (ear) - 40;
        std::vector<double> window (ear.begin() + from, ear.begin() + from + 512);
        const auto s = spectrum (window, 512);
        std::vector<double> db;
        for (std::size_t k = 0; k <= 256; ++k)
        {
            const double f = static_cast<double> (k) * sampleRate / 512.0;
            if (f >= 1000.0 && f <= 12000.0)
                db.push_back (10.0 * std::log10 (std::norm (s[k]) + 1e-20));
        }
        return db;
    };

    auto rmsDifference = [] (const std::vector<double>& a, const std::vector<double>& b)
    {
        // Level-independent: the mean difference is removed first.
        double mean = 0.0;
        // Subtracting the mean difference removes an overall level offset, leaving only
        // differences in spectral shape.
        for (std::size_t i = 0; i < a.size(); ++i)
            mean += (a[i] - b[i]) / static_cast<double> (a.size());
        double sum = 0.0;
        for (std::size_t i = 0; i < a.size(); ++i)
            sum += (a[i] - b[i] - mean) * (a[i] - b[i] - mean);
        return std::sqrt (sum / static_cast<double> (a.size()));
    };

    for (const auto& p : pairs)
    {
        SCOPED_TRACE (p.elevated);
        const auto up = decode (p.elevated);
        const auto level = decode (p.earLevel);
        for (int ear = 0; ear < 2; ++ear)
            EXPECT_GT (rmsDifference (directSpectrumDb (up.ear[ear]), directSpectrumDb (level.ear[ear])), 2.0) << "ear " << ear;
    }
}

// Switching the rendering on must not jump in loudness: pink noise on both Stereo inputs has the
// same level per ear rendered (both speakers summed at each ear) as bypassed (each input straight
// to its ear), within 1 dB, whether the two inputs carry the same noise or independent noise.
// Expected levels from the responses' spectra: what a long noise measurement converges to.
TEST (IrLibraryData, StereoRenderingKeepsTheLevelOfPinkNoise)
{
    const auto left = decode ("Stereo_01_L_wav");
    const auto right = decode ("Stereo_02_R_wav");
    // Zero-padding to 65536 points gives bins of 2.9296875 Hz.
    const std::size_t size = 2 * frames;

    for (int ear = 0; ear < 2; ++ear)
    {
        SCOPED_TRACE (ear == 0 ? "left ear" : "right ear");
        const auto fromLeft = spectrum (left.ear[ear], size);
        const auto fromRight = spectrum (right.ear[ear], size);

        double bypassed = 0.0, sameNoise = 0.0, independentNoise = 0.0;
        // Each bin from 20 Hz to 20 kHz is weighted by 1/f, the power density of pink noise.
        // Bypassed, each ear hears its input at unity gain, so that sum is just the weights.
        for (std::size_t k = 1; k <= size / 2; ++k)
        {
            const double f = static_cast<double> (k) * sampleRate / static_cast<double> (size);
            if (f < 20.0 || f > 20000.0)
                continue;
            const double pink = 1.0 / f;
            bypassed += pink;
            // For the same noise on both inputs the two paths add as complex values and can
            // reinforce or cancel. For independent noises only their powers add.
            sameNoise += pink * std::norm (fromLeft[k] + fromRight[k]);
            independentNoise += pink * (std::norm (fromLeft[k]) + std::norm (fromRight[k]));
        }

        // Both rendered levels must stay within 1 dB of bypass.
        EXPECT_NEAR (decibels (sameNoise / bypassed), 0.0, 1.0);
        EXPECT_NEAR (decibels (independentNoise / bypassed), 0.0, 1.0);
    }
}
