/*
 * A small LV2 host over lilv for tests. load reads one bundle, takes its first plug-in and maps
 * URIs through one locked table shared with the plug-in. It sizes the atom buffers, passes
 * buffer-size options, instantiates, connects every control and atom port once, and reads the
 * patch:writable parameters. After activate, each run connects the audio pointers and sends the
 * queued changes as patch:Set events. It collects the patch:Set events the plug-in sends back,
 * which takeReportedValues turns into URIs. saveState and restoreState round-trip the state
 * through Turtle text. Impl owns every lilv object and frees them in its destructor.
 */
#include "Lv2Host.h"

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>

namespace quorvane::test
{

namespace
{
// Capacity reserved at load: queueParameter drops further changes until the next run clears the
// queue, and run never allocates for them.
constexpr size_t maxQueuedChanges = 64;
// At most this many reported values are kept between calls to takeReportedValues; any more are
// dropped.
constexpr size_t maxReportedValues = 256;
// Floor for each atom buffer, even when a port asks for less.
constexpr size_t minimumAtomBufferBytes = 65536;

std::string toString (const LilvNode* node)
{
    return node != nullptr && lilv_node_as_string (node) != nullptr ? lilv_node_as_string (node) : std::string();
}

// Takes ownership of `node` and frees it. A missing or non-numeric value gives `fallback`.
float toFloat (LilvNode* node, float fallback)
{
    const auto value = node != nullptr && (lilv_node_is_float (node) || lilv_node_is_int (node)) ? lilv_node_as_float (node) : fallback;
    lilv_node_free (node);
    return value;
}

/** One URI table for the host and the plug-in. Locked: lilv maps on the thread that saves or
    restores a state, the plug-in on the thread that instantiates it. */
class UridTable
{
public:
    // The features carry `this` as their handle, so the table must not move once they are handed
    // out. Impl keeps it by value behind a unique_ptr, which keeps its address fixed.
    UridTable()
    {
        mapFeature.handle = this;
        mapFeature.map = [] (LV2_URID_Map_Handle handle, const char* uri) { return static_cast<UridTable*> (handle)->map (uri); };
        unmapFeature.handle = this;
        unmapFeature.unmap = [] (LV2_URID_Unmap_Handle handle, LV2_URID urid) { return static_cast<UridTable*> (handle)->unmap (urid); };
    }

    // IDs start at 1 and follow first-mapping order, so 0 is never returned.
    LV2_URID map (const char* uri)
    {
        const std::lock_guard lock (mutex);
        // Looked up before inserting: a known URI costs no allocation, on any thread.
        if (const auto found = ids.find (std::string_view (uri)); found != ids.end())
            return found->second;
        uris.push_back (std::make_unique<std::string> (uri));
        // The new ID equals uris.size() after the push, so uris[id - 1] is this URI, as unmap
        // expects.
        return ids.emplace (*uris.back(), static_cast<LV2_URID> (uris.size())).first->second;
    }

    const char* unmap (LV2_URID urid)
    {
        const std::lock_guard lock (mutex);
        // 0 or an ID never handed out gives null.
        return urid >= 1 && urid <= uris.size() ? uris[urid - 1]->c_str() : nullptr;
    }

    LV2_URID_Map mapFeature {};
    LV2_URID_Unmap unmapFeature {};

private:
    std::mutex mutex;
    // The transparent comparator lets map() look up a string_view without building a std::string.
    std::map<std::string, LV2_URID, std::less<>> ids;
    std::vector<std::unique_ptr<std::string>> uris; // urid - 1; stable c_str() for unmap
};
} // namespace

struct Lv2Plugin::Impl
{
    ~Impl()
    {
        if (instance != nullptr)
        {
            // An active instance is deactivated before it is freed. The nodes are freed before the
            // world they were made in.
            if (active)
                lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }

        for (auto* node : nodes)
            lilv_node_free (node);

        if (world != nullptr)
            lilv_world_free (world);
    }

    // Nodes made here are kept and freed with Impl; callers must not free them.
    LilvNode* uri (const char* text)
    {
        nodes.push_back (lilv_new_uri (world, text));
        return nodes.back();
    }

    UridTable urids;
    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    std::vector<LilvNode*> nodes;

    int maxBlockSize = 0;
    // The options array points at these two fields, so they must stay alive as long as the
    // instance.
    int32_t blockLengthOption = 0;
    int32_t sequenceSizeOption = 0;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature {}, unmapFeature {}, optionsFeature {}, boundedFeature {};
    std::vector<const LV2_Feature*> features;

