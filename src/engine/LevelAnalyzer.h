#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdint>

namespace quorvane
{

/** Single-producer, single-consumer sample queue for one channel: the audio thread pushes, the
    message thread pops. Holds at most capacity − 1 samples; a push that does not fit is cut short
    and the rest dropped, so the producer never waits. */
template <typename SampleType>
class SampleBufferQueue
{
public:
    explicit SampleBufferQueue (int capacity)
        : buffer (1, juce::jmax (2, capacity)),
          fifo (juce::jmax (2, capacity))
    {
        buffer.clear();
    }

    /** Not while either side is using the queue. Discards every queued sample. */
    void resize (int capacity)
    {
        capacity = juce::jmax (2, capacity);
        buffer.setSize (1, capacity, false, true, false);
        buffer.clear();
        fifo.setTotalSize (capacity);
    }

    /** Producer side; lock- and allocation-free. Returns how many samples were queued. */
    int push (const SampleType* source, int count) noexcept
    {
        const auto scope = fifo.write (juce::jmax (0, count));
        auto* storage = buffer.getWritePointer (0);

        if (scope.blockSize1 > 0)
            juce::FloatVectorOperations::copy (storage + scope.startIndex1, source, scope.blockSize1);
        if (scope.blockSize2 > 0)
            juce::FloatVectorOperations::copy (storage + scope.startIndex2, source + scope.blockSize1, scope.blockSize2);

        return scope.blockSize1 + scope.blockSize2;
    }

    /** Consumer side. Returns how many samples were copied out. */
    int pop (SampleType* destination, int count) noexcept
    {
        const auto scope = fifo.read (juce::jmax (0, count));
        const auto* storage = buffer.getReadPointer (0);

        if (scope.blockSize1 > 0)
            juce::FloatVectorOperations::copy (destination, storage + scope.startIndex1, scope.blockSize1);
        if (scope.blockSize2 > 0)
            juce::FloatVectorOperations::copy (destination + scope.blockSize1, storage + scope.startIndex2, scope.blockSize2);

        return scope.blockSize1 + scope.blockSize2;
    }

    int getNumReady() const noexcept { return fifo.getNumReady(); }
    int getTotalSize() const noexcept { return fifo.getTotalSize(); }

private:
    juce::AudioBuffer<SampleType> buffer;
    juce::AbstractFifo fifo;

    JUCE_DECLARE_NON_COPYABLE (SampleBufferQueue)
};

/** Peak and RMS level per channel, measured on the message thread from samples that the audio
    thread queues. A 60 Hz timer analyses one window (windowSize − 1 samples, the most a queue
    holds) whenever the first channel has that much; after `timeout` without a full window it
    analyses what there is, and with nothing queued it reports 0.

    Reconfiguration (setNumChannels, setInterval) and analysis exclude each other through `lock`,
    so the timer never reads a queue that is being replaced, whatever thread reconfigures. push()
    takes no lock: whoever owns the analyser must keep push() and reconfiguration apart
    (LevelMeterManager does, with a try-lock on the audio side). */
class LevelAnalyzer : public juce::Timer
{
public:
    LevelAnalyzer();
    ~LevelAnalyzer() override;

    /** Discards queued samples and resets all levels to 0. */
    void setNumChannels (int numChannels);

    /** windowSize = window × sampleRate, rounded; discards queued samples. */
    void setInterval (double sampleRate, std::chrono::milliseconds window, std::chrono::milliseconds timeout);

    /** Audio thread: queues every sample of each channel that has a queue. */
    void push (const juce::AudioBuffer<float>& buffer) noexcept;

    void getPeakLevels (juce::Array<float>& levels) const;
    void getRMSLevels (juce::Array<float>& levels) const;

    int getNumChannels() const;
    int getWindowSize() const;

    void timerCallback() override;

private:
    void reallocateScratch();
    void restartClock();
    void updateLevel (int count);

    juce::Array<float> peakLevels;
    juce::Array<float> rmsLevels;
    juce::OwnedArray<SampleBufferQueue<float>> queues;
    int windowSize = 4096;
    std::int64_t timeout = 60;
    std::int64_t elapsedMs = 0;
    std::int64_t lastUpdateMs = 0;
    /** Sized at reconfiguration, so that an analysis on the timer never allocates. */
    juce::AudioBuffer<float> scratch;
    juce::CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelAnalyzer)
};

} // namespace quorvane
