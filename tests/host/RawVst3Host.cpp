/*
 * Drives a built VST3 plug-in straight through the SDK interfaces. load opens the bundle's Linux
 * shared library, runs its entry point and creates the first audio effect class from the factory.
 * It then takes that class's audio processor, creates the edit controller, connects the two halves
 * and installs a recording component handler. The destructor undoes this in reverse before the
 * library is closed. ParameterChanges holds preallocated, fixed-size change lists for process().
 * Every host-side object here answers addRef and release with 1, so C++ ownership decides its
 * lifetime, not the plug-in's reference counts.
 */
#include "RawVst3Host.h"

#include "HostTestSupport.h"

#include <dlfcn.h>

namespace quorvane::test
{

namespace vst = Steinberg::Vst;
using Steinberg::int32;
using Steinberg::kResultOk;
using Steinberg::tresult;

namespace
{
// Limits of the preallocated change lists: at most 16 distinct parameters per list and 64 points
// per parameter; anything beyond that is refused.
constexpr size_t maxQueues = 16;
constexpr size_t maxPointsPerQueue = 64;

// Hands back the object as Interface for its own iid or FUnknown's, and null with kNoInterface for
// any other; no reference is added, which matches the no-op addRef of every caller here.
template <typename Interface, typename Object>
tresult answerQueryInterface (Object* object, const Steinberg::TUID iid, void** obj)
{
    if (Steinberg::FUnknownPrivate::iidEqual (iid, Interface::iid) || Steinberg::FUnknownPrivate::iidEqual (iid, Steinberg::FUnknown::iid))
    {
        *obj = static_cast<Interface*> (object);
        return kResultOk;
    }

    *obj = nullptr;
    return Steinberg::kNoInterface;
}
} // namespace

//==============================================================================
ParameterChanges::ParameterChanges() : queues (maxQueues)
{
    // Reserving here is what keeps addPoint from ever allocating, because it refuses once a queue
    // reaches this capacity.
    for (auto& queue : queues)
        queue.points.reserve (maxPointsPerQueue);
}

void ParameterChanges::clear() noexcept
{
    // Only queues in use are emptied, and each keeps its capacity, so a list can be reused block
    // after block without allocating.
    for (size_t i = 0; i < used; ++i)
        queues[i].points.clear();
    used = 0;
}

void ParameterChanges::add (vst::ParamID id, int32 sampleOffset, double value) noexcept
{
    int32 index = 0;
    // A second add for the same id joins the existing queue: add(3, 0, 0.2) then add(3, 32, 0.5)
    // gives one queue of two points, and lastValueOf(3) is 0.5. A full list or full queue drops
    // the point silently.
    if (auto* queue = addParameterData (id, index))
        queue->addPoint (sampleOffset, value, index);
}

std::optional<double> ParameterChanges::lastValueOf (vst::ParamID id) const noexcept
{
    // Scans only the used queues; ids are unique within them, so the first match is the only one.
    for (size_t i = 0; i < used; ++i)
        if (queues[i].id == id && ! queues[i].points.empty())
            return queues[i].points.back().second;
    return {};
}

int32 PLUGIN_API ParameterChanges::getParameterCount()
{
    return static_cast<int32> (used);
}

vst::IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData (int32 index)
{
    // Indices outside the used range give null rather than a queue with a stale id or stale
    // points.
    return index >= 0 && static_cast<size_t> (index) < used ? &queues[static_cast<size_t> (index)] : nullptr;
}

vst::IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData (const vst::ParamID& id, int32& index)
{
    // An id already in the list reuses its queue, so each id appears at most once.
    for (size_t i = 0; i < used; ++i)
    {
        if (queues[i].id == id)
        {
            index = static_cast<int32> (i);
            return &queues[i];
        }
    }

    // With all 16 queues taken, the plug-in gets null and its index is left unset.
    if (used == queues.size())
        return nullptr;

    index = static_cast<int32> (used);
    queues[used].id = id;
    return &queues[used++];
}

tresult PLUGIN_API ParameterChanges::queryInterface (const Steinberg::TUID iid, void** obj)
{
    return answerQueryInterface<vst::IParameterChanges> (this, iid, obj);
}

tresult PLUGIN_API ParameterChanges::Queue::getPoint (int32 index, int32& offset, vst::ParamValue& value)
{
    // Out-of-range indices return kResultFalse and leave offset and value untouched.
    if (index < 0 || static_cast<size_t> (index) >= points.size())
        return Steinberg::kResultFalse;

    offset = points[static_cast<size_t> (index)].first;
    value = points[static_cast<size_t> (index)].second;
    return kResultOk;
}

tresult PLUGIN_API ParameterChanges::Queue::addPoint (int32 offset, vst::ParamValue value, int32& index)
{
    // A full queue refuses the point instead of growing, since growing would reallocate inside
    // process().
    if (points.size() == points.capacity())
        return Steinberg::kResultFalse;

    index = static_cast<int32> (points.size());
    points.emplace_back (offset, value);
    return kResultOk;
}

tresult PLUGIN_API ParameterChanges::Queue::queryInterface (const Steinberg::TUID iid, void** obj)
{
    return answerQueryInterface<vst::IParamValueQueue> (this, iid, obj);
}

//==============================================================================
/** The shared library, entered once per plug-in and left when the last one goes. */
struct RawVst3Plugin::Module
{
    void* handle = nullptr;
    Steinberg::IPluginFactory* factory = nullptr;

