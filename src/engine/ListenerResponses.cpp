/*
 * Turns a listener's choice of HRTF file and headphone correction into binaural responses for
 * every layout. A ListenerResponseJob runs `run` on its own thread. It checks the rate and each
 * chosen file, then looks in a process-wide cache keyed by both content hashes and the rate. Only
 * on a miss, and under the generation mutex, does it build the responses, fold the correction in
 * by FFT convolution and group speakers by layout. The resolved choice, responses and message are
 * written together under resultMutex before the state changes and `done` is signalled, so a caller
 * woken by waitUntilDone sees all three. checkListenerChoice runs the same file checks without
 * generating anything.
 */
#include "engine/ListenerResponses.h"

#include "engine/GeneratedResponseSet.h"
#include "engine/HeadphoneCorrection.h"
#include "engine/EarlyResponseGrid.h"
#include "engine/generator/ResponseGenerator.h"
#include "model/LayoutCatalogue.h"
#include "model/SpeakerDirections.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_cryptography/juce_cryptography.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>

namespace quorvane
{
namespace
{
// The tag and attribute names toXml writes and fromXml reads. With a different tag, fromXml
// returns the default choice; with a different attribute name, that field reads back empty.
const juce::String tagListener { "LISTENER" };
const juce::Identifier attrHrtfFile { "hrtfFile" };
const juce::Identifier attrHrtfSha { "hrtfSha256" };
const juce::Identifier attrEqFile { "headphoneEqFile" };
const juce::Identifier attrEqSha { "headphoneEqSha256" };

/** Files larger than this are no HRTF set or correction anyone measured. */
constexpr juce::int64 maxHrtfBytes = 200 * 1024 * 1024;
// Compared with the file's size before it is hashed, for a correction of either kind (text or
// audio).
constexpr juce::int64 maxCorrectionBytes = 16 * 1024 * 1024;
/** A parametric correction's filters ring out well within this; an FIR one is cut here. */
constexpr double correctionSeconds = 0.1;

/** Every layout's responses, each distinct response once. */
class ListenerSource final : public IResponseSource
{
public:
    // Both arguments are moved in and held const afterwards, so concurrent getResponseSet calls
    // only read the map.
    ListenerSource (std::map<SpeakerLayoutID, ResponseSet> setsToUse, std::shared_ptr<const IDirectionalSource> directionsToUse)
        : sets (std::move (setsToUse)), directions (std::move (directionsToUse))
    {
    }

    std::shared_ptr<const IDirectionalSource> getDirectionalSource() const override { return directions; }

