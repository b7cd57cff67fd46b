// irgen: makes the plug-in's binaural impulse responses from a measured HRIR set, together with
// the sources that embed them. Run at build time; see README.md for the acoustic model.

#include "Fft.h"
#include "Hrir.h"
#include "Output.h"
#include "Render.h"
#include "Room.h"
#include "Tables.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using namespace irgen;

struct Options
{
    std::string sofa;
    std::string outDir;
    bool verbose = false;
};

Options parse (int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--sofa" && i + 1 < argc)
            o.sofa = argv[++i];
        else if (arg == "--out" && i + 1 < argc)
            o.outDir = argv[++i];
        else if (arg == "--verbose")
            o.verbose = true;
        else
            throw std::runtime_error ("usage: irgen --sofa FILE.sofa --out DIRECTORY [--verbose]");
    }
    if (o.sofa.empty() || o.outDir.empty())
        throw std::runtime_error ("usage: irgen --sofa FILE.sofa --out DIRECTORY [--verbose]");
    return o;
}

// FNV-1a: a seed that depends on the speaker's name only, not on the table order or the platform.
std::uint64_t seedFor (const std::string& label)
{
    std::uint64_t h = 1469598103934665603ull;
    for (char c : label)
    {
        h ^= static_cast<unsigned char> (c);
        h *= 1099511628211ull;
    }
    return h;
}

struct Loudness
{
    double coherentDb[2];      // same pink noise on both inputs, per ear
    double incoherentDb[2];    // independent pink noise on the two inputs, per ear
};

// Rendered-to-bypassed power of pink noise (20 Hz ... 20 kHz) fed to the two Stereo speakers.
// Bypass passes input L to the left ear and input R to the right ear, so its level per ear is that
// of one input; rendering sums both speakers at each ear. Computed from the responses' spectra: the
// expected value of a long pink-noise measurement, without the noise.
Loudness stereoLoudness (const StereoResponse& left, const StereoResponse& right)
{
    constexpr int n = 2 * outputFrames;
    RealFft fft (n);
    Loudness result {};

    for (int ear = 0; ear < 2; ++ear)
    {
        const auto e = static_cast<std::size_t> (ear);
        const auto fromLeft = fft.forward (left.ears[e]);
        const auto fromRight = fft.forward (right.ears[e]);

        double weightSum = 0.0, coherent = 0.0, incoherent = 0.0;
        for (int k = 1; k < fft.numBins(); ++k)
        {
            const double f = k * outputSampleRate / n;
            if (f < 20.0 || f > 20000.0)
                continue;
            const double w = 1.0 / f;
            const auto kk = static_cast<std::size_t> (k);
            weightSum += w;
            coherent += w * std::norm (fromLeft[kk] + fromRight[kk]);
            incoherent += w * (std::norm (fromLeft[kk]) + std::norm (fromRight[kk]));
        }
        result.coherentDb[e] = 10.0 * std::log10 (coherent / weightSum);
        result.incoherentDb[e] = 10.0 * std::log10 (incoherent / weightSum);
    }
    return result;
}

double seconds (std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - since).count();
}