    // Releases the factory before ModuleExit and dlclose, so no factory reference outlives the
    // library that holds its code.
    ~Module()
    {
        if (factory != nullptr)
            factory->release();

        if (handle != nullptr)
        {
            // A library without ModuleExit is still closed.
            if (auto* exit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit")))
                exit();
            dlclose (handle);
        }
    }
};

/** The host application as the plug-in sees it: a name, and no objects to lend. */
class RawVst3Plugin::HostContext final : public vst::IHostApplication
{
public:
    tresult PLUGIN_API getName (vst::String128 name) override
    {
        // Writes the name as UTF-16 into the SDK's 128-character buffer.
        Steinberg::UString (name, 128).fromAscii ("Quorvane raw VST3 test host");
        return kResultOk;
    }

    // Any object the plug-in asks the host for comes back null with kNotImplemented.
    tresult PLUGIN_API createInstance (Steinberg::TUID, Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNotImplemented;
    }

    tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override
    {
        return answerQueryInterface<vst::IHostApplication> (this, iid, obj);
    }

    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }
};

class RawVst3Plugin::ComponentHandler final : public vst::IComponentHandler
{
public:
    tresult PLUGIN_API beginEdit (vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API endEdit (vst::ParamID) override { return kResultOk; }
    tresult PLUGIN_API restartComponent (int32) override { return kResultOk; }

    // Keeps only the latest value per parameter; later edits of the same id overwrite earlier
    // ones.
    tresult PLUGIN_API performEdit (vst::ParamID id, vst::ParamValue value) override
    {
        // The plug-in calls this from its own thread while the test reads through lastValue, so
        // both sides take the lock.
        const std::lock_guard lock (mutex);
        edits[id] = value;
        return kResultOk;
    }

    std::optional<double> lastValue (vst::ParamID id) const
    {
        const std::lock_guard lock (mutex);
        const auto found = edits.find (id);
        return found != edits.end() ? std::optional<double> (found->second) : std::nullopt;
    }

    tresult PLUGIN_API queryInterface (const Steinberg::TUID iid, void** obj) override
    {
        return answerQueryInterface<vst::IComponentHandler> (this, iid, obj);
    }

    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

private:
    mutable std::mutex mutex;
    std::map<vst::ParamID, double> edits; // written by the plug-in's message thread
};

HostBuffers::HostBuffers (int numInputs, int numOutputs, int length)
    : inputs (static_cast<size_t> (numInputs), std::vector<float> (static_cast<size_t> (length))),
      outputs (static_cast<size_t> (numOutputs), std::vector<float> (static_cast<size_t> (length)))
{
    // The pointer arrays address the channel vectors' storage; these vectors are never resized
    // here, so the pointers stay valid.
    for (auto& channel : inputs)
        inputPointers.push_back (channel.data());
    for (auto& channel : outputs)
        outputPointers.push_back (channel.data());
}

std::unique_ptr<RawVst3Plugin> RawVst3Plugin::load (const juce::File& bundle, juce::String& error)
{
    // The library is found at Contents/x86_64-linux/<bundle name>.so; for example, Foo.vst3 gives
    // Contents/x86_64-linux/Foo.so.
    const auto library = bundle.getChildFile ("Contents/x86_64-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so");

    // Module's destructor closes the library; on the early returns below it runs at once, and
    // otherwise only when the plug-in object is gone.
    auto module = std::make_shared<Module>();
    // RTLD_NOW resolves every symbol at open, so a missing one fails here rather than mid-test;
    // RTLD_LOCAL keeps the plug-in's symbols from resolving other libraries.
    module->handle = dlopen (library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (module->handle == nullptr)
    {
        error = "cannot open " + library.getFullPathName() + ": " + juce::String (dlerror());
        return {};
    }

    auto* entry = reinterpret_cast<bool (*) (void*)> (dlsym (module->handle, "ModuleEntry"));
    auto* getFactory = reinterpret_cast<Steinberg::IPluginFactory* (*)()> (dlsym (module->handle, "GetPluginFactory"));
    // The factory is asked for only after ModuleEntry has returned true, and it is stored in the
    // module so that the module's destructor releases it.
    if (entry == nullptr || getFactory == nullptr || ! entry (module->handle) || (module->factory = getFactory()) == nullptr)
    {
        error = "the module has no usable entry points";
        return {};
    }

    std::unique_ptr<RawVst3Plugin> plugin (new RawVst3Plugin());
    plugin->module = module;
    plugin->hostContext = std::make_unique<HostContext>();

    for (int32 i = 0; i < module->factory->countClasses(); ++i)
    {
        Steinberg::PClassInfo info {};
        // Takes the first class in the audio effect category; the break below ends the search
        // there even if creating it fails.
        if (module->factory->getClassInfo (i, &info) != kResultOk || juce::String (info.category) != kVstAudioEffectClass)
            continue;

        void* object = nullptr;
        if (module->factory->createInstance (info.cid, vst::IComponent::iid, &object) == kResultOk)
            plugin->componentPtr = static_cast<vst::IComponent*> (object);
        break;
    }

    if (plugin->componentPtr == nullptr || plugin->componentPtr->initialize (plugin->hostContext.get()) != kResultOk)
    {
        error = "no audio effect class, or it does not initialise";
        return {};
    }

    // The processor is the same object seen through another interface; this adds a reference that
    // the destructor releases. A component without it leaves processorPtr null, and load fails
    // below.
    plugin->componentPtr->queryInterface (vst::IAudioProcessor::iid, reinterpret_cast<void**> (&plugin->processorPtr));

    Steinberg::TUID controllerId {};
    if (plugin->componentPtr->getControllerClassId (controllerId) == kResultOk)
    {
        void* object = nullptr;
        if (module->factory->createInstance (controllerId, vst::IEditController::iid, &object) == kResultOk)
        {
            plugin->controllerPtr = static_cast<vst::IEditController*> (object);
            plugin->controllerPtr->initialize (plugin->hostContext.get());

            // Hosts connect the two halves, so that the controller hears of parameter changes
            // the processor makes, and give the controller their component handler.
            plugin->connectHalves (true);
            // Installed after connecting, so edits the controller sends from then on are recorded
            // in handler.
            plugin->handler = std::make_unique<ComponentHandler>();
            plugin->controllerPtr->setComponentHandler (plugin->handler.get());
        }
    }

    // Returning here destroys plugin, and its destructor terminates and releases whatever was
    // already set up.
    if (plugin->processorPtr == nullptr || plugin->controllerPtr == nullptr)
    {
        error = "the component has no audio processor or edit controller";
        return {};
    }

    return plugin;
}

void RawVst3Plugin::connectHalves (bool connect)
{
    vst::IConnectionPoint* componentPoint = nullptr;
    vst::IConnectionPoint* controllerPoint = nullptr;
    // Each successful queryInterface adds a reference, which is released at the end whether or not
    // both points exist.
    componentPtr->queryInterface (vst::IConnectionPoint::iid, reinterpret_cast<void**> (&componentPoint));
    controllerPtr->queryInterface (vst::IConnectionPoint::iid, reinterpret_cast<void**> (&controllerPoint));

    if (componentPoint != nullptr && controllerPoint != nullptr)
    {
        if (connect)
        {
            // Both directions are connected, so messages can pass from either half to the other.
            componentPoint->connect (controllerPoint);
            controllerPoint->connect (componentPoint);
        }
        else
        {
            componentPoint->disconnect (controllerPoint);
            controllerPoint->disconnect (componentPoint);
        }
    }

    if (componentPoint != nullptr)
        componentPoint->release();
    if (controllerPoint != nullptr)
        controllerPoint->release();
}

RawVst3Plugin::~RawVst3Plugin()
{
    // Teardown runs in the reverse order of setup: stop processing, deactivate, then disconnect,
    // detach the handler and terminate.
    if (processing)
        setProcessing (false);
    if (active)
        setActive (false);

    if (controllerPtr != nullptr)
    {
        connectHalves (false);

        // Detaching the handler first means the controller holds no pointer to it once the handler
        // member is destroyed after this body.
        controllerPtr->setComponentHandler (nullptr);
        controllerPtr->terminate();
        controllerPtr->release();
    }

    if (processorPtr != nullptr)
        processorPtr->release();

    // After this body, members are destroyed in reverse declaration order, with hostContext and
    // handler first and module last, so the library stays loaded until every object from it has
    // been released.
    if (componentPtr != nullptr)
    {
        componentPtr->terminate();
        componentPtr->release();
    }

}

std::optional<vst::ParamID> RawVst3Plugin::findParameter (const juce::String& title) const
{
    // A linear scan over the controller's parameters that compares UTF-16 titles; the first match
    // wins, and no match gives an empty optional.
    for (int32 i = 0; i < controllerPtr->getParameterCount(); ++i)
    {
        vst::ParameterInfo info {};
        if (controllerPtr->getParameterInfo (i, info) == kResultOk && juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (info.title))) == title)
            return info.id;
    }