    ResponseSet getResponseSet (SpeakerLayoutID id) const override
    {
        const auto found = sets.find (id);
        // Both branches of run fill a map entry for every layout of getLayoutDefinitions, so only
        // an id outside that catalogue reaches this throw.
        if (found == sets.end())
            throw std::runtime_error ("Invalid SpeakerLayoutID is specified.");
        return found->second;
    }

private:
    const std::map<SpeakerLayoutID, ResponseSet> sets;
    const std::shared_ptr<const IDirectionalSource> directions;
};

/** Made sources by content and rate, kept while anyone uses them. */
std::mutex cacheMutex;
// A function-local static, built on first use; every access here holds cacheMutex. Entries are
// weak, so a source lives only while something holds it. An expired entry locks to null, and run
// then makes the source again.
std::map<std::string, std::weak_ptr<const IResponseSource>>& cache()
{
    static std::map<std::string, std::weak_ptr<const IResponseSource>> sources;
    return sources;
}

/** One generation at a time in the process: the machine's cores belong to the host's audio, and
    a second request for the same contents then finds the first one's responses. */
std::mutex generationMutex;

/** The file at `path`, checked for size and against the hash `stated` (when there is one); its
    hash goes to `sha`, which may be `stated` itself. Only an ordinary file is opened: a device
    never ends (/dev/zero would be hashed for ever) and a pipe blocks its reader until someone
    writes, and either would hold the job's thread, every offline block waiting for it and the
    instance's destruction. */
juce::File checkedFile (const juce::String& path, const juce::String& stated, juce::int64 maxBytes, juce::String& sha, const char* what)
{
    const juce::File file (path);
    if (! file.existsAsFile())
        throw ListenerChoiceError ((juce::String (what) + " " + file.getFileName() + " is missing.").toStdString());
    std::error_code error;
    // With an error code this cannot throw: a failed query returns false and reads as "not an
    // ordinary file". The status follows symlinks, so a link to an ordinary file passes.
    if (! std::filesystem::is_regular_file (std::filesystem::path (file.getFullPathName().toStdString()), error))
        throw ListenerChoiceError ((juce::String (what) + " " + file.getFileName() + " is not an ordinary file.").toStdString());
    // Checked before hashing, so an oversized file is never read at all.
    if (file.getSize() > maxBytes)
        throw ListenerChoiceError ((juce::String (what) + " " + file.getFileName() + " is larger than any real one ("
                            + juce::File::descriptionOfSizeInBytes (file.getSize()) + ").").toStdString());

    // Hashed before `sha` is written: `sha` and `stated` may be the same string, and the
    // comparison below needs the old value.
    const auto read = sha256OfFile (file);
    if (read.isEmpty())
        throw ListenerChoiceError ((juce::String (what) + " " + file.getFileName() + " cannot be read.").toStdString());
    // An empty stated hash means a new choice, so any content is accepted and its hash recorded.
    // Otherwise the two hex strings must be equal character for character.
    if (stated.isNotEmpty() && stated != read)
        throw ListenerChoiceError ((juce::String (what) + " " + file.getFileName() + " has changed since it was chosen.").toStdString());
    sha = read;
    return file;
}

/** The files of `choice`, checked; `choice` gets the hashes of their contents. Null files for
    the built-in set and for no correction. */
std::pair<juce::File, juce::File> checkedFiles (ListenerChoice& choice)
{
    // Files left default-constructed stand for the built-in set and for no correction. Callers
    // test the choice, not the file, before using either.
    juce::File hrtf, correction;
    if (! choice.usesBuiltInSet())
        hrtf = checkedFile (choice.hrtfFile, choice.hrtfSha256, maxHrtfBytes, choice.hrtfSha256, "The HRTF file");
    if (choice.hasHeadphoneEq())
        correction = checkedFile (choice.headphoneEqFile, choice.headphoneEqSha256, maxCorrectionBytes, choice.headphoneEqSha256, "The headphone correction");
    return { hrtf, correction };
}

void checkRate (double sampleRate)
{
    // Both bounds are inclusive: 8000 and 768000 pass.
    if (sampleRate < 8000.0 || sampleRate > 768000.0)
        throw ListenerChoiceError ("The session's sample rate is outside 8 kHz … 768 kHz.");
}

std::shared_ptr<const HrtfSet> loadSet (const juce::File& file)
{
    try
    {
        // Translated so that every failure of a choice reaches callers as ListenerChoiceError
        // carrying the loader's own text.
        return HrtfSet::loadSofa (file.getFullPathName().toStdString());
    }
    catch (const HrtfError& e)
    {
        throw ListenerChoiceError (e.what());
    }
}

/** The correction's impulse response per ear at `rate`: parametric text, or an FIR in a WAV
    file (one channel for both ears, or one per ear), converted to `rate`. */
std::array<std::vector<float>, 2> loadCorrection (const juce::File& file, double rate)
{
    // The output length: correctionSeconds at `rate`, rounded up. For example, 48000 Hz gives 4800
    // samples.
    const auto length = static_cast<int> (std::ceil (correctionSeconds * rate));
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    // A file one of the basic audio formats can read is taken as an FIR. Anything else falls
    // through to the parametric text parser below.
    if (std::unique_ptr<juce::AudioFormatReader> reader { formats.createReaderFor (file) })
    {
        const auto name = file.getFileName();
        if (reader->numChannels < 1 || reader->numChannels > 2 || reader->sampleRate <= 0.0 || reader->lengthInSamples < 1)
            throw ListenerChoiceError ((name + ": a correction WAV has one channel (both ears) or two (left, right).").toStdString());
        // The 10 s limit is measured at the file's own rate: a 48 kHz file may hold up to 480000
        // frames.
        if (reader->lengthInSamples > static_cast<juce::int64> (10.0 * reader->sampleRate))
            throw ListenerChoiceError ((name + ": a correction longer than 10 s is no headphone correction.").toStdString());

        const auto frames = static_cast<int> (reader->lengthInSamples);
        juce::AudioBuffer<float> fir (static_cast<int> (reader->numChannels), frames);
        if (! reader->read (&fir, 0, frames, 0, true, true))
            throw ListenerChoiceError ((name + " cannot be read.").toStdString());

        std::array<std::vector<double>, 2> ears;
        for (int ear = 0; ear < 2; ++ear)
        {
            // The channel index is clamped to the last channel, so with a mono file ear 1 reads
            // channel 0 and both ears get the same filter.
            const auto* samples = fir.getReadPointer (std::min (ear, fir.getNumChannels() - 1));
            ears[static_cast<size_t> (ear)].assign (samples, samples + frames);
            // Non-finite taps are refused here, before any resampling or folding would spread them
            // through a whole response.
            for (const auto x : ears[static_cast<size_t> (ear)])
                if (! std::isfinite (x))
                    throw ListenerChoiceError ((name + " holds samples that are not numbers.").toStdString());
        }

        // A filter converted to another rate keeps its frequency response only when its taps
        // are scaled by the ratio of the rates: at a higher rate more taps carry the same shape.
        if (reader->sampleRate != rate)
        {
            // The length asked of the resampler is the source length scaled by the rate ratio,
            // rounded up, plus 64 samples. For example, 4800 taps at 48 kHz going to 96 kHz ask
            // for 9600 + 64.
            ears = generator::resample (ears, reader->sampleRate, rate, static_cast<size_t> (std::ceil (frames * rate / reader->sampleRate)) + 64);
            for (auto& ear : ears)
                for (auto& x : ear)
                    x *= reader->sampleRate / rate;
        }

        std::array<std::vector<float>, 2> result;
        // Taps beyond `length` are cut; a shorter filter keeps its own length.
        for (size_t ear = 0; ear < 2; ++ear)
            result[ear].assign (ears[ear].begin(), ears[ear].begin() + std::min<std::ptrdiff_t> (length, static_cast<std::ptrdiff_t> (ears[ear].size())));
        return result;
    }

    try
    {
        // The parsed correction is designed straight at `rate` and at `length` samples, and one
        // response serves both ears.
        const auto response = HeadphoneCorrection::parse (file.loadFileAsString()).impulseResponse (rate, length);
        return { response, response };
    }
    catch (const HeadphoneCorrectionError& e)
    {
        // Parser errors are prefixed with the file name, so the one-line message names the file.
        throw ListenerChoiceError ((file.getFileName() + ": " + e.what()).toStdString());
    }
}

/** `response` convolved with `filter`, kept at the response's own length: the responses end in
    silence, so the room's own decay, not the cut, ends them. */
void fold (juce::AudioBuffer<float>& ears, const std::array<std::vector<float>, 2>& filter)
{
    const auto length = ears.getNumSamples();
    // The FFT size is the next power of two at or above response length plus filter length, so the
    // product of spectra is a linear convolution with no wrap-around. For example, 4800 + 4800 =
    // 9600 gives order 14, size 16384.
    const auto order = juce::roundToInt (std::ceil (std::log2 (static_cast<double> (length + static_cast<int> (filter[0].size())))));
    const auto size = 1 << order;
    juce::dsp::FFT fft (order);
    // Twice `size` floats, because the real-only transforms work in place on interleaved real and
    // imaginary pairs.
    std::vector<float> a (2 * static_cast<size_t> (size)), b (2 * static_cast<size_t> (size));

    for (int ear = 0; ear < 2; ++ear)
    {
        std::fill (a.begin(), a.end(), 0.0f);
        std::fill (b.begin(), b.end(), 0.0f);
        std::copy (ears.getReadPointer (ear), ears.getReadPointer (ear) + length, a.begin());
        const auto& h = filter[static_cast<size_t> (ear)];
        std::copy (h.begin(), h.end(), b.begin());

        fft.performRealOnlyForwardTransform (a.data(), true);
        fft.performRealOnlyForwardTransform (b.data(), true);
        // Bin k of the response's spectrum is multiplied by bin k of the filter's, complex times
        // complex, in place in `a`.
        for (int k = 0; k < size; ++k)
        {
            const std::complex<float> x (a[2 * static_cast<size_t> (k)], a[2 * static_cast<size_t> (k) + 1]);
            const std::complex<float> y (b[2 * static_cast<size_t> (k)], b[2 * static_cast<size_t> (k) + 1]);
            const auto z = x * y;
            a[2 * static_cast<size_t> (k)] = z.real();
            a[2 * static_cast<size_t> (k) + 1] = z.imag();
        }
        fft.performRealOnlyInverseTransform (a.data());
        // Only the first `length` samples of the convolution go back, so each ear keeps its
        // original length.
        std::copy (a.begin(), a.begin() + length, ears.getWritePointer (ear));
    }
}

// Each speaker of every layout appears once, ordered by SpeakerID through the set. run relies on
// the generator returning responses in this same order, index by index.
std::vector<SpeakerID> catalogueSpeakers()
{
    std::set<SpeakerID> distinct;
    for (const auto& layout : getLayoutDefinitions())
        distinct.insert (layout.speakers.begin(), layout.speakers.end());
    return { distinct.begin(), distinct.end() };
}

// Duplicate badges are kept once, and the rest are joined with commas for the user-facing remark.
juce::String listOfBadges (const std::vector<SpeakerID>& speakers)
{
    juce::StringArray badges;
    for (const auto id : speakers)
        badges.addIfNotAlreadyThere (getSpeakerDirection (id).badge);
    return badges.joinIntoString (", ");
}
/** What makes the head tracker's early responses as this choice's responses are made: the same
    set (the listener's, or the built-in one read when they are asked for) and the same
    correction, designed once per rate. */
std::shared_ptr<const IDirectionalSource> directionsFor (const ListenerChoice& choice, const juce::File& correctionFile,
                                                         std::shared_ptr<const HrtfSet> set)
{
    DirectionCorrection correction;
    if (choice.hasHeadphoneEq())
    {
        struct Filters
        {
            std::mutex mutex;
            std::map<double, std::array<std::vector<float>, 2>> byRate;
        };
        // The designed filters sit in a shared Filters object, so every copy of this function
        // shares one per-rate cache. The mutex serialises lookups and designs.
        correction = [file = correctionFile, filters = std::make_shared<Filters>()] (std::array<std::vector<float>, 2>& ears, double rate)
        {
            std::array<std::vector<float>, 2> filter;
            {
                const std::lock_guard lock (filters->mutex);
                auto& slot = filters->byRate[rate];
                // An empty left ear marks a rate whose filter has not been designed yet.
                if (slot[0].empty())
                    slot = loadCorrection (file, rate);
                // The filter is copied out so that the convolution runs without holding the lock.
                filter = slot;
            }

            // Ear 0's length sizes the buffer, so both ears must have the same length.
            juce::AudioBuffer<float> buffer (2, static_cast<int> (ears[0].size()));
            for (int ear = 0; ear < 2; ++ear)
                std::copy (ears[static_cast<size_t> (ear)].begin(), ears[static_cast<size_t> (ear)].end(), buffer.getWritePointer (ear));
            fold (buffer, filter);
            for (int ear = 0; ear < 2; ++ear)
                std::copy (buffer.getReadPointer (ear), buffer.getReadPointer (ear) + buffer.getNumSamples(), ears[static_cast<size_t> (ear)].begin());
        };
    }

    // Keyed only by the two content hashes, so the same files at different paths give the same
    // key.
    const auto key = "listener|" + choice.hrtfSha256.toStdString() + "|" + choice.headphoneEqSha256.toStdString();
    // Without a listener set, the built-in set is read lazily through loadBuiltInHrtfSet when a
    // correction must be applied. With no correction, the shared built-in source serves unchanged.
    if (set == nullptr)
        return choice.hasHeadphoneEq() ? makeDirectionalSource (key, loadBuiltInHrtfSet, std::move (correction)) : getBuiltInDirectionalSource();
    // The lambda captures the shared set, keeping it alive for as long as the directional source
    // can ask for it.
    return makeDirectionalSource (key, [set] { return set; }, std::move (correction));
}

} // namespace

//==============================================================================
bool ListenerChoice::operator== (const ListenerChoice& other) const noexcept
{
    // Paths and hashes are both compared, so the same content at a different path counts as a
    // different choice.
    return hrtfFile == other.hrtfFile && hrtfSha256 == other.hrtfSha256
           && headphoneEqFile == other.headphoneEqFile && headphoneEqSha256 == other.headphoneEqSha256;
}

std::unique_ptr<juce::XmlElement> ListenerChoice::toXml() const
{
    auto element = std::make_unique<juce::XmlElement> (tagListener);
    element->setAttribute (attrHrtfFile, hrtfFile);
    element->setAttribute (attrHrtfSha, hrtfSha256);
    element->setAttribute (attrEqFile, headphoneEqFile);
    element->setAttribute (attrEqSha, headphoneEqSha256);
    return element;
}

ListenerChoice ListenerChoice::fromXml (const juce::XmlElement* element)
{
    if (element == nullptr || ! element->hasTagName (tagListener))
        return {};

    // A missing attribute reads as an empty string, which means the built-in set, no correction or
    // no stated hash for that field.
    return { element->getStringAttribute (attrHrtfFile), element->getStringAttribute (attrHrtfSha),
             element->getStringAttribute (attrEqFile), element->getStringAttribute (attrEqSha) };
}

ListenerChoice checkListenerChoice (const ListenerChoice& choice, double sampleRate)
{
    // The checks work on a copy; only that copy gets the hashes of the contents read.
    auto resolved = choice;
    checkRate (sampleRate);
    const auto files = checkedFiles (resolved);
    if (! resolved.usesBuiltInSet())
        loadSet (files.first);
    if (resolved.hasHeadphoneEq())
        loadCorrection (files.second, sampleRate);
    return resolved;
}

juce::String sha256OfFile (const juce::File& file)
{
    juce::FileInputStream stream (file);
    if (! stream.openedOk())
        return {};
    // The whole stream is hashed. A file that cannot be opened gives an empty string, which
    // checkedFile reports as unreadable.
    return juce::SHA256 (stream).toHexString();
}

//==============================================================================
ListenerResponseJob::ListenerResponseJob (ListenerChoice choiceToMake, double rate)
    : sampleRate (rate), choice (std::move (choiceToMake))
{
    // Started in the constructor body, after every member the thread uses has been initialised;
    // the destructor joins it.
    thread = std::thread ([this] { run(); });
}

ListenerResponseJob::~ListenerResponseJob()
{
    // Set before joining so a running generation stops at its next cancellation check. File checks
    // and hashing do not look at this flag.
    cancelled = true;
    if (thread.joinable())
        thread.join();
}

bool ListenerResponseJob::waitUntilDone (int milliseconds) const
{
    // `done` is manual-reset, so once signalled every later wait returns true at once.
    return done.wait (milliseconds);
}

std::shared_ptr<const IResponseSource> ListenerResponseJob::getResponses() const
{
    const std::lock_guard lock (resultMutex);
    return responses;
}

ListenerChoice ListenerResponseJob::getChoice() const
{
    const std::lock_guard lock (resultMutex);
    return choice;
}

juce::String ListenerResponseJob::getMessage() const
{
    const std::lock_guard lock (resultMutex);
    return message;
}

void ListenerResponseJob::run()
{
    std::shared_ptr<const IResponseSource> made;
    juce::String remark;
    // The constructor's choice, read under the lock; hashes found while checking go into
    // `resolved` and are published at the end.
    auto resolved = getChoice();

    try
    {
        checkRate (sampleRate);
        juce::File hrtf, correction;
        std::tie (hrtf, correction) = checkedFiles (resolved);

        // An empty hash stands for the built-in set or no correction. The rate is formatted by
        // std::to_string, for example "…|…|48000.000000", so 48000 and 44100 give separate
        // entries.
        const auto key = resolved.hrtfSha256.toStdString() + "|" + resolved.headphoneEqSha256.toStdString() + "|" + std::to_string (sampleRate);
        const auto cached = [&key]
        {
            const std::lock_guard lock (cacheMutex);
            const auto found = cache().find (key);
            return found != cache().end() ? found->second.lock() : nullptr;
        };

        // Made already (the common case: another instance, the same project reopened), or made
        // by the job ahead of this one while it waited for its turn.
        std::unique_lock generating (generationMutex, std::defer_lock);
        // The first lookup does not take the generation lock, so a cached source is never kept
        // waiting behind another job's generation.
        made = cached();
        if (made == nullptr)
        {
            generating.lock();
            // Looked up again once the lock is held, because the job ahead may have just made
            // these contents. The lock stays held until the try block ends, after the cache write
            // below.
            made = cached();
        }

        if (made == nullptr)
        {
            progress = 0.02;
            std::map<SpeakerLayoutID, ResponseSet> sets;
            std::shared_ptr<const HrtfSet> hrtfSet; // the listener's, kept for the head tracker's early responses

            // The correction folded into each distinct response once, designed at its rate.
            std::map<std::string, std::shared_ptr<const EarResponses>> corrected;
            std::map<double, std::array<std::vector<float>, 2>> filters;
            // The result is memoised by response key, so a speaker shared by several layouts is
            // corrected once, with one filter designed per response rate.
            const auto correct = [&] (const std::shared_ptr<const EarResponses>& pair)
            {
                if (! resolved.hasHeadphoneEq())
                    return pair;

                auto& result = corrected[pair->key];
                if (result == nullptr)
                {
                    auto& filter = filters[pair->sampleRate];
                    if (filter[0].empty())
                        filter = loadCorrection (correction, pair->sampleRate);

                    auto copy = std::make_shared<EarResponses> (*pair);
                    // The key gets a suffix naming the correction's hash, so corrected responses
                    // never share a key with uncorrected ones.
                    copy->key += "/corrected:" + resolved.headphoneEqSha256.toStdString();
                    fold (copy->ears, filter);
                    result = std::move (copy);
                }
                return result;
            };

            if (resolved.usesBuiltInSet())
            {
                const auto& layouts = getLayoutDefinitions();
                for (size_t l = 0; l < layouts.size(); ++l)
                {
                    // Checked between layouts; the destructor's flag ends the loop through
                    // GenerationCancelled.
                    if (cancelled)
                        throw GenerationCancelled();

                    auto set = getBuiltInResponses (layouts[l].id);
                    for (auto& speaker : set.speakers)
                        speaker = correct (speaker);
                    set.identity = "headphone-corrected " + set.identity;
                    sets[layouts[l].id] = std::move (set);
                    // Progress runs from 0.05 to 1.0 across the layouts: after the first of 10 it
                    // is 0.05 + 0.95 × 0.1 = 0.145.
                    progress = 0.05 + 0.95 * static_cast<double> (l + 1) / static_cast<double> (layouts.size());
                }
            }
            else
            {
                const auto set = loadSet (hrtf);
                hrtfSet = set;
                progress = 0.05;

                const ResponseGenerator generator (set);
                progress = 0.15;
                const auto speakers = catalogueSpeakers();
                // The generator gets the cancellation flag, and its 0 … 1 progress is mapped onto
                // 0.15 … 0.95.
                const auto generated = generator.generate (speakers, sampleRate, &cancelled, [this] (double fraction)
                {
                    progress = 0.15 + 0.8 * fraction;
                });

                const auto name = hrtf.getFileName().toStdString();
                const auto all = makeResponseSet (generated, name);
                std::map<SpeakerID, std::shared_ptr<const EarResponses>> bySpeaker;
                // all.speakers[s] is paired with speakers[s], relying on the generator keeping
                // catalogueSpeakers' order.
                for (size_t s = 0; s < speakers.size(); ++s)
                    bySpeaker[speakers[s]] = correct (all.speakers[s]);

                for (const auto& layout : getLayoutDefinitions())
                {
                    ResponseSet layoutSet;
                    layoutSet.identity = name + " " + layout.name;
                    for (const auto id : layout.speakers)
                        layoutSet.speakers.push_back (bySpeaker.at (id));
                    sets[layout.id] = std::move (layoutSet);
                }

                juce::StringArray remarks;
                for (const auto& note : set->getNotes())
                    remarks.add (juce::String (note));
                // The generator reports speakers the set had no nearby measurement for, and the
                // remark names their badges.
                if (! generated.nearestOnly.empty())
                    remarks.add ("The set has no measurement near " + listOfBadges (generated.nearestOnly) + "; the nearest one stands in.");
                remark = remarks.joinIntoString (" ");
            }

            made = std::make_shared<ListenerSource> (std::move (sets), directionsFor (resolved, correction, hrtfSet));
            const std::lock_guard lock (cacheMutex);
            // Written while generationMutex is still held, so a job waiting for that lock finds
            // this source on its second lookup.
            cache()[key] = made;
        }
    }
    catch (const GenerationCancelled&)
    {
        remark = "Cancelled.";
        made = nullptr;
    }
    catch (const std::exception& e)
    {
        // Only the first line of the exception text is kept, since getMessage promises one line.
        remark = juce::String::fromUTF8 (e.what()).upToFirstOccurrenceOf ("\n", false, false);
        made = nullptr;
    }

    {
        // Choice, responses and message are published together, so a reader never sees responses
        // from one run with the message of another.
        const std::lock_guard lock (resultMutex);
        choice = resolved;
        responses = made;
        message = remark;
    }

    progress = 1.0;
    // The state is set after the results are published and before `done` is signalled, so a caller
    // woken by the event or seeing ready or failed finds the results.
    state = made != nullptr ? State::ready : State::failed;
    done.signal();
}

} // namespace quorvane
