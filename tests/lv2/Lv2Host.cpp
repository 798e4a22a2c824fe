/*
 * Drives the plug-in offline through lilv: one shared world finds it, and an instance offers it
 * features and options, connects its ports and activates it. Parameter values are queued and go
 * out as patch:Set events at the start of the next block that is run. All instances map URIs
 * through the world's one table, so the URIDs in a state saved from one mean the same to another.
 * State travels either as a map of properties or as lilv's Turtle text, and helpers turn the
 * base-64 block inside it into parameter values and back. Another helper runs external programs
 * and collects their output.
 */
#include "Lv2Host.h"

#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <regex>
#include <sys/wait.h>

namespace vmcwm::lv2test
{

// The parent of the bundle directory: "/b/x.lv2" gives "/b".
std::string bundleFolder()
{
    std::string bundle = VMCWM_LV2_BUNDLE_DIR;
    return bundle.substr (0, bundle.find_last_of ('/'));
}

UridMap::UridMap()
{
    // The feature structs carry this object's address, so a UridMap has to stay where it was
    // built. A copy's features would still call the original.
    mapData.handle = this;
    mapData.map = [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*> (h)->map (uri); };
    unmapData.handle = this;
    unmapData.unmap = [] (LV2_URID_Unmap_Handle h, LV2_URID urid) { return static_cast<UridMap*> (h)->unmap (urid); };
}

// URIDs start at 1 because LV2 reserves 0 for "no URID": the first URI gets 1, the second 2, and
// mapping a known URI again returns its earlier number.
LV2_URID UridMap::map (const char* uri)
{
    const auto it = std::find (uris.begin(), uris.end(), uri);
    if (it != uris.end())
        return static_cast<LV2_URID> (it - uris.begin()) + 1;
    uris.emplace_back (uri);
    return static_cast<LV2_URID> (uris.size());
}

const char* UridMap::unmap (LV2_URID urid) const
{
    // 0 and numbers not handed out yet give null.
    return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr;
}

World::World()
{
    world = lilv_world_new();
    lilv_world_load_all (world);
    LilvNode* uri = node (pluginUri);
    // The plug-in is borrowed from the world and must not be freed. The lookup gives null if no
    // loaded bundle offers the URI.
    plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
    // lilv reads a plug-in's own data (dsp.ttl) only when asked, which queries of the world are not.
    if (plugin != nullptr)
        lilv_world_load_resource (world, uri);
    lilv_node_free (uri);
}

World::~World() { lilv_world_free (world); }

// The caller owns the new node and frees it with lilv_node_free.
LilvNode* World::node (const std::string& uri) const { return lilv_new_uri (world, uri.c_str()); }

World& world()
{
    // Built on the first call, and bundles are searched for only then, so LV2_PATH must be set
    // before anything calls world().
    static World w;
    return w;
}

namespace
{
    constexpr std::size_t atomBufferBytes = 1 << 16;
    // What process() pads and drops. It is fixed here, not read from the latency port, so it has
    // to equal the latency the plug-in really has.
    constexpr int latencyFrames = 128;

    // Copies the bytes, so the plug-in may reuse its buffer once the call returns. Storing the
    // same key twice keeps the later value.
    LV2_State_Status storeProperty (LV2_State_Handle handle, std::uint32_t key, const void* value, std::size_t size,
                                    std::uint32_t type, std::uint32_t)
    {
        (*static_cast<StateProperties*> (handle))[key] = { type, std::string (static_cast<const char*> (value), size) };
        return LV2_STATE_SUCCESS;
    }

    // The returned pointer leads into the map, so the map must stay unchanged while the plug-in
    // restores.
    const void* retrieveProperty (LV2_State_Handle handle, std::uint32_t key, std::size_t* size, std::uint32_t* type,
                                  std::uint32_t* flags)
    {
        const auto& properties = *static_cast<const StateProperties*> (handle);
        const auto it = properties.find (key);
        // Null tells the plug-in that the property is absent; size, type and flags are then left
        // as they were.
        if (it == properties.end())
            return nullptr;
        *size = it->second.bytes.size();
        *type = it->second.type;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        return it->second.bytes.data();
    }

