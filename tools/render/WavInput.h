#pragma once

#include "RenderOptions.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <variant>

namespace quorvane::render
{

/** A WAV file opened for rendering. JUCE's reader fills whatever the file fails to deliver with
    zeros, so a data chunk that promises more than the file holds would render as silence; every
    read here goes through a stream that notices a short read, and opening reads the last frame
    the header promises, so a truncated file is refused before any work is done. */
class WavInput
{
public:
    static std::variant<std::unique_ptr<WavInput>, Failure> open (const juce::File& file);

    juce::AudioFormatReader& getReader() { return *reader; }

    /** WAVE_FORMAT_EXTENSIBLE's dwChannelMask; 0 when the file has none. */
    juce::uint32 getChannelMask() const { return channelMask; }

    /** Reads like AudioFormatReader::read; a failure when the file ends before the samples. */
    std::optional<Failure> read (juce::AudioBuffer<float>& buffer, int numSamples, juce::int64 startSample);

    class GuardedStream;

private:
    WavInput() = default;

    juce::File file;
    std::unique_ptr<juce::AudioFormatReader> reader;
    GuardedStream* stream = nullptr; // owned by the reader
    juce::uint32 channelMask = 0;
};

} // namespace quorvane::render
