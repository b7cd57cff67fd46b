#include "engine/IrLibrary.h"

#include <stdexcept>

namespace quorvane
{
namespace
{
/** One engine holding one channel of the reader's response, declared at the file's own rate so
    that the engine resamples it to the processing rate itself.

    The response is handed over before the engine is prepared: prepare() completes a pending
    load on the calling thread, so the engine returns live, with its response in place. Loaded
    after prepare(), the response would arrive later from the engine's background thread, and
    until then (and through the engine's 50 ms crossfade after it) the engine passes its input
    through almost unchanged: the renderer would be heard summing all speakers unrendered into
    both ears after every preparation. */
std::unique_ptr<juce::dsp::Convolution> createEngine (juce::AudioFormatReader& reader,
                                                      bool leftEar,
                                                      double sampleRate,
                                                      int maximumBlockSize)
{
    auto engine = std::make_unique<juce::dsp::Convolution>();

    // Every sample is overwritten by the read (the reader pads a short file with zeros), so
    // clearing it first would only cost time.
    juce::AudioBuffer<float> response (1, irResponseLength);
    reader.read (&response, 0, irResponseLength, 0, leftEar, ! leftEar);

    // Taken exactly as measured: the level between speakers and the onset delay are part of the
    // response, so neither normalising nor trimming is allowed.
    engine->loadImpulseResponse (std::move (response),
                                 reader.sampleRate,
                                 juce::dsp::Convolution::Stereo::no,
                                 juce::dsp::Convolution::Trim::no,
                                 juce::dsp::Convolution::Normalise::no);

    engine->prepare ({ sampleRate, static_cast<juce::uint32> (maximumBlockSize), 2 });
    engine->reset();
    return engine;
}
} // namespace

const IrBinaryList& GetIRBinaryListOf (SpeakerLayoutID id)
{
    // One unsigned comparison rejects negative values (Invalid included) and values past the end.
    const auto index = static_cast<std::uint32_t> (id);

    if (index >= static_cast<std::uint32_t> (numIrLayouts))
        throw std::runtime_error ("Invalid SpeakerLayoutID is specified.");

    return irBinaryLayoutTable[index].get();
}

ConvolverList createConvolvers (SpeakerLayoutID id, double sampleRate, int maximumBlockSize)
{
    juce::AudioFormatManager formatManager;
    formatManager.registerBasicFormats();

    ConvolverList convolvers;

    for (const auto& ir : GetIRBinaryListOf (id))
        LoadIR (formatManager, ir, sampleRate, maximumBlockSize, convolvers);

    return convolvers;
}

/** Appends the left-ear engine and then the right-ear engine of one response to `convolvers`.

    A resource that no registered format can decode, or one that states no usable sample rate, is
    an error in the build rather than something to run with: it throws std::runtime_error
    ("Impulse response cannot be decoded.") before anything of this response is appended. When
    this throws (or an allocation fails), the engines appended by earlier calls stay owned by the
    caller's vector. */
void LoadIR (juce::AudioFormatManager& formatManager,
             IrBinaryMetaData ir,
             double sampleRate,
             int maximumBlockSize,
             ConvolverList& convolvers)
{
    std::unique_ptr<juce::AudioFormatReader> reader (formatManager.createReaderFor (
        std::make_unique<juce::MemoryInputStream> (ir.data, static_cast<size_t> (ir.size), true)));

    if (reader == nullptr || ! (reader->sampleRate > 0.0))
        throw std::runtime_error ("Impulse response cannot be decoded.");

    convolvers.push_back (createEngine (*reader, true, sampleRate, maximumBlockSize));
    convolvers.push_back (createEngine (*reader, false, sampleRate, maximumBlockSize));
}

} // namespace quorvane
