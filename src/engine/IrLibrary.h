#pragma once

#include "model/SpeakerLayout.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quorvane
{

/** Names one embedded impulse-response file. The bytes are static; this owns nothing. */
struct IrBinaryMetaData
{
    const unsigned char* data = nullptr;
    std::uint64_t size = 0;
};

using IrBinaryList = std::vector<IrBinaryMetaData>;

/** Frames read from every response file; a shorter file is padded with silence. */
inline constexpr int irResponseLength = 32768;

/** Number of layouts that have an impulse-response list (every layout but Invalid). */
inline constexpr int numIrLayouts = numSpeakerLayouts;

/** One list per layout, indexed by the integer value of SpeakerLayoutID. Generated at build time
    next to the embedded files, so that a list and the files it names can never disagree. */
extern const std::array<std::reference_wrapper<const IrBinaryList>, numIrLayouts> irBinaryLayoutTable;

/** The impulse responses of a layout, in the layout's speaker order.
    Throws std::runtime_error("Invalid SpeakerLayoutID is specified.") for anything but 0 … 41. */
const IrBinaryList& GetIRBinaryListOf (SpeakerLayoutID id);

using ConvolverList = std::vector<std::unique_ptr<juce::dsp::Convolution>>;

/** Two prepared convolution engines per speaker: left ear of speaker 0, right ear of speaker 0, …
    The engines come back live: each one's response is in place before its first block. */
ConvolverList createConvolvers (SpeakerLayoutID id, double sampleRate, int maximumBlockSize);

/** Appends the left-ear and then the right-ear engine of one response to `convolvers`.
    Data that no registered format can decode (or that states no sample rate) is an error of the
    build, not something to run with: it throws std::runtime_error before appending anything;
    engines appended by earlier calls stay owned by the caller's vector. */
void LoadIR (juce::AudioFormatManager& formatManager,
             IrBinaryMetaData ir,
             double sampleRate,
             int maximumBlockSize,
             ConvolverList& convolvers);

} // namespace quorvane
