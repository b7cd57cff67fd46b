/*
 * Opens a WAV file for rendering through a stream wrapper that records where the first read
 * returning fewer bytes than asked began. open checks the file, builds a JUCE WAV reader on the
 * wrapper, turns watching on only after the header is parsed, and then reads the last promised
 * frame, where a short read means the data is cut off. read then treats any short read as a
 * failure. The reader owns the wrapper, and WavInput keeps a raw pointer to query its flag.
 */
#include "WavInput.h"

namespace quorvane::render
{

class WavInput::GuardedStream : public juce::InputStream
{
public:
    explicit GuardedStream (std::unique_ptr<juce::InputStream> sourceStream) : source (std::move (sourceStream)) {}

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 position) override { return source->setPosition (position); }

    // Takes the position before reading so the start of the first short read is known. Later short
    // reads leave it unchanged, and the flag is never cleared, so once it is set every later read
    // fails.
    int read (void* destination, int numBytes) override
    {
        const auto start = source->getPosition();
        const auto got = source->read (destination, numBytes);
        if (watching && got < numBytes && ! shortRead)
        {
            shortRead = true;
            shortReadStart = start;
        }
        return got;
    }

    /** The header parser may read past the end of a sloppy file harmlessly; sample reads may not. */
    void watch() { watching = true; }
    bool hadShortRead() const { return shortRead; }
    juce::int64 getShortReadStart() const { return shortReadStart; }

private:
    std::unique_ptr<juce::InputStream> source;
    bool watching = false, shortRead = false;
    juce::int64 shortReadStart = 0;
};

namespace
{
juce::String quoted (const juce::File& file)
{
    return "'" + file.getFullPathName() + "'";
}
} // namespace

std::variant<std::unique_ptr<WavInput>, Failure> WavInput::open (const juce::File& file)
{
    if (! file.existsAsFile())
        return Failure { exitInput, "input " + quoted (file) + (file.isDirectory() ? " is a folder" : " does not exist") };

    auto fileStream = std::make_unique<juce::FileInputStream> (file);
    if (! fileStream->openedOk())
        return Failure { exitInput, "cannot read input " + quoted (file) + ": " + fileStream->getStatus().getErrorMessage() };

    std::unique_ptr<WavInput> input (new WavInput());
    input->file = file;
    auto guarded = std::make_unique<GuardedStream> (std::move (fileStream));

    // With false, a failed open leaves the stream owned by guarded, which frees it on return.
    input->reader.reset (juce::WavAudioFormat().createReaderFor (guarded.get(), false));
    if (input->reader == nullptr)
        return Failure { exitInput, "input " + quoted (file) + " is not a WAV file" };
    input->stream = guarded.release(); // the reader owns it now

    auto& reader = *input->reader;
    if (reader.numChannels < 1 || reader.sampleRate <= 0.0)
        return Failure { exitInput, "input " + quoted (file) + " has no audio channels" };

    // A file with no ChannelMask value yields 0.
    input->channelMask = static_cast<juce::uint32> (reader.metadataValues.getValue ("ChannelMask", "0").getLargeIntValue());

    // Watching starts only now, after the header parser is done.
    input->stream->watch();
    if (reader.lengthInSamples > 0)
    {
        juce::AudioBuffer<float> lastFrame (static_cast<int> (reader.numChannels), 1);
        const auto last = reader.lengthInSamples - 1;
        reader.read (&lastFrame, 0, 1, last, true, true);

        if (input->stream->hadShortRead())
        {
            // The short read began at the last frame, which places the data chunk in the file.
            const auto bytesPerFrame = static_cast<juce::int64> (reader.numChannels * reader.bitsPerSample / 8);
            // Example: two 16-bit channels give 4 bytes per frame. With 1000 promised frames, last
            // is 999, so a short read starting at byte 4040 puts the data at byte 44, and a
            // 444-byte file holds (444 - 44) / 4 = 100 frames.
            const auto dataStart = input->stream->getShortReadStart() - last * bytesPerFrame;
            const auto held = bytesPerFrame > 0 ? std::max<juce::int64> (0, (file.getSize() - dataStart) / bytesPerFrame) : 0;
            return Failure { exitInput, "input " + quoted (file) + " is truncated: its header promises " + juce::String (reader.lengthInSamples)
                                            + " samples, the file holds " + juce::String (held) };
        }
    }

    return input;
}

std::optional<Failure> WavInput::read (juce::AudioBuffer<float>& buffer, int numSamples, juce::int64 startSample)
{
    // The flag check catches reads the reader reports as successful but fills with zeros.
    if (! reader->read (&buffer, 0, numSamples, startSample, true, true) || stream->hadShortRead())
        return Failure { exitInput, "cannot read input " + quoted (file) + " at sample " + juce::String (startSample)
                                        + (stream->hadShortRead() ? ": the file ends early" : "") };
    return std::nullopt;
}

} // namespace quorvane::render
