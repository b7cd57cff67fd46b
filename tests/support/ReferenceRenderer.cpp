#include "support/ReferenceRenderer.h"

#include <algorithm>

namespace quorvane::test
{
namespace
{
/** The response is handed over before the engine is prepared: prepare() completes a pending load
    on the calling thread, so the engine returns live. Loaded after prepare(), it would arrive
    later from JUCE's background thread, and until then the engine passes its input through. */
std::unique_ptr<juce::dsp::Convolution> createEngine (const EarResponses& response, int ear, double sampleRate, int maximumBlockSize)
{
    auto engine = std::make_unique<juce::dsp::Convolution>();
    juce::AudioBuffer<float> channel (1, response.ears.getNumSamples());
    channel.copyFrom (0, 0, response.ears, ear, 0, response.ears.getNumSamples());

    engine->loadImpulseResponse (std::move (channel),
                                 response.sampleRate,
                                 juce::dsp::Convolution::Stereo::no,
                                 juce::dsp::Convolution::Trim::no,
                                 juce::dsp::Convolution::Normalise::no);

    engine->prepare ({ sampleRate, static_cast<juce::uint32> (maximumBlockSize), 2 });
    engine->reset();
    return engine;
}

/** A block is rendered in pieces of at most 8192 samples, beyond which JUCE's FFT would allocate
    in every transform. The ears are summed aside and written last, since they may be the memory
    of the first two speakers. */
class ReferenceConvolution final : public BinauralProcessor::Convolution
{
public:
    static constexpr int maximumEngineBlockSize = 8192;

    void prepare (const ResponseSet& responses, double sampleRate, int maximumBlockSize) override
    {
        const auto engineBlockSize = std::min (maximumBlockSize, maximumEngineBlockSize);
        engines = createConvolvers (responses, sampleRate, engineBlockSize);
        monoBuffer.setSize (1, engineBlockSize);
        earBuffer.setSize (2, engineBlockSize);
    }

    void reset() override
    {
        while (! engines.empty())
            engines.pop_back();
    }

    int getNumSpeakers() const noexcept override { return static_cast<int> (engines.size() / 2); }

    void render (const float* const* inputs, float* left, float* right, int n) noexcept override
    {
        const auto pieceSize = monoBuffer.getNumSamples();

        for (int start = 0; start < n; start += pieceSize)
        {
            const auto length = std::min (pieceSize, n - start);
            auto mono = juce::dsp::AudioBlock<float> (monoBuffer).getSubBlock (0, static_cast<size_t> (length));
            earBuffer.clear();

            for (int speaker = 0; speaker < getNumSpeakers(); ++speaker)
            {
                const float* channel = inputs[speaker] + start;
                const juce::dsp::AudioBlock<const float> input (&channel, 1, static_cast<size_t> (length));

                for (int ear = 0; ear < 2; ++ear)
                {
                    mono.clear();
                    engines[static_cast<size_t> (2 * speaker + ear)]->process (
                        juce::dsp::ProcessContextNonReplacing<float> (input, mono));
                    earBuffer.addFrom (ear, 0, monoBuffer, 0, 0, length);
                }
            }

            std::copy (earBuffer.getReadPointer (0), earBuffer.getReadPointer (0) + length, left + start);
            std::copy (earBuffer.getReadPointer (1), earBuffer.getReadPointer (1) + length, right + start);
        }
    }

private:
    ConvolverList engines;
    juce::AudioBuffer<float> monoBuffer, earBuffer;
};
} // namespace

ConvolverList createConvolvers (const ResponseSet& responses, double sampleRate, int maximumBlockSize)
{
    ConvolverList convolvers;
    for (const auto& response : responses.speakers)
        for (int ear = 0; ear < 2; ++ear)
            convolvers.push_back (createEngine (*response, ear, sampleRate, maximumBlockSize));
    return convolvers;
}

std::unique_ptr<BinauralProcessor> createReferenceBinauralProcessor (ResponseSet responses)
{
    return std::make_unique<BinauralProcessor> (std::move (responses), std::make_unique<ReferenceConvolution>());
}

} // namespace quorvane::test