    return {};
}

std::optional<vst::ParamID> RawVst3Plugin::findBypassParameter() const
{
    for (int32 i = 0; i < controllerPtr->getParameterCount(); ++i)
    {
        vst::ParameterInfo info {};
        if (controllerPtr->getParameterInfo (i, info) == kResultOk && (info.flags & vst::ParameterInfo::kIsBypass) != 0)
            return info.id;
    }

    return {};
}

double RawVst3Plugin::normalisedChoice (const juce::String& parameterTitle, int index) const
{
    for (int32 i = 0; i < controllerPtr->getParameterCount(); ++i)
    {
        vst::ParameterInfo info {};
        if (controllerPtr->getParameterInfo (i, info) == kResultOk && juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (info.title))) == parameterTitle)
            return info.stepCount > 0 ? static_cast<double> (index) / info.stepCount : 0.0;
    }

    return 0.0;
}

bool RawVst3Plugin::setParamNormalized (vst::ParamID id, double value)
{
    return controllerPtr->setParamNormalized (id, value) == kResultOk;
}

bool RawVst3Plugin::setupProcessing (int32 mode, int maxBlockSize, double sampleRate)
{
    // Always asks for 32-bit float samples, matching the float buffers of HostBuffers.
    vst::ProcessSetup setup { mode, vst::kSample32, maxBlockSize, sampleRate };
    return processorPtr->setupProcessing (setup) == kResultOk;
}