    bool portIs (const LilvPlugin* plugin, const LilvPort* port, const char* classUri)
    {
        LilvNode* cls = lilv_new_uri (world().world, classUri);
        const bool is = lilv_port_is_a (plugin, port, cls);
        lilv_node_free (cls);
        return is;
    }

    // The direction is needed because the control designation is looked up for both an input and
    // an output port. UINT32_MAX means that no port fits.
    std::uint32_t portByDesignation (const LilvPlugin* plugin, const char* direction, const char* designation)
    {
        LilvNode* dir = lilv_new_uri (world().world, direction);
        LilvNode* des = lilv_new_uri (world().world, designation);
        const LilvPort* port = lilv_plugin_get_port_by_designation (plugin, dir, des);
        lilv_node_free (dir);
        lilv_node_free (des);
        return port != nullptr ? lilv_port_get_index (plugin, port) : UINT32_MAX;
    }
} // namespace

// Leaves the instance null, and ok() false, when the plug-in was not found or refuses the offer.
// Options and features point into members of this object, which is why it cannot be copied and why
// those members live as long as the instance.
Instance::Instance (const HostOffer& offer)
{
    auto& w = world();
    if (w.plugin == nullptr)
        return;
    auto& urids = w.urids;

    maxBlock = offer.maxBlockLength.value_or (0);
    nominalBlock = offer.nominalBlockLength;
    sampleRateOption = static_cast<float> (offer.sampleRate);
    const auto intType = urids.map (LV2_ATOM__Int);
    // Without a maximum the option is left out altogether, which differs from offering a maximum
    // of 0.
    if (offer.maxBlockLength)
        options.push_back ({ LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (std::int32_t),
                             intType, &maxBlock });
    options.push_back ({ LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__nominalBlockLength), sizeof (std::int32_t),
                         intType, &nominalBlock });
    options.push_back ({ LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_PARAMETERS__sampleRate), sizeof (float),
                         urids.map (LV2_ATOM__Float), &sampleRateOption });
    // An option with key 0 and no value ends the array.
    options.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });

    if (offer.uridMap)
    {
        featureData.push_back ({ LV2_URID__map, urids.mapFeature() });
        featureData.push_back ({ LV2_URID__unmap, urids.unmapFeature() });
    }
    // The array's address is taken only after the last option was added, since growing the vector
    // could move it.
    if (offer.options)
        featureData.push_back ({ LV2_OPTIONS__options, options.data() });
    if (offer.boundedBlockLength)
        featureData.push_back ({ LV2_BUF_SIZE__boundedBlockLength, nullptr });
    // Pointers are collected in a second pass for the same reason: featureData must have stopped
    // growing.
    for (const auto& f : featureData)
        features.push_back (&f);
    // LV2 feature lists end with a null pointer. The list is kept as a member because saving and
    // restoring state pass it again.
    features.push_back (nullptr);

    instance = lilv_plugin_instantiate (w.plugin, offer.sampleRate, features.data());
    if (instance == nullptr)
        return;

    // The first two audio inputs and the first two audio outputs, in port order, serve as left and
    // right; further ones are not connected.
    int audioIns = 0, audioOuts = 0;
    for (std::uint32_t i = 0; i < lilv_plugin_get_num_ports (w.plugin); ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (w.plugin, i);
        if (! portIs (w.plugin, port, LV2_CORE__AudioPort))
            continue;
        if (portIs (w.plugin, port, LV2_CORE__InputPort) && audioIns < 2)
            audioIn[audioIns++] = i;
        else if (portIs (w.plugin, port, LV2_CORE__OutputPort) && audioOuts < 2)
            audioOut[audioOuts++] = i;
    }
    controlInIndex = portByDesignation (w.plugin, LV2_CORE__InputPort, LV2_CORE__control);
    controlOutIndex = portByDesignation (w.plugin, LV2_CORE__OutputPort, LV2_CORE__control);
    latencyIndex = portByDesignation (w.plugin, LV2_CORE__OutputPort, LV2_CORE__latency);
    enabledIndex = portByDesignation (w.plugin, LV2_CORE__InputPort, LV2_CORE__enabled);
    freeWheelingIndex = portByDesignation (w.plugin, LV2_CORE__InputPort, LV2_CORE__freeWheeling);

    // 64-bit elements give the 8-byte alignment atoms need: 65536 bytes are 8192 elements.
    controlIn.assign (atomBufferBytes / sizeof (std::uint64_t), 0);
    controlOut.assign (atomBufferBytes / sizeof (std::uint64_t), 0);
    // These buffers never move or change size, so connecting them once is enough. The audio ports
    // are connected anew in each run.
    lilv_instance_connect_port (instance, controlInIndex, controlIn.data());
    lilv_instance_connect_port (instance, controlOutIndex, controlOut.data());
    lilv_instance_connect_port (instance, latencyIndex, &latencyPort);
    lilv_instance_connect_port (instance, enabledIndex, &enabledPort);
    lilv_instance_connect_port (instance, freeWheelingIndex, &freeWheelingPort);
    // Null if the plug-in offers no state interface; saveState() and restoreState() check for
    // that.
    stateInterface =
        static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
    // Activation belongs after the control ports are connected and before the first run; the
    // destructor undoes it.
    lilv_instance_activate (instance);
}

