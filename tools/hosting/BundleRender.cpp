// Renders a fixed input through a built VST3 bundle and writes what leaves it, so that two
// builds can be compared sample for sample (cmp): a change meant to be inaudible must leave
// these files identical. Each case is prepared offline, so the engine is in place from the
// first sample and nothing depends on timing.
//
//   quorvane_bundle_render <bundle.vst3> <output folder>
//
// Writes one file per case, <layout>_<block>.f32: both ears interleaved, 32-bit float.
#include "PluginSession.h"

#include <iostream>

namespace
{
struct Case
{
    const char* layout;
    const char* fileName;
    int inputs;
};

int renderAll (const juce::File& bundle, const juce::File& folder)
{
    constexpr double sampleRate = 48000.0;
    constexpr int length = 72000; // 1.5 s: past the longest response, with a gain change half way
    const Case cases[] = { { "Stereo", "Stereo", 2 }, { "5.1ch", "5.1", 6 }, { "7.1.4ch (Tp 45\xc2\xb0)", "7.1.4", 12 }, { "22.2ch", "22.2", 24 } };
    const int blockSizes[] = { 1, 64, 500, 4096, 10000 }; // 10000: longer than the engine's longest piece

    if (! folder.createDirectory())
    {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    for (const auto& c : cases)
    {
        for (const auto blockSize : blockSizes)
        {
            juce::String error;
            auto session = quorvane::hosting::PluginSession::load (bundle, sampleRate, blockSize, error);
            if (session == nullptr || ! session->setBuses (c.inputs, 2) || ! session->chooseLayout (juce::CharPointer_UTF8 (c.layout)))
            {
                std::cerr << "cannot load " << bundle.getFullPathName() << " for " << c.fileName << ": " << error << "\n";
                return 1;
            }
            session->prepare (true);

            auto& buffer = session->getHostBuffer();
            juce::Random random (42);
            juce::AudioBuffer<float> input (c.inputs, length);
            for (int v = 0; v < c.inputs; ++v)
                for (int i = 0; i < length; ++i)
                    input.setSample (v, i, 0.25f * (random.nextFloat() - 0.5f));
            std::vector<float> out;
            out.reserve (2 * static_cast<size_t> (length));

            for (int start = 0; start < length; start += blockSize)
            {
                const auto n = std::min (blockSize, length - start);
                if (start <= length / 2 && length / 2 < start + n)
                    session->setMasterGain (-7.5f);

                buffer.clear();
                for (int v = 0; v < c.inputs; ++v)
                    for (int i = 0; i < n; ++i)
                        buffer.setSample (session->getInputChannelForPosition (v), i, input.getSample (v, start + i));

                session->process (n);
                for (int i = 0; i < n; ++i)
                    for (int ear = 0; ear < 2; ++ear)
                        out.push_back (buffer.getSample (ear, i));
            }

            const auto file = folder.getChildFile (juce::String (c.fileName) + "_" + juce::String (blockSize) + ".f32");
            if (! file.replaceWithData (out.data(), out.size() * sizeof (float)))
            {
                std::cerr << "cannot write " << file.getFullPathName() << "\n";
                return 1;
            }
        }
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: quorvane_bundle_render <bundle.vst3> <output folder>\n";
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juce;
    return renderAll (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]),
                      juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
}
