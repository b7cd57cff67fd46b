#pragma once

#include "engine/generator/HrtfSet.h"
#include "engine/generator/SpeakerRenderer.h"
#include "model/SpeakerIds.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace quorvane
{

/** One speaker's responses as the generator makes them: left and right ear at the rate asked for. */
struct GeneratedResponse
{
    std::array<std::vector<float>, 2> ears;
    generator::RenderReport report;
};

struct GeneratedResponses
{
    double sampleRate = 0.0;
    /** One per speaker asked for, in that order; speakers in the same place share one. */
    std::vector<std::shared_ptr<const GeneratedResponse>> speakers;
    /** Speakers outside the set's coverage, whose direct sound is its nearest measurement. */
    std::vector<SpeakerID> nearestOnly;
};

/** Thrown by ResponseGenerator::generate when asked to stop. */
class GenerationCancelled : public std::runtime_error
{
public:
    GenerationCancelled() : std::runtime_error ("response generation was cancelled") {}
};

/** Makes the binaural room responses of the catalogue's speakers from an HRTF set: each speaker
    in the treated mixing room, heard through the set, diffuse-field equalised, with its room
    correction and the LFE filter, at a global gain that keeps pink noise on "Stereo" at its
    bypassed level (tools/irgen/README.md describes the model).

    Construction prepares the set (conversion to the synthesis rate, alignment, equalisation) and
    renders "Stereo" for the gain; several seconds of work at most, never for the audio thread.
    generate() may then run on any thread, also on several at once: renderings at the synthesis rate
    are kept per place, so a speaker is rendered once per generator whatever it is asked for. */
class ResponseGenerator
{
public:
    /** Throws std::invalid_argument for a null set. */
    explicit ResponseGenerator (std::shared_ptr<const HrtfSet> set);
    ~ResponseGenerator();

    ResponseGenerator (const ResponseGenerator&) = delete;
    ResponseGenerator& operator= (const ResponseGenerator&) = delete;

    /** Called with the fraction done (0 … 1) after each distinct speaker. */
    using Progress = std::function<void (double)>;

    /** Responses of `speakers` at `sampleRate` (8 kHz … 768 kHz, std::invalid_argument otherwise),
        faded out to silence at synthesis::fadeOutEnd, a power of two of frames long. `cancel`, when given, is read between speakers;
        once it is true, GenerationCancelled is thrown. */
    GeneratedResponses generate (const std::vector<SpeakerID>& speakers, double sampleRate,
                                 const std::atomic<bool>* cancel = nullptr, const Progress& progress = {}) const;

    /** The same for a layout's speakers, in its channel order. */
    GeneratedResponses generate (SpeakerLayoutID layout, double sampleRate,
                                 const std::atomic<bool>* cancel = nullptr, const Progress& progress = {}) const;

    /** Receives one direction's responses, at the rate asked for and with the global gain, from
        one of generateDirections' threads: `index` into the directions asked for. */
    using DirectionSink = std::function<void (std::size_t index, std::array<std::vector<float>, 2>&& ears)>;

    /** Responses of speakers standing in any `directions` (azimuth right, elevation up, degrees)
        of the room, made as the catalogue's are, on `threads` threads at once; nothing is kept.
        A direction where a catalogue speaker stands gets that speaker's response exactly. For
        the head tracker's grid of directions. Throws GenerationCancelled as generate() does. */
    void generateDirections (const std::vector<std::array<double, 2>>& directions, double sampleRate, int threads,
                             const DirectionSink& sink, const std::atomic<bool>* cancel = nullptr) const;

    /** The global gain (linear) applied at a rate. */
    double gainAt (double sampleRate) const;

    const HrtfSet& getHrtfSet() const noexcept;
    const generator::Equaliser& getEqualiser() const noexcept;

private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace quorvane