void run (const Options& options)
{
    const auto start = std::chrono::steady_clock::now();
    const auto outDir = std::filesystem::absolute (options.outDir).lexically_normal().string();
    std::filesystem::create_directories (outDir);

    const HrirSet hrirs (options.sofa);
    const Equaliser equaliser (hrirs);
    Renderer renderer (hrirs, equaliser);

    // Speakers that stand in the same place share one response.
    using Key = std::tuple<double, double, bool>;
    std::map<Key, std::size_t> byDirection;
    std::map<std::string, std::size_t> responseOf;
    std::vector<StereoResponse> responses;

    for (const auto& layout : layouts())
        for (const auto speaker : layout.speakers)
        {
            const auto& s = quorvane::getSpeakerDirection (speaker);
            if (responseOf.count (s.label) != 0)
                continue;

            const Key key { s.azimuthDegrees, s.elevationDegrees, s.lowFrequencyOnly };
            auto found = byDirection.find (key);
            if (found == byDirection.end())
            {
                responses.push_back (renderer.render (s, seedFor (s.label)));
                found = byDirection.emplace (key, responses.size() - 1).first;

                if (options.verbose)
                {
                    const auto& r = renderer.lastReport();
                    std::printf ("irgen: %-8s az %7.1f el %6.1f  %.2f m  %3d sources  tail re direct %5.1f dB (500 Hz)"
                                 "  room EQ %+5.1f %+5.1f %+5.1f dB (63/125/250 Hz)\n",
                                 s.label, s.azimuthDegrees, s.elevationDegrees, r.speakerDistance, r.imageCount,
                                 r.tailLevelDb[3], r.correctionDb[0], r.correctionDb[1], r.correctionDb[2]);
                }
            }
            responseOf[s.label] = found->second;
        }

    // One gain for the whole set: switching from bypass to rendering keeps the level of pink noise
    // on Stereo. The same noise on both inputs comes out louder than independent noise (the two
    // speakers add in phase in the bass); the gain splits that difference, and the one between the
    // ears, evenly.
    const auto raw = stereoLoudness (responses.at (responseOf.at ("L30")), responses.at (responseOf.at ("R30")));
    const double meanDb = 0.25 * (raw.coherentDb[0] + raw.coherentDb[1] + raw.incoherentDb[0] + raw.incoherentDb[1]);
    const double gain = std::pow (10.0, -meanDb / 20.0);

    std::vector<std::array<std::vector<float>, 2>> scaled (responses.size());
    for (std::size_t i = 0; i < responses.size(); ++i)
        for (std::size_t e = 0; e < 2; ++e)
        {
            scaled[i][e].resize (responses[i].ears[e].size());
            for (std::size_t j = 0; j < scaled[i][e].size(); ++j)
                scaled[i][e][j] = static_cast<float> (gain * responses[i].ears[e][j]);
        }

    const auto resources = resourcesByLayout (layouts());
    std::size_t written = 0;
    for (std::size_t l = 0; l < layouts().size(); ++l)
        for (std::size_t p = 0; p < layouts()[l].speakers.size(); ++p)
        {
            const auto& data = scaled[responseOf.at (quorvane::getSpeakerDirection (layouts()[l].speakers[p]).label)];
            writeFile (outDir + "/" + resources[l][p].file, makeWav (data[0], data[1]));
            ++written;
        }

    writeSources (outDir, layouts(), resources);

    // Report what was written: the figures come from the stored single-precision samples.
    auto stored = [&] (const char* speaker)
    {
        StereoResponse r;
        for (std::size_t e = 0; e < 2; ++e)
            r.ears[e].assign (scaled[responseOf.at (speaker)][e].begin(), scaled[responseOf.at (speaker)][e].end());
        return r;
    };
    const auto achieved = stereoLoudness (stored ("L30"), stored ("R30"));

    const auto rt = room::reverberationTimes();
    std::printf ("irgen: room RT60 (Eyring):");
    for (std::size_t b = 0; b < rt.size(); ++b)
        std::printf (" %g Hz %.2f s%s", room::bandCentres[b], rt[b], b + 1 < rt.size() ? "," : "\n");

    std::printf ("irgen: diffuse-field EQ residual (where the boost cap limits it):");
    for (double f : { 20.0, 31.5, 63.0, 1000.0, 16000.0, 20000.0 })
        std::printf (" %g Hz %+.1f dB", f, equaliser.residualDb (f));
    std::printf ("\n");

    std::printf ("irgen: global gain %+.2f dB; pink noise on Stereo, rendered re bypassed:\n", 20.0 * std::log10 (gain));
    std::printf ("irgen:   same noise on L and R:        left ear %+.2f dB, right ear %+.2f dB\n",
                 achieved.coherentDb[0], achieved.coherentDb[1]);
    std::printf ("irgen:   independent noise on L and R: left ear %+.2f dB, right ear %+.2f dB\n",
                 achieved.incoherentDb[0], achieved.incoherentDb[1]);
    std::printf ("irgen: %zu responses (%zu distinct) written to %s in %.2f s\n",
                 written, responses.size(), outDir.c_str(), seconds (start));
}
} // namespace

int main (int argc, char** argv)
{
    try
    {
        run (parse (argc, argv));
        fftw_cleanup();   // every plan is gone with run(); leaves nothing for leak checkers
        return 0;
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "irgen: error: %s\n", e.what());
        return 1;
    }
}
