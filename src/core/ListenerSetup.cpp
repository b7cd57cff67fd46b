#include "core/ListenerSetup.h"

namespace quorvane
{
namespace
{
/** The crossfade from the old responses to new ones. */
constexpr double exchangeFadeSeconds = 0.05;
constexpr int pollMilliseconds = 30;

juce::String nameOf (const juce::String& path, const char* none)
{
    return path.isEmpty() ? juce::String (none) : juce::File (path).getFileName();
}
} // namespace

ListenerSetup::ListenerSetup (IGracefulUpdatableMainProcessor& engineToUse)
    : engine (engineToUse)
{
    startTimer (pollMilliseconds);
}

ListenerSetup::~ListenerSetup()
{
    stopTimer();
}

ListenerChoice ListenerSetup::playingChoice() const
{
    const std::lock_guard lock (mutex);
    // A choice of the user's still being made counts as made: two files dropped one after the
    // other both take effect.
    if (job != nullptr && ! jobIsRestore && job->getState() == ListenerResponseJob::State::working)
        return job->getChoice();
    return playing != nullptr ? playing->getChoice() : ListenerChoice();
}

void ListenerSetup::chooseHrtf (const juce::File& file)
{
    auto wanted = playingChoice();
    wanted.hrtfFile = file == juce::File() ? juce::String() : file.getFullPathName();
    wanted.hrtfSha256 = {};
    start (wanted, false);
}

void ListenerSetup::chooseHeadphoneEq (const juce::File& file)
{
    auto wanted = playingChoice();
    wanted.headphoneEqFile = file == juce::File() ? juce::String() : file.getFullPathName();
    wanted.headphoneEqSha256 = {};
    start (wanted, false);
}

void ListenerSetup::restore (const ListenerChoice& restored)
{
    start (restored, true);
}

ListenerChoice ListenerSetup::getChoice() const
{
    const std::lock_guard lock (mutex);
    return saved;
}

ListenerSetup::Status ListenerSetup::getStatus() const
{
    const std::lock_guard lock (mutex);
    Status status;
    status.hrtfName = nameOf (saved.hrtfFile, "Built-in");
    status.headphoneEqName = nameOf (saved.headphoneEqFile, "None");
    status.message = message;
    status.isError = messageIsError;

    if (job != nullptr && job->getState() == ListenerResponseJob::State::working)
    {
        status.working = true;
        status.progress = job->getProgress();
    }
    return status;
}

void ListenerSetup::start (const ListenerChoice& wanted, bool restored)
{
    {
        const std::lock_guard lock (mutex);
        const auto rate = sessionRate;

        // A restored choice is what the project stores from now on, whatever becomes of it; a
        // choice of the user's only once its responses play.
        if (restored || wanted.isDefault())
            saved = wanted;

        jobIsRestore = restored;
        message = {};
        messageIsError = false;

        // A restore of what is being made or played already (hosts set the same state again)
        // changes nothing; anything else is made anew, the user's choices always, since a file
        // may have been edited since. What was already made is found by content, not made again.
        const auto sameAsJob = [&]
        {
            const auto made = job->getChoice();
            return job->getState() != ListenerResponseJob::State::failed && job->getSampleRate() == rate
                   && made.hrtfFile == wanted.hrtfFile && made.headphoneEqFile == wanted.headphoneEqFile
                   && (wanted.hrtfSha256.isEmpty() || wanted.hrtfSha256 == made.hrtfSha256)
                   && (wanted.headphoneEqSha256.isEmpty() || wanted.headphoneEqSha256 == made.headphoneEqSha256);
        };

        pendingUntilPrepared.reset();
        if (wanted.isDefault())
            job.reset();
        else if (rate <= 0.0)
        {
            job.reset();
            pendingUntilPrepared = wanted; // made once the session's rate is known
        }
        else if (! (restored && job != nullptr && sameAsJob()))
            job = std::make_shared<ListenerResponseJob> (wanted, rate);
    }

    if (juce::MessageManager::existsAndIsCurrentThread())
        install (false);
}

void ListenerSetup::prepared (double sampleRate)
{
    std::optional<ListenerChoice> remake;
    bool restored = false;
    {
        const std::lock_guard lock (mutex);
        sessionRate = sampleRate;
        if (pendingUntilPrepared.has_value())
            remake = std::exchange (pendingUntilPrepared, std::nullopt);
        else if (! saved.isDefault() && (playing == nullptr || playing->getSampleRate() != sampleRate)
                 && (job == nullptr || job->getSampleRate() != sampleRate))
            remake = saved;
        restored = jobIsRestore;
    }

    if (remake.has_value())
        start (*remake, restored);
}

void ListenerSetup::finishPending (int milliseconds)
{
    std::shared_ptr<ListenerResponseJob> waitFor;
    {
        const std::lock_guard lock (mutex);
        waitFor = job;
    }

    if (waitFor != nullptr)
        waitFor->waitUntilDone (milliseconds);

    install (true);
}

void ListenerSetup::install (bool immediately)
{
    const std::lock_guard handingOver (installMutex);
    std::shared_ptr<const IResponseSource> source;
    {
        const std::lock_guard lock (mutex);

        if (job != nullptr && job->getState() == ListenerResponseJob::State::ready && playing != job)
        {
            playing = job;
            builtInPlaying = false;
            source = job->getResponses();
            saved = job->getChoice(); // with the hashes of what was read
            message = job->getMessage();
            messageIsError = false;
        }
        else if (job != nullptr && job->getState() == ListenerResponseJob::State::failed)
        {
            const auto reason = job->getMessage();
            if (jobIsRestore)
            {
                // The project's set cannot be made: the built-in one plays, the stored paths stay.
                message = reason + " The built-in set plays.";
                if (! builtInPlaying)
                {
                    playing = nullptr;
                    builtInPlaying = true;
                    source = getBuiltInResponseSource();
                }
            }
            else
            {
                message = reason;
            }
            messageIsError = true;
            job.reset();
        }
        else if (job == nullptr && saved.isDefault() && ! builtInPlaying)
        {
            playing = nullptr;
            builtInPlaying = true;
            source = getBuiltInResponseSource();
        }
    }

    if (source != nullptr)
        engine.setResponseSource (source, exchangeFadeSeconds, immediately);
}

void ListenerSetup::timerCallback()
{
    install (false);

    const auto status = getStatus();
    if (status.hrtfName != lastStatus.hrtfName || status.headphoneEqName != lastStatus.headphoneEqName || status.working != lastStatus.working
        || status.progress != lastStatus.progress || status.message != lastStatus.message || status.isError != lastStatus.isError)
    {
        lastStatus = status;
        sendChangeMessage();
    }
}

} // namespace quorvane
