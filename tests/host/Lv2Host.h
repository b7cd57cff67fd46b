#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::test
{

/** An LV2 plug-in loaded from one bundle through Debian's lilv and driven as an LV2 host drives
    it: the features JUCE's client requires (urid:map, options with the maximum block length,
    boundedBlockLength), audio ports connected to the host's buffers for every block, the
    control atom port carrying patch:Set messages, the free-wheeling and enabled ports, and the
    state interface through lilv's state API. lilv stays out of this header: JUCE's modules carry
    a copy of lilv's headers of their own on their include path.

    Nothing but the plug-in's run() allocates inside run(): the atom buffers, the queue of
    parameter changes and the list of values the plug-in reports are sized when loading. */
class Lv2Plugin
{
public:
    /** A parameter as the bundle's Turtle describes it (patch:writable). */
    struct Parameter
    {
        std::string uri;
        std::string label;
        float minimum = 0, maximum = 1, defaultValue = 0;
        std::vector<std::pair<std::string, float>> scalePoints; // label, value; in value order
    };

    /** Loads only `bundleDirectory` (no LV2_PATH search, so an installed copy cannot stand in
        for the built one) and instantiates the first plug-in in it. Null, with `error` set, on
        failure. */
    static std::unique_ptr<Lv2Plugin> load (const std::string& bundleDirectory, double sampleRate, int maxBlockSize, std::string& error);
    ~Lv2Plugin();

    std::string getUri() const;
    std::string getName() const;
    int getNumAudioInputs() const;
    int getNumAudioOutputs() const;

    const std::vector<Parameter>& getParameters() const;
    const Parameter* findParameter (const std::string& label) const;

    /** The value of a parameter's scale point, as a host offers it in a menu. */
    std::optional<float> scalePointValue (const std::string& parameterLabel, const std::string& pointLabel) const;

    void activate();
    void deactivate();

    /** Free-wheeling: the host renders faster than real time (an export). */
    void setFreeWheeling (bool on);

    /** A patch:Set of `parameterUri` to `value`, sent at the start of the next run(). */
    void queueParameter (const std::string& parameterUri, float value);

    /** One run() of `numSamples` (at most the maximum block size) with input port i connected to
        inputs[i] and output port i to outputs[i]. */
    void run (const std::vector<const float*>& inputs, const std::vector<float*>& outputs, int numSamples);

    /** The last value of each parameter (by URI) that the plug-in reported in patch:Set
        messages on its output port since the last call. */
    std::map<std::string, float> takeReportedValues();

    /** The plug-in's state through its state interface, as lilv writes a preset (Turtle). */
    std::string saveState();
    bool restoreState (const std::string& turtle);

private:
    struct Impl;
    explicit Lv2Plugin (std::unique_ptr<Impl>);
    std::unique_ptr<Impl> impl;
};

} // namespace quorvane::test
