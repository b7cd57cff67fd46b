#include "engine/LevelAnalyzer.h"

#include <cmath>

namespace quorvane
{

namespace
{
std::int64_t nowMs()
{
    return juce::Time::getCurrentTime().toMilliseconds();
}

// The meters ask 30 times a second for the editor's lifetime: reuse the caller's storage
// (copy-assignment would allocate a new block every time).
void copyInto (juce::Array<float>& destination, const juce::Array<float>& source)
{
    destination.clearQuick();
    destination.addArray (source);
}
} // namespace

LevelAnalyzer::LevelAnalyzer()
{
    setNumChannels (1);
    startTimerHz (60);
}

LevelAnalyzer::~LevelAnalyzer()
{
    stopTimer();
}

void LevelAnalyzer::setNumChannels (int numChannels)
{
    numChannels = juce::jmax (0, numChannels);

    const juce::ScopedLock sl (lock);
    queues.clear();
    peakLevels.clearQuick();
    rmsLevels.clearQuick();

    for (int ch = 0; ch < numChannels; ++ch)
    {
        queues.add (new SampleBufferQueue<float> (windowSize));
        peakLevels.add (0.0f);
        rmsLevels.add (0.0f);
    }

    reallocateScratch();
    restartClock();
}

void LevelAnalyzer::setInterval (double sampleRate, std::chrono::milliseconds window, std::chrono::milliseconds newTimeout)
{
    // A queue holds capacity − 1 samples, so two is the smallest window that can hold anything.
    const auto samples = juce::roundToInt (static_cast<double> (window.count()) * sampleRate * 0.001);

    const juce::ScopedLock sl (lock);
    windowSize = juce::jmax (2, samples);
    timeout = newTimeout.count();

    for (auto* queue : queues)
        queue->resize (windowSize);

    reallocateScratch();
    restartClock();
}

void LevelAnalyzer::restartClock()
{
    // Reconfiguration discards the queues: the wait for a window starts afresh.
    elapsedMs = 0;
    lastUpdateMs = nowMs();
}

void LevelAnalyzer::reallocateScratch()
{
    scratch.setSize (queues.size(), windowSize, false, false, false);
}

void LevelAnalyzer::push (const juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numChannels = juce::jmin (queues.size(), buffer.getNumChannels());
    const auto numSamples = buffer.getNumSamples();

    for (int ch = 0; ch < numChannels; ++ch)
        queues.getUnchecked (ch)->push (buffer.getReadPointer (ch), numSamples);
}

void LevelAnalyzer::getPeakLevels (juce::Array<float>& levels) const
{
    const juce::ScopedLock sl (lock);
    if (&levels != &peakLevels)
        copyInto (levels, peakLevels);
}

void LevelAnalyzer::getRMSLevels (juce::Array<float>& levels) const
{
    const juce::ScopedLock sl (lock);
    if (&levels != &rmsLevels)
        copyInto (levels, rmsLevels);
}

int LevelAnalyzer::getNumChannels() const
{
    const juce::ScopedLock sl (lock);
    return queues.size();
}

int LevelAnalyzer::getWindowSize() const
{
    const juce::ScopedLock sl (lock);
    return windowSize;
}

void LevelAnalyzer::timerCallback()
{
    const juce::ScopedLock sl (lock);

    if (queues.isEmpty())
    {
        peakLevels.clearQuick();
        rmsLevels.clearQuick();
        return;
    }

    // Measured now rather than at the previous tick, so that levels fall back at the first tick
    // after the timeout instead of one tick later.
    const auto now = nowMs();
    elapsedMs = now - lastUpdateMs;

    const auto ready = queues.getUnchecked (0)->getNumReady();

    if (ready == 0 && elapsedMs > timeout)
    {
        peakLevels.fill (0.0f);
        rmsLevels.fill (0.0f);
    }
    else
    {
        const auto window = juce::jmin (windowSize, queues.getUnchecked (0)->getTotalSize() - 1);

        if (ready < window)
        {
            if (elapsedMs <= timeout)
                return;

            updateLevel (ready);
        }
        else
        {
            updateLevel (window);
        }
    }

    elapsedMs = 0;
    lastUpdateMs = now;
}

void LevelAnalyzer::updateLevel (int count)
{
    count = juce::jmin (count, scratch.getNumSamples());

    for (int ch = 0; ch < queues.size(); ++ch)
    {
        auto* samples = scratch.getWritePointer (ch);
        // The audio thread fills the channels one after another, so a later channel may hold
        // fewer samples than the first one did: measure only what was really taken.
        const auto taken = queues.getUnchecked (ch)->pop (samples, count);

        auto peak = 0.0f;
        auto rms = 0.0f;

        if (taken > 0)
        {
            const auto range = juce::FloatVectorOperations::findMinAndMax (samples, taken);
            peak = juce::jmax (std::abs (range.getStart()), std::abs (range.getEnd()));

            double sumOfSquares = 0.0;
            for (int i = 0; i < taken; ++i)
                sumOfSquares += static_cast<double> (samples[i]) * static_cast<double> (samples[i]);

            rms = static_cast<float> (std::sqrt (sumOfSquares / taken));
        }

        peakLevels.set (ch, peak);
        rmsLevels.set (ch, rms);
    }
}

} // namespace quorvane