Instance::~Instance()
{
    // An instance that was refused has nothing to deactivate or free.
    if (instance != nullptr)
    {
        lilv_instance_deactivate (instance);
        lilv_instance_free (instance);
    }
}

void Instance::setParameter (const std::string& id, float plainValue)
{
    // Values are sent in the order of the calls, so of two for the same ID the later one also
    // arrives later.
    pendingParameters.emplace_back (id, plainValue);
}

// Writes the queued parameters into the control input, readies the control output, connects the
// audio and runs one block. The results replace the contents of left and right.
void Instance::run (float* left, float* right, std::uint32_t frames)
{
    auto& urids = world().urids;

    // Starts again at the front of the buffer each time, so events of the previous block are
    // overwritten. With nothing queued, an empty sequence is sent.
    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, urids.mapFeature());
    lv2_atom_forge_set_buffer (&forge, reinterpret_cast<std::uint8_t*> (controlIn.data()), atomBufferBytes);
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head (&forge, &sequence, 0);
    for (const auto& [id, value] : pendingParameters)
    {
        // Every event is stamped with frame 0, the start of the block, which also keeps the time
        // stamps in order.
        lv2_atom_forge_frame_time (&forge, 0);
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_object (&forge, &object, 0, urids.map (LV2_PATCH__Set));
        lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
        lv2_atom_forge_urid (&forge, urids.map ((pluginUri + ":" + id).c_str()));
        lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));
        lv2_atom_forge_float (&forge, value);
        // The object has to be closed before the next event begins, as the sequence is closed
        // after the last one.
        lv2_atom_forge_pop (&forge, &object);
    }
    lv2_atom_forge_pop (&forge, &sequence);
    pendingParameters.clear();

    // An output sequence's size is the capacity the host gives it.
    auto* out = reinterpret_cast<LV2_Atom_Sequence*> (controlOut.data());
    // Set before every run because the plug-in writes its own header over it. The capacity leaves
    // out the 8-byte atom header: 65536 - 8 = 65528.
    out->atom.type = 0;
    out->atom.size = static_cast<std::uint32_t> (atomBufferBytes - sizeof (LV2_Atom));

    float* channels[2] = { left, right };
    for (int ch = 0; ch < 2; ++ch)
    {
        // The input is copied so that the plug-in reads and writes separate buffers although the
        // caller sees an in-place call. The port is connected after the copy because assign may
        // move the buffer.
        scratchIn[ch].assign (channels[ch], channels[ch] + frames);
        lilv_instance_connect_port (instance, audioIn[ch], scratchIn[ch].data());
        lilv_instance_connect_port (instance, audioOut[ch], channels[ch]);
    }
    lilv_instance_run (instance, frames);
}

// With 6000 input frames and blocks of 1000, 6128 frames run as six full blocks and one of 128;
// output frames 128 to 6127 are returned, again 6000. blockSize must be at least 1, or the
// position would never advance.
test::Stereo Instance::process (const test::Stereo& input, int blockSize)
{
    const std::size_t total = input.size() + latencyFrames;
    test::Stereo all { input.left, input.right };
    all.left.resize (total, 0.0f);
    all.right.resize (total, 0.0f);
    for (std::size_t pos = 0; pos < total;)
    {
        const auto n = std::min (static_cast<std::size_t> (blockSize), total - pos);
        run (all.left.data() + pos, all.right.data() + pos, static_cast<std::uint32_t> (n));
        pos += n;
    }
    return { std::vector<float> (all.left.begin() + latencyFrames, all.left.end()),
             std::vector<float> (all.right.begin() + latencyFrames, all.right.end()) };
}