    std::vector<uint32_t> audioInputPorts, audioOutputPorts;
    std::optional<uint32_t> controlInPort, controlOutPort;
    std::vector<uint64_t> controlIn, controlOut; // atom sequences, which must be 8-byte aligned
    // enabled starts at 1. Every output control port that is neither free-wheeling nor enabled
    // writes into latency.
    float freeWheeling = 0.0f, enabled = 1.0f, latency = 0.0f;
    // Indexed by port index. Only ordinary input control ports use their slot.
    std::vector<float> otherControlValues;

    std::vector<Parameter> parameters;
    // Property URID and value pairs, in queue and report order.
    std::vector<std::pair<LV2_URID, float>> queued;
    std::vector<std::pair<LV2_URID, float>> reported;
    LV2_Atom_Forge forge {};
    bool active = false;

    // Mapped once in load, so run and its parsing never map.
    LV2_URID atomSequence = 0, atomObject = 0, atomUrid = 0, atomFloat = 0, atomInt = 0, patchSet = 0, patchProperty = 0,
             patchValue = 0, maxBlockLengthKey = 0, sequenceSizeKey = 0;
};

Lv2Plugin::Lv2Plugin (std::unique_ptr<Impl> implIn) : impl (std::move (implIn)) {}
Lv2Plugin::~Lv2Plugin() = default;

std::unique_ptr<Lv2Plugin> Lv2Plugin::load (const std::string& bundleDirectory, double sampleRate, int maxBlockSize, std::string& error)
{
    auto host = std::make_unique<Impl>();
    host->maxBlockSize = maxBlockSize;
    host->world = lilv_world_new();

    // The bundle URI ends in a slash, as lilv expects of a bundle directory.
    auto* bundleUri = lilv_new_file_uri (host->world, nullptr, (bundleDirectory + "/").c_str());
    lilv_world_load_bundle (host->world, bundleUri);
    lilv_node_free (bundleUri);

    const auto* all = lilv_world_get_all_plugins (host->world);
    auto it = lilv_plugins_begin (all);
    // No plug-in: `error` is set and null returned, and the half-built Impl frees itself.
    if (lilv_plugins_is_end (all, it))
    {
        error = "no plug-in in " + bundleDirectory;
        return {};
    }
    // Only the first plug-in found is hosted.
    host->plugin = lilv_plugins_get (all, it);

    auto& u = host->urids;
    host->atomSequence = u.map (LV2_ATOM__Sequence);
    host->atomObject = u.map (LV2_ATOM__Object);
    host->atomUrid = u.map (LV2_ATOM__URID);
    host->atomFloat = u.map (LV2_ATOM__Float);
    host->atomInt = u.map (LV2_ATOM__Int);
    host->patchSet = u.map (LV2_PATCH__Set);
    host->patchProperty = u.map (LV2_PATCH__property);
    host->patchValue = u.map (LV2_PATCH__value);
    host->maxBlockLengthKey = u.map (LV2_BUF_SIZE__maxBlockLength);
    host->sequenceSizeKey = u.map (LV2_BUF_SIZE__sequenceSize);
    // The forge maps its atom types through the same table, so its URIDs match the plug-in's.
    lv2_atom_forge_init (&host->forge, &u.mapFeature);

    // Ports: audio by direction in index order, the two atom ports, and every control port at
    // its default, apart from free-wheeling and enabled, which the host drives.
    auto* audioPort = host->uri (LV2_CORE__AudioPort);
    auto* atomPort = host->uri (LV2_ATOM__AtomPort);
    auto* controlPort = host->uri (LV2_CORE__ControlPort);
    auto* inputPort = host->uri (LV2_CORE__InputPort);
    auto* minimumSize = host->uri (LV2_RESIZE_PORT__minimumSize);
    auto* freeWheelingDesignation = host->uri (LV2_CORE__freeWheeling);
    auto* enabledDesignation = host->uri (LV2_CORE__enabled);
    auto* designation = host->uri (LV2_CORE__designation);

    const auto numPorts = lilv_plugin_get_num_ports (host->plugin);
    host->otherControlValues.resize (numPorts, 0.0f);
    // The largest minimumSize of any atom port, never below the floor: ports asking for 8192 and
    // 131072 bytes give 131072.
    size_t atomBytes = minimumAtomBufferBytes;

    for (uint32_t i = 0; i < numPorts; ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index (host->plugin, i);
        if (lilv_port_is_a (host->plugin, port, atomPort))
        {
            if (auto* size = lilv_port_get (host->plugin, port, minimumSize))
            {
                atomBytes = std::max (atomBytes, static_cast<size_t> (lilv_node_as_int (size)));
                lilv_node_free (size);
            }
        }
    }

    // One spare uint64 rounds up: 65536 / 8 + 1 = 8193 elements, 65544 bytes. The allocation is at
    // least atomBytes, even when atomBytes is not a multiple of 8.
    host->controlIn.resize (atomBytes / sizeof (uint64_t) + 1);
    host->controlOut.resize (atomBytes / sizeof (uint64_t) + 1);
    host->blockLengthOption = maxBlockSize;
    // Advertises atomBytes, not the rounded-up allocation.
    host->sequenceSizeOption = static_cast<int32_t> (atomBytes);

    // Only the maximum block length is promised: blocks may be shorter, as in any host.
    host->options = {
        { LV2_OPTIONS_INSTANCE, 0, host->maxBlockLengthKey, sizeof (int32_t), host->atomInt, &host->blockLengthOption },
        { LV2_OPTIONS_INSTANCE, 0, host->sequenceSizeKey, sizeof (int32_t), host->atomInt, &host->sequenceSizeOption },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };

    host->mapFeature = { LV2_URID__map, &host->urids.mapFeature };
    host->unmapFeature = { LV2_URID__unmap, &host->urids.unmapFeature };
    // Nothing resizes `options` after this, so the pointer stays valid.
    host->optionsFeature = { LV2_OPTIONS__options, host->options.data() };
    // This feature carries no data; its presence is the promise.
    host->boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    // LV2 needs the feature list to end in a null pointer.
    host->features = { &host->mapFeature, &host->unmapFeature, &host->optionsFeature, &host->boundedFeature, nullptr };

    host->instance = lilv_plugin_instantiate (host->plugin, sampleRate, host->features.data());
    if (host->instance == nullptr)
    {
        error = "the plug-in does not instantiate";
        return {};
    }

    for (uint32_t i = 0; i < numPorts; ++i)
    {
        const auto* port = lilv_plugin_get_port_by_index (host->plugin, i);
        const auto isInput = lilv_port_is_a (host->plugin, port, inputPort);

        // Each direction keeps index order, so inputs[i] in run feeds the i-th audio input.
        if (lilv_port_is_a (host->plugin, port, audioPort))
        {
            (isInput ? host->audioInputPorts : host->audioOutputPorts).push_back (i);
        }
        else if (lilv_port_is_a (host->plugin, port, atomPort))
        {
            // Only one atom port per direction is kept; a later one replaces an earlier one.
            if (isInput)
                host->controlInPort = i;
            else
                host->controlOutPort = i;
        }
        else if (lilv_port_is_a (host->plugin, port, controlPort))
        {
            auto* portDesignation = lilv_port_get (host->plugin, port, designation);
            // Each control port is connected to a float that lives in Impl, so run never has to
            // reconnect it.
            float* value = &host->otherControlValues[i];
            if (lilv_node_equals (portDesignation, freeWheelingDesignation))
                value = &host->freeWheeling;
            else if (lilv_node_equals (portDesignation, enabledDesignation))
                value = &host->enabled;
            else if (! isInput)
                value = &host->latency;
            else
            {
                LilvNode* defaultValue = nullptr;
                // Only the default is asked for. A port without a default starts at 0.
                lilv_port_get_range (host->plugin, port, &defaultValue, nullptr, nullptr);
                *value = toFloat (defaultValue, 0.0f);
            }
            lilv_node_free (portDesignation);
            lilv_instance_connect_port (host->instance, i, value);
        }
    }

    // The atom buffers are connected once here; run rewrites their contents in place.
    if (host->controlInPort)
        lilv_instance_connect_port (host->instance, *host->controlInPort, host->controlIn.data());
    if (host->controlOutPort)
        lilv_instance_connect_port (host->instance, *host->controlOutPort, host->controlOut.data());

    // Parameters, from the plug-in's patch:writable list.
    auto* writable = host->uri (LV2_PATCH__writable);
    auto* label = host->uri (LILV_NS_RDFS "label");
    auto* minimum = host->uri (LV2_CORE__minimum);
    auto* maximum = host->uri (LV2_CORE__maximum);
    auto* defaultValue = host->uri (LV2_CORE__default);
    auto* scalePoint = host->uri (LV2_CORE__scalePoint);
    auto* rdfValue = host->uri (LILV_NS_RDF "value");

    // Parameters are the objects of patch:writable statements about the plug-in's URI.
    auto* found = lilv_world_find_nodes (host->world, lilv_plugin_get_uri (host->plugin), writable, nullptr);
    LILV_FOREACH (nodes, n, found)
    {
        const auto* node = lilv_nodes_get (found, n);
        Parameter parameter;
        parameter.uri = toString (node);
        auto* name = lilv_world_get (host->world, node, label, nullptr);
        parameter.label = toString (name);
        lilv_node_free (name);
        // A missing minimum gives 0, a missing maximum 1, a missing default 0.
        parameter.minimum = toFloat (lilv_world_get (host->world, node, minimum, nullptr), 0.0f);
        parameter.maximum = toFloat (lilv_world_get (host->world, node, maximum, nullptr), 1.0f);
        parameter.defaultValue = toFloat (lilv_world_get (host->world, node, defaultValue, nullptr), 0.0f);

        auto* points = lilv_world_find_nodes (host->world, node, scalePoint, nullptr);
        LILV_FOREACH (nodes, p, points)
        {
            const auto* point = lilv_nodes_get (points, p);
            auto* pointLabel = lilv_world_get (host->world, point, label, nullptr);
            // A point without a numeric rdf:value gets -1, so it sorts first.
            parameter.scalePoints.emplace_back (toString (pointLabel), toFloat (lilv_world_get (host->world, point, rdfValue, nullptr), -1.0f));
            lilv_node_free (pointLabel);
        }
        lilv_nodes_free (points);

        // The Turtle lists scale points in no particular order; hosts sort them by value.
        std::sort (parameter.scalePoints.begin(), parameter.scalePoints.end(), [] (auto& a, auto& b) { return a.second < b.second; });
        // Parameters keep lilv's order, not sorted.
        host->parameters.push_back (std::move (parameter));
    }
    lilv_nodes_free (found);

    // Reserves at least these capacities. queueParameter and run treat capacity() as the limit.
    host->queued.reserve (maxQueuedChanges);
    host->reported.reserve (maxReportedValues);
    return std::unique_ptr<Lv2Plugin> (new Lv2Plugin (std::move (host)));
}

std::string Lv2Plugin::getUri() const
{
    return toString (lilv_plugin_get_uri (impl->plugin));
}

int Lv2Plugin::getNumAudioInputs() const { return static_cast<int> (impl->audioInputPorts.size()); }
int Lv2Plugin::getNumAudioOutputs() const { return static_cast<int> (impl->audioOutputPorts.size()); }
const std::vector<Lv2Plugin::Parameter>& Lv2Plugin::getParameters() const { return impl->parameters; }
// Read by the plug-in through its connected port on the next run.
void Lv2Plugin::setFreeWheeling (bool on) { impl->freeWheeling = on ? 1.0f : 0.0f; }

std::string Lv2Plugin::getName() const
{
    auto* name = lilv_plugin_get_name (impl->plugin);
    auto result = toString (name);
    lilv_node_free (name);
    return result;
}

const Lv2Plugin::Parameter* Lv2Plugin::findParameter (const std::string& label) const
{
    for (const auto& parameter : impl->parameters)
        if (parameter.label == label)
            return &parameter;
    return nullptr;
}

std::optional<float> Lv2Plugin::scalePointValue (const std::string& parameterLabel, const std::string& pointLabel) const
{
    if (const auto* parameter = findParameter (parameterLabel))
        for (const auto& [text, value] : parameter->scalePoints)
            if (text == pointLabel)
                return value;
    return {};
}

void Lv2Plugin::activate()
{
    // The flag makes repeated activate or deactivate calls harmless and tells the destructor
    // whether to deactivate.
    if (! impl->active)
        lilv_instance_activate (impl->instance);
    impl->active = true;
}

void Lv2Plugin::deactivate()
{
    if (impl->active)
        lilv_instance_deactivate (impl->instance);
    impl->active = false;
}

void Lv2Plugin::queueParameter (const std::string& parameterUri, float value)
{
    // Mapping happens here, so the first sight of a URI may allocate before run. Changes beyond
    // capacity are dropped silently.
    if (impl->queued.size() < impl->queued.capacity())
        impl->queued.emplace_back (impl->urids.map (parameterUri.c_str()), value);
}

void Lv2Plugin::run (const std::vector<const float*>& inputs, const std::vector<float*>& outputs, int numSamples)
{
    for (size_t i = 0; i < impl->audioInputPorts.size(); ++i)
        lilv_instance_connect_port (impl->instance, impl->audioInputPorts[i], i < inputs.size() ? const_cast<float*> (inputs[i]) : nullptr);
    for (size_t i = 0; i < impl->audioOutputPorts.size(); ++i)
        lilv_instance_connect_port (impl->instance, impl->audioOutputPorts[i], i < outputs.size() ? outputs[i] : nullptr);

    // The input sequence: the queued patch:Set messages at frame 0.
    lv2_atom_forge_set_buffer (&impl->forge, reinterpret_cast<uint8_t*> (impl->controlIn.data()), impl->controlIn.size() * sizeof (uint64_t));
    LV2_Atom_Forge_Frame sequence;
    // Frame-time sequence: unit 0 means event times are in audio frames.
    lv2_atom_forge_sequence_head (&impl->forge, &sequence, 0);
    for (const auto& [property, value] : impl->queued)
    {
        LV2_Atom_Forge_Frame object;
        // Every queued change is sent at frame 0, in queue order, so a later change to the same
        // property arrives after an earlier one.
        lv2_atom_forge_frame_time (&impl->forge, 0);
        lv2_atom_forge_object (&impl->forge, &object, 0, impl->patchSet);
        lv2_atom_forge_key (&impl->forge, impl->patchProperty);
        lv2_atom_forge_urid (&impl->forge, property);
        lv2_atom_forge_key (&impl->forge, impl->patchValue);
        lv2_atom_forge_float (&impl->forge, value);
        lv2_atom_forge_pop (&impl->forge, &object);
    }
    lv2_atom_forge_pop (&impl->forge, &sequence);
    // Sent changes are cleared. Changes not sent because of the cap were never queued.
    impl->queued.clear();

    // The output sequence: its capacity, as the atom port's rules ask of a host.
    auto* out = reinterpret_cast<LV2_Atom_Sequence*> (impl->controlOut.data());
    // Type 0 and a size equal to the buffer minus the atom header give the plug-in its writable
    // capacity: 65544 - 8 = 65536 bytes in the default case.
    out->atom.type = 0;
    out->atom.size = static_cast<uint32_t> (impl->controlOut.size() * sizeof (uint64_t) - sizeof (LV2_Atom));

    lilv_instance_run (impl->instance, static_cast<uint32_t> (numSamples));

    // If the plug-in wrote no sequence, nothing is reported for this block.
    if (out->atom.type != impl->atomSequence)
        return;

    LV2_ATOM_SEQUENCE_FOREACH (out, event)
    {
        // Only patch:Set objects whose property is a URID and whose value is a Float are kept.
        // Other events are skipped, and values beyond capacity are dropped.
        if (event->body.type != impl->atomObject)
            continue;

        const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
        if (object->body.otype != impl->patchSet)
            continue;

        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;
        lv2_atom_object_get (object, impl->patchProperty, &property, impl->patchValue, &value, 0);
        if (property != nullptr && property->type == impl->atomUrid && value != nullptr && value->type == impl->atomFloat
            && impl->reported.size() < impl->reported.capacity())
            impl->reported.emplace_back (reinterpret_cast<const LV2_Atom_URID*> (property)->body, reinterpret_cast<const LV2_Atom_Float*> (value)->body);
    }
}

std::map<std::string, float> Lv2Plugin::takeReportedValues()
{
    std::map<std::string, float> result;
    // A URID the table does not know is skipped. For two reports of one property, the later one
    // wins in the map.
    for (const auto& [property, value] : impl->reported)
        if (const auto* text = impl->urids.unmap (property))
            result[text] = value;
    impl->reported.clear();
    return result;
}

std::string Lv2Plugin::saveState()
{
    // The port-value callback returns null, so no port values are saved; only the plug-in's own
    // state is saved, with no directories for files.
    auto* state = lilv_state_new_from_instance (impl->plugin, impl->instance, &impl->urids.mapFeature, nullptr, nullptr, nullptr, nullptr,
                                                [] (const char*, void*, uint32_t*, uint32_t*) -> const void* { return nullptr; },
                                                nullptr, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, impl->features.data());
    if (state == nullptr)
        return {};

    // Serialised as Turtle under a fixed subject URI. Failure here or above gives an empty string.
    auto* text = lilv_state_to_string (impl->world, &impl->urids.mapFeature, &impl->urids.unmapFeature, state, "urn:quorvane:test-state", nullptr);
    std::string result = text != nullptr ? text : "";
    lilv_free (text);
    lilv_state_free (state);
    return result;
}

bool Lv2Plugin::restoreState (const std::string& turtle)
{
    // Text that does not parse gives false and leaves the plug-in as it was.
    auto* state = lilv_state_new_from_string (impl->world, &impl->urids.mapFeature, turtle.c_str());
    if (state == nullptr)
        return false;

    // No port-value setter is passed, so control ports keep their current values. The instance
    // gets the same features it was instantiated with.
    lilv_state_restore (state, impl->instance, nullptr, nullptr, 0, impl->features.data());
    lilv_state_free (state);
    return true;
}

} // namespace quorvane::test
