// irgen: makes the plug-in's embedded binaural impulse responses from the built-in HRTF set with
// the generator library (src/engine/generator), and writes them with the sources that embed them.
// Run at build time; see README.md.

#include "Output.h"
#include "Tables.h"

#include "engine/generator/Fft.h"
#include "engine/generator/Loudness.h"
#include "engine/generator/ResponseGenerator.h"
#include "engine/generator/Room.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using namespace irgen;

// Command-line settings; parse() refuses to return one without both paths.
struct Options
{
    std::string sofa;
    std::string outDir;
    bool verbose = false;
};

// Each flag that takes a value consumes the next argument, flags may come in any order and a
// repeated flag keeps its last value; an unknown argument, or a flag at the end with no value,
// throws the usage message.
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
    // Both paths are required, so an empty argument list fails here.
    if (o.sofa.empty() || o.outDir.empty())
        throw std::runtime_error ("usage: irgen --sofa FILE.sofa --out DIRECTORY [--verbose]");
    return o;
}

double seconds (std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - since).count();
}

/** A response as stored: single precision, padded with silence to the file's length. */
std::vector<float> stored (const std::vector<float>& ear)
{
    // An over-long response is refused rather than truncated; a shorter one is padded with zeros
    // up to wavFrames.
    if (ear.size() > wavFrames)
        throw std::logic_error ("a response is longer than the file holds");
    auto padded = ear;
    padded.resize (wavFrames, 0.0f);
    return padded;
}

void run (const Options& options)
{
    using namespace quorvane;
    const auto start = std::chrono::steady_clock::now();
    // The absolute, normalised directory is what writeSources puts into the .incbin paths of the
    // assembler file, so they resolve whatever directory the assembler later runs in.
    const auto outDir = std::filesystem::absolute (options.outDir).lexically_normal().string();
    std::filesystem::create_directories (outDir);

    // A SOFA file that cannot be read throws here, and main() reports it.
    const ResponseGenerator generator (HrtfSet::loadSofa (options.sofa));

    // Every speaker of every layout, once, in the order the layouts name them.
    std::vector<SpeakerID> speakers;
    // Keyed by speaker label: emplace fails for a label already seen, so a speaker used by several
    // layouts is rendered only once and keeps the index of its first appearance.
    std::map<std::string, std::size_t> indexOf;
    for (const auto& layout : layouts())
        for (const auto speaker : layout.speakers)
            if (indexOf.emplace (getSpeakerDirection (speaker).label, speakers.size()).second)
                speakers.push_back (speaker);

    // One generation call for all distinct speakers at the file's rate; made.speakers runs
    // parallel to `speakers`.
    const auto made = generator.generate (speakers, wavSampleRate);
    // Goes from an ID to its generated response through its label; at() throws for a speaker that
    // was never collected.
    auto responseOf = [&] (SpeakerID id) -> const GeneratedResponse&
    {
        return *made.speakers.at (indexOf.at (getSpeakerDirection (id).label));
    };

    const auto resources = resourcesByLayout (layouts());
    std::size_t written = 0;
    // resourcesByLayout walks layouts and speakers in this same order, so resources[l][p] names
    // the file for this position.
    for (std::size_t l = 0; l < layouts().size(); ++l)
        for (std::size_t p = 0; p < layouts()[l].speakers.size(); ++p)
        {
            const auto& response = responseOf (layouts()[l].speakers[p]);
            // Every position gets its own file, even when its speaker already has one;
            // writeSources removes the duplicates by content.
            writeFile (outDir + "/" + resources[l][p].file, makeWav (stored (response.ears[0]), stored (response.ears[1])));
            ++written;
        }

    // This must follow the WAV files, since writeSources reads them back to find positions whose
    // bytes are equal.
    writeSources (outDir, layouts(), resources);

    if (options.verbose)
    {
        // The generator may hand the same response object to several speakers, so each pointer is
        // reported only once.
        std::vector<const GeneratedResponse*> reported;
        for (std::size_t i = 0; i < speakers.size(); ++i)
        {
            const auto* response = made.speakers[i].get();
            if (std::find (reported.begin(), reported.end(), response) != reported.end())
                continue;
            reported.push_back (response);

            const auto& s = getSpeakerDirection (speakers[i]);
            const auto& r = response->report;
            std::printf ("irgen: %-8s az %7.1f el %6.1f  %.2f m  %3d sources  tail re direct %5.1f dB (500 Hz)"
                         "  room EQ %+5.1f %+5.1f %+5.1f dB (63/125/250 Hz)%s\n",
                         s.label, s.azimuthDegrees, s.elevationDegrees, r.speakerDistance, r.imageCount,
                         r.tailLevelDb[3], r.correctionDb[0], r.correctionDb[1], r.correctionDb[2],
                         r.covered ? "" : "  (outside the set: nearest measurement)");
        }
    }

    // Report what was written: the figures come from the stored single-precision samples.
    auto storedPair = [&] (SpeakerID id)
    {
        // Loudness is measured on the samples as stored, quantised to float and padded, then
        // widened back to double.
        generator::EarSignals pair;
        for (std::size_t e = 0; e < 2; ++e)
        {
            const auto samples = stored (responseOf (id).ears[e]);
            pair[e].assign (samples.begin(), samples.end());
        }
        return pair;
    };
    const auto achieved = generator::stereoLoudness (storedPair (SpeakerID::L30), storedPair (SpeakerID::R30), wavSampleRate);

    const auto rt = generator::room::reverberationTimes();
    std::printf ("irgen: room RT60 (Eyring):");
    for (std::size_t b = 0; b < rt.size(); ++b)
        std::printf (" %g Hz %.2f s%s", generator::room::bandCentres[b], rt[b], b + 1 < rt.size() ? "," : "\n");

    std::printf ("irgen: diffuse-field EQ residual (where the boost cap limits it):");
    for (double f : { 20.0, 31.5, 63.0, 1000.0, 16000.0, 20000.0 })
        std::printf (" %g Hz %+.1f dB", f, generator.getEqualiser().residualDb (f));
    std::printf ("\n");

    // Converts the linear gain at the file's rate to decibels.
    std::printf ("irgen: global gain %+.2f dB; pink noise on Stereo, rendered re bypassed:\n", 20.0 * std::log10 (generator.gainAt (wavSampleRate)));
    std::printf ("irgen:   same noise on L and R:        left ear %+.2f dB, right ear %+.2f dB\n",
                 achieved.coherentDb[0], achieved.coherentDb[1]);
    std::printf ("irgen:   independent noise on L and R: left ear %+.2f dB, right ear %+.2f dB\n",
                 achieved.incoherentDb[0], achieved.incoherentDb[1]);

    // Counts pointers not seen earlier in made.speakers: for A, B, A the count is 2.
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < made.speakers.size(); ++i)
        distinct += std::find (made.speakers.begin(), made.speakers.begin() + static_cast<std::ptrdiff_t> (i), made.speakers[i]) == made.speakers.begin() + static_cast<std::ptrdiff_t> (i);
    std::printf ("irgen: %zu responses (%zu distinct) written to %s in %.2f s\n", written, distinct, outDir.c_str(), seconds (start));
}
} // namespace

int main (int argc, char** argv)
{
    try
    {
        run (parse (argc, argv));
        quorvane::generator::releaseFftwMemory();   // every transform is gone with run()
        return 0;
    }
    catch (const std::exception& e)
    {
        // Every exception, a usage error included, ends here with exit code 1.
        std::fprintf (stderr, "irgen: error: %s\n", e.what());
        return 1;
    }
}