// Gives an empty map when there is no state interface, which is also the case for a refused
// instance.
StateProperties Instance::saveState()
{
    StateProperties properties;
    if (stateInterface != nullptr)
        stateInterface->save (lilv_instance_get_handle (instance), storeProperty, &properties,
                              LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());
    return properties;
}

LV2_State_Status Instance::restoreState (const StateProperties& properties)
{
    if (stateInterface == nullptr)
        return LV2_STATE_ERR_UNKNOWN;
    // The handle parameter is not const, hence the cast; retrieveProperty only reads from the map.
    return stateInterface->restore (lilv_instance_get_handle (instance), retrieveProperty,
                                    const_cast<StateProperties*> (&properties), 0, features.data());
}

std::string Instance::saveLilvState()
{
    auto& w = world();
    // Passed to lilv as a plain function pointer, so it captures nothing and reaches the instance
    // through the user-data argument. Null for a symbol means that no value is given for that
    // port.
    const auto portValue = [] (const char* symbol, void* self, std::uint32_t* size, std::uint32_t* type) -> const void*
    {
        auto* host = static_cast<Instance*> (self);
        *size = sizeof (float);
        *type = world().urids.map (LV2_ATOM__Float);
        if (std::strcmp (symbol, "enabled") == 0)
            return &host->enabledPort;
        if (std::strcmp (symbol, "freeWheeling") == 0)
            return &host->freeWheelingPort;
        return nullptr;
    };
    LilvState* state =
        lilv_state_new_from_instance (w.plugin, instance, w.urids.mapFeature(), nullptr, nullptr, nullptr, nullptr,
                                      portValue, this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());
    if (state == nullptr)
        return {};
    // lilv needs a URI to name the state in the text; the one here is only a label.
    char* text = lilv_state_to_string (w.world, w.urids.mapFeature(), w.urids.unmapFeature(), state,
                                       "urn:verimount:lv2test:state", nullptr);
    std::string turtle = text != nullptr ? text : "";
    // lilv allocated the text, so it is copied first and then released with lilv's own function.
    lilv_free (text);
    lilv_state_free (state);
    return turtle;
}

// True means that the text was read as a state, not that the plug-in accepted its contents,
// because lilv_state_restore returns nothing.
bool Instance::restoreLilvState (const std::string& turtle)
{
    auto& w = world();
    LilvState* state = lilv_state_new_from_string (w.world, w.urids.mapFeature(), turtle.c_str());
    if (state == nullptr)
        return false;
    // Called for each port value in the state. Values that are not the size of a float are
    // skipped, and memcpy needs no alignment of the source.
    const auto setPort = [] (const char* symbol, void* self, const void* value, std::uint32_t size, std::uint32_t)
    {
        auto* host = static_cast<Instance*> (self);
        if (size != sizeof (float))
            return;
        if (std::strcmp (symbol, "enabled") == 0)
            std::memcpy (&host->enabledPort, value, sizeof (float));
        else if (std::strcmp (symbol, "freeWheeling") == 0)
            std::memcpy (&host->freeWheelingPort, value, sizeof (float));
    };
    lilv_state_restore (state, instance, setPort, this, 0, features.data());
    lilv_state_free (state);
    return true;
}

// JUCE's base-64 text: the byte count, a dot, then 6 bits per character taken from the block as
// one little-endian bit stream (bit k is bit k % 8 of byte k / 8).
namespace
{
    // A character's position is its 6-bit value: '.' is 0, 'A' is 1, 'a' is 27, '0' is 53 and '+'
    // is 63.
    constexpr char base64Alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
}

