#pragma once

#include <juce_core/juce_core.h>

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quorvane::test
{

/** Parameter changes a host hands to process(), and the ones a plug-in hands back. Storage is
    reserved up front, so that neither side allocates inside process(). */
class ParameterChanges final : public Steinberg::Vst::IParameterChanges
{
public:
    ParameterChanges();

    void clear() noexcept;
    void add (Steinberg::Vst::ParamID id, Steinberg::int32 sampleOffset, double value) noexcept;

    /** The last value the plug-in reported for `id` in these changes, if any. */
    std::optional<double> lastValueOf (Steinberg::Vst::ParamID id) const noexcept;

    Steinberg::int32 PLUGIN_API getParameterCount() override;
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData (Steinberg::int32 index) override;
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData (const Steinberg::Vst::ParamID& id, Steinberg::int32& index) override;

    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    class Queue final : public Steinberg::Vst::IParamValueQueue
    {
    public:
        Steinberg::Vst::ParamID id = 0;
        std::vector<std::pair<Steinberg::int32, double>> points;

        Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        Steinberg::int32 PLUGIN_API getPointCount() override { return static_cast<Steinberg::int32> (points.size()); }
        Steinberg::tresult PLUGIN_API getPoint (Steinberg::int32 index, Steinberg::int32& offset, Steinberg::Vst::ParamValue& value) override;
        Steinberg::tresult PLUGIN_API addPoint (Steinberg::int32 offset, Steinberg::Vst::ParamValue value, Steinberg::int32& index) override;

        Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** obj) override;
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }
    };

    std::vector<Queue> queues;
    size_t used = 0;
};

/** What a host hands process(): `numInputs` and `numOutputs` channels of `length` samples, and
    the pointer arrays that address them. */
struct HostBuffers
{
    HostBuffers (int numInputs, int numOutputs, int length);

    std::vector<std::vector<float>> inputs, outputs;
    std::vector<float*> inputPointers, outputPointers;
};

/** The built plug-in driven through the raw VST3 interfaces, in the orders DAWs use, with no
    JUCE hosting code in between (JUCE's host always agrees with JUCE's client): the module's
    own entry points, factory, component, audio processor, edit controller connected to the
    component, and a component handler that records what the plug-in tells the host. */
class RawVst3Plugin
{
public:
    /** Null, with `error` set, when the bundle does not load. */
    static std::unique_ptr<RawVst3Plugin> load (const juce::File& bundle, juce::String& error);
    ~RawVst3Plugin();

    Steinberg::Vst::IComponent& component() { return *componentPtr; }
    Steinberg::Vst::IAudioProcessor& processor() { return *processorPtr; }

    /** The ID of the parameter titled `title`, and its step count. */
    std::optional<Steinberg::Vst::ParamID> findParameter (const juce::String& title) const;
    double normalisedChoice (const juce::String& parameterTitle, int index) const;
    /** The parameter flagged as the bypass, as a DAW finds the one its insert slot switches. */
    std::optional<Steinberg::Vst::ParamID> findBypassParameter() const;

    /** A change made in the host's own user interface: through the edit controller. */
    bool setParamNormalized (Steinberg::Vst::ParamID id, double value);

    bool setupProcessing (Steinberg::int32 mode, int maxBlockSize, double sampleRate);
    bool setArrangements (Steinberg::Vst::SpeakerArrangement input, Steinberg::Vst::SpeakerArrangement output);
    bool activateBuses (bool inputActive, bool outputActive);
    bool setActive (bool active);
    bool setProcessing (bool processing);

    juce::MemoryBlock getState();
    /** The component's setState, then the controller's setComponentState, as DAWs load a
        project or preset. */
    bool setState (const juce::MemoryBlock& state);

    /** The value the edit controller shows the host for `id`. */
    double getParamNormalized (Steinberg::Vst::ParamID id) const;

    /** One process() call. Null entries in `inputs` or an empty vector are passed as given. */
    Steinberg::tresult process (std::vector<float*>& inputs,
                                std::vector<float*>& outputs,
                                int numSamples,
                                Steinberg::int32 mode = Steinberg::Vst::kRealtime,
                                ParameterChanges* inputChanges = nullptr,
                                ParameterChanges* outputChanges = nullptr,
                                Steinberg::Vst::ProcessContext* context = nullptr);

    /** The last value the plug-in sent the host for `id` through the component handler. */
    std::optional<double> lastEditedValue (Steinberg::Vst::ParamID id) const;

private:
    RawVst3Plugin() = default;
    void connectHalves (bool connect);

    struct Module;
    class ComponentHandler;
    class HostContext;

    std::shared_ptr<Module> module;
    Steinberg::Vst::IComponent* componentPtr = nullptr;
    Steinberg::Vst::IAudioProcessor* processorPtr = nullptr;
    Steinberg::Vst::IEditController* controllerPtr = nullptr;
    std::unique_ptr<ComponentHandler> handler;
    std::unique_ptr<HostContext> hostContext;
    bool active = false;
    bool processing = false;
};

} // namespace quorvane::test