bool RawVst3Plugin::setArrangements (vst::SpeakerArrangement input, vst::SpeakerArrangement output)
{
    // One input bus and one output bus, each given a single arrangement.
    return processorPtr->setBusArrangements (&input, 1, &output, 1) == kResultOk;
}

bool RawVst3Plugin::activateBuses (bool inputActive, bool outputActive)
{
    return componentPtr->activateBus (vst::kAudio, vst::kInput, 0, inputActive) == kResultOk
        && componentPtr->activateBus (vst::kAudio, vst::kOutput, 0, outputActive) == kResultOk;
}

bool RawVst3Plugin::setActive (bool shouldBeActive)
{
    // The flag is set before the call, whatever the result, so the destructor also tries to undo
    // an activation that failed.
    active = shouldBeActive;
    return componentPtr->setActive (shouldBeActive) == kResultOk;
}

bool RawVst3Plugin::setProcessing (bool shouldProcess)
{
    processing = shouldProcess;
    return processorPtr->setProcessing (shouldProcess) == kResultOk;
}

juce::MemoryBlock RawVst3Plugin::getState()
{
    Steinberg::MemoryStream stream;
    // A failed getState gives an empty block rather than a partial one.
    if (componentPtr->getState (&stream) != kResultOk)
        return {};
    return { stream.getData(), static_cast<size_t> (stream.getSize()) };
}

bool RawVst3Plugin::setState (const juce::MemoryBlock& state)
{
    Steinberg::MemoryStream stream;
    Steinberg::int32 written = 0;
    // The block is copied into the SDK's memory stream, which is then rewound so the component
    // reads from the start.
    stream.write (const_cast<void*> (state.getData()), static_cast<int32> (state.getSize()), &written);
    stream.seek (0, Steinberg::IBStream::kIBSeekSet, nullptr);
    if (componentPtr->setState (&stream) != kResultOk)
        return false;

    // As DAWs do: the edit controller is handed the same state, and reads its parameter values
    // from the component then. (JUCE's answers "not implemented" from the SDK's base class.)
    stream.seek (0, Steinberg::IBStream::kIBSeekSet, nullptr);
    // Rewound again because the component's read left the position at the end; the controller's
    // answer is not checked, and only the component's result decides the return value.
    controllerPtr->setComponentState (&stream);
    return true;
}

double RawVst3Plugin::getParamNormalized (vst::ParamID id) const
{
    return controllerPtr->getParamNormalized (id);
}

tresult RawVst3Plugin::process (std::vector<float*>& inputs,
                                std::vector<float*>& outputs,
                                int numSamples,
                                int32 mode,
                                ParameterChanges* inputChanges,
                                ParameterChanges* outputChanges,
                                vst::ProcessContext* context)
{
    // Passes the processor to processRaw with every argument unchanged.
    return processRaw (*processorPtr, inputs, outputs, numSamples, mode, inputChanges, outputChanges, context);
}

std::optional<double> RawVst3Plugin::lastEditedValue (vst::ParamID id) const
{
    // Empty when no handler was installed or the plug-in never sent an edit for id.
    return handler != nullptr ? handler->lastValue (id) : std::nullopt;
}

} // namespace quorvane::test