// The one-byte block "A" (0x41, bits 0 and 6 set) gives "1.AA": bits 0 to 5 make the value 1, bits
// 6 and 7 make 1 again.
std::string encodeStateBlock (const std::string& block)
{
    std::string text = std::to_string (block.size()) + ".";
    const std::size_t bits = block.size() * 8;
    for (std::size_t start = 0; start < bits; start += 6)
    {
        // Bits beyond the end of the block stay 0 in the last character.
        int value = 0;
        for (std::size_t j = 0; j < 6 && start + j < bits; ++j)
        {
            const auto k = start + j;
            value |= ((static_cast<unsigned char> (block[k / 8]) >> (k % 8)) & 1) << j;
        }
        text += base64Alphabet[value];
    }
    return text;
}

// The inverse of encodeStateBlock. The size before the dot fixes the block's length: bytes the
// text does not reach stay 0, and surplus bits are dropped.
std::optional<std::string> decodeStateBlock (const std::string& text)
{
    const auto dot = text.find ('.');
    if (dot == std::string::npos || dot == 0)
        return std::nullopt;
    std::string block (std::stoul (text.substr (0, dot)), '\0');
    std::size_t k = 0;
    for (std::size_t i = dot + 1; i < text.size(); ++i)
    {
        const char* found = std::strchr (base64Alphabet, text[i]);
        // strchr also finds the alphabet's terminating NUL, so a NUL in the text would otherwise
        // count as value 64.
        if (found == nullptr || *found == '\0')
            return std::nullopt;
        const auto value = static_cast<int> (found - base64Alphabet);
        // k counts bits across all characters. In "1.AA" the first 'A' sets bit 0 and the second
        // sets bit 6, which gives 0x41 back.
        for (int j = 0; j < 6; ++j, ++k)
            if (k / 8 < block.size() && ((value >> j) & 1) != 0)
                block[k / 8] = static_cast<char> (block[k / 8] | (1 << (k % 8)));
    }
    return block;
}

std::string stateBlockFromXml (const std::string& xml)
{
    // Lowest byte first, whatever the byte order of the machine.
    const auto put32 = [] (std::string& s, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            s += static_cast<char> ((v >> (8 * i)) & 0xff);
    };
    std::string block;
    put32 (block, 0x21324356u);
    // The length counts the closing NUL: 10 characters of XML give a length of 11 and a block of
    // 19 bytes.
    put32 (block, static_cast<std::uint32_t> (xml.size() + 1));
    return block + xml + '\0';
}

std::string stateStringKey() { return pluginUri + ":StateString"; }

// An empty map stands for a missing property, text that does not decode, or a block shorter than
// its 8-byte header.
std::map<std::string, float> parametersInState (const StateProperties& properties)
{
    std::map<std::string, float> values;
    const auto it = properties.find (world().urids.map (stateStringKey().c_str()));
    if (it == properties.end())
        return values;
    auto text = it->second.bytes;
    // The stored string carries its terminating NUL, which decodeStateBlock would reject as a
    // foreign character.
    text.erase (std::find (text.begin(), text.end(), '\0'), text.end());
    const auto block = decodeStateBlock (text);
    if (! block || block->size() < 8)
        return values;
    // Matches only this exact form, with id before value and single spaces. If an ID occurs twice,
    // the last value stays.
    static const std::regex param (R"re(<PARAM id="([A-Za-z0-9]+)" value="([^"]+)"/>)re");
    const std::string xml = block->substr (8);
    for (std::sregex_iterator m (xml.begin(), xml.end(), param), end; m != end; ++m)
        values[(*m)[1].str()] = std::stof ((*m)[2].str());
    return values;
}

CommandResult runCommand (const std::vector<std::string>& arguments)
{
    std::string command;
    for (const auto& a : arguments)
    {
        // Single quotes keep the shell from interpreting an argument. A quote inside one closes
        // the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
        std::string quoted = "'";
        for (char c : a)
            quoted += c == '\'' ? std::string ("'\\''") : std::string (1, c);
        command += quoted + "' ";
    }
    command += "2>&1";

    CommandResult result;
    FILE* pipe = ::popen (command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    // Reads to the end before closing, so a program with much output neither blocks on a full pipe
    // nor loses its reader.
    for (std::size_t n; (n = std::fread (buffer, 1, sizeof buffer, pipe)) > 0;)
        result.output.append (buffer, n);
    const int status = ::pclose (pipe);
    // -1 marks a program that did not exit by itself, for instance one ended by a signal, as it
    // does when no pipe could be opened.
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    return result;
}

} // namespace vmcwm::lv2test
