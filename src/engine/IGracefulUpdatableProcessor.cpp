/*
 * Fades the processor's output to silence and back, so that its inner processing can be rebuilt
 * without a click. Each processBlock reads the atomic fade state, moves a linear-in-dB level
 * toward 0 dB or the −48 dB floor by the block's length, and applies that movement as a gain ramp
 * after processBlockImpl. When a fade-out passes the silence threshold, the audio thread swaps
 * fadingOut for silent. A SilenceWatcher timer, started by startFadingOut, sees that change on the
 * message thread and calls onBecomeSilent. prepareToPlay must run before real fades, because it
 * sets the ramp length from the sample rate.
 */
#include "engine/IGracefulUpdatableProcessor.h"

#include <cmath>

namespace quorvane
{
namespace
{
constexpr float fullLevelDecibels = 0.0f;
constexpr float floorDecibels = -48.0f;
// Just above the floor, so the test in processBlock does not need the level to land exactly on −48
// dB.
constexpr float silenceThresholdDecibels = -47.9f;
// At 48 kHz, getFadingDuration gives floor(0.05 × 48000) = 2400 samples.
constexpr double fadeSeconds = 0.05;

/** How often the message thread looks for the end of a fade-out. Small against the 50 ms fade,
    so a layout switch is not held up noticeably. */
constexpr int silencePollMilliseconds = 5;

float decibelsToGain (float decibels) noexcept
{
    // At or below the floor the gain is exactly 0, so a finished fade is true silence. For
    // example, −6 dB gives 10^(−0.3) ≈ 0.501.
    return decibels > floorDecibels ? std::pow (10.0f, decibels * 0.05f) : 0.0f;
}
} // namespace

class IGracefulUpdatableProcessor::SilenceWatcher final : private juce::Timer
{
public:
    explicit SilenceWatcher (IGracefulUpdatableProcessor& ownerIn) : owner (ownerIn) {}
    ~SilenceWatcher() override { stopTimer(); }

    void start() { startTimer (silencePollMilliseconds); }
    void stop() { stopTimer(); }

private:
    void timerCallback() override
    {
        // While the state is still fadingOut, the timer keeps polling.
        switch (owner.fadeState.load())
        {
            case silent:
                stopTimer();
                // The timer is stopped first, so onBecomeSilent runs once per fade-out, and a
                // startFadingOut made from inside it can start the timer again.
                owner.onBecomeSilent();
                break;

            case active: // faded back in before silence: nothing to rebuild
                stopTimer();
                break;

            default:
                break;
        }
    }

    IGracefulUpdatableProcessor& owner;
};

IGracefulUpdatableProcessor::IGracefulUpdatableProcessor()
    : silenceWatcher (std::make_unique<SilenceWatcher> (*this))
{
    // With zero steps, any target change before prepareToPlay takes effect at once instead of
    // ramping.
    fadeGainDecibels.reset (0);
    fadeGainDecibels.setCurrentAndTargetValue (fullLevelDecibels);
}

IGracefulUpdatableProcessor::~IGracefulUpdatableProcessor()
{
    silenceWatcher->stop();
}

void IGracefulUpdatableProcessor::stopWatchingForSilence()
{
    silenceWatcher->stop();
}

void IGracefulUpdatableProcessor::jumpToFullLevel() noexcept
{
    fadeGainDecibels.setCurrentAndTargetValue (fullLevelDecibels);
    fadeState.store (active);
}

void IGracefulUpdatableProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    setRateAndBufferSizeDetails (sampleRate, maximumBlockSize);
    // This needs the rate recorded on the line above, because getFadingDuration reads
    // getSampleRate.
    fadeGainDecibels.reset (getFadingDuration()); // also snaps the level to its target
    prepareToPlayImpl (sampleRate, maximumBlockSize);
}

void IGracefulUpdatableProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const auto state = fadeState.load();

    if (state == silent)
    {
        // The level is not advanced while silent, so a later fade-in starts from the floor.
        buffer.clear();
        return;
    }

    const auto numSamples = buffer.getNumSamples();
    const auto targetDecibels = state == active ? fullLevelDecibels : floorDecibels;

    // The start gain is read before skip, so the ramp runs from where the last block ended and
    // stays continuous when the target reverses mid-fade.
    const auto startGain = decibelsToGain (fadeGainDecibels.getCurrentValue());

    if (fadeGainDecibels.getTargetValue() != targetDecibels)
        fadeGainDecibels.setTargetValue (targetDecibels);

    // With a 2400-sample fade and 512-sample blocks, the level moves about 48 × 512 / 2400 ≈ 10.24
    // dB per block.
    fadeGainDecibels.skip (numSamples);
    const auto endGain = decibelsToGain (fadeGainDecibels.getCurrentValue());

    processBlockImpl (buffer, midi);

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        buffer.applyGainRamp (channel, 0, numSamples, startGain, endGain);

    // The state was read at the start of the block. The compare-exchange lets a startFadingIn that
    // stored active during the block win over silent.
    if (state == fadingOut && fadeGainDecibels.getCurrentValue() <= silenceThresholdDecibels)
    {
        auto expected = static_cast<int> (fadingOut);
        fadeState.compare_exchange_strong (expected, silent);
    }
}

void IGracefulUpdatableProcessor::releaseResources()
{
    releaseResourcesImpl();
}

bool IGracefulUpdatableProcessor::isSilent() const
{
    return fadeState.load() == silent;
}

int IGracefulUpdatableProcessor::getFadingDuration() const
{
    return static_cast<int> (std::floor (fadeSeconds * getSampleRate()));
}

void IGracefulUpdatableProcessor::startFadingOut()
{
    auto expected = static_cast<int> (active);

    // The swap succeeds only from active, so a second call during a fade neither restarts the
    // timer nor repeats onStartFadingOut.
    if (fadeState.compare_exchange_strong (expected, fadingOut))
    {
        silenceWatcher->start();
        onStartFadingOut();
    }
}

void IGracefulUpdatableProcessor::startFadingIn()
{
    // exchange returns the previous state, so onStartFadingIn runs only when the state really
    // changes.
    if (fadeState.exchange (active) != active)
        onStartFadingIn();
}

} // namespace quorvane
