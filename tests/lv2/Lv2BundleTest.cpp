// The built LV2 bundle as Debian's lilv tools and library read it: lv2ls finds our URI on LV2_PATH,
// lv2info shows the latency port and who made it, and the plug-in's Turtle data describes the
// parameter table (source/processor/ParameterTable.h) parameter for parameter.

#include "Lv2Host.h"
#include "ParameterTable.h"

#include <gtest/gtest.h>

#include <lv2/patch/patch.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>

using namespace vmcwm::lv2test;

namespace
{

// A final newline adds no empty last element, while empty lines inside the text are kept.
std::vector<std::string> lines (const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in (text);
    for (std::string line; std::getline (in, line);)
        result.push_back (line);
    return result;
}

// The value lv2info prints after "Label:" (first occurrence), trimmed.
std::string field (const std::string& output, const std::string& label)
{
    // The label goes into the pattern unescaped, so it must hold no regex metacharacters. The
    // colon has to follow it directly, which keeps "Author" from matching an "Author Email:" line.
    // The lazy group leaves trailing blanks to the last \s*.
    const std::regex pattern ("^\\s*" + label + ":\\s*(.*?)\\s*$");
    for (const auto& line : lines (output))
        if (std::smatch m; std::regex_match (line, m, pattern))
            return m[1].str();
    // A label that never occurs gives the same empty string as one with an empty value.
    return {};
}

// Empty both when the subject has no such property and when its value is not a numeric literal.
// Integers are accepted because Turtle may write 1.0 as 1.
std::optional<float> numberOf (const LilvNode* subject, const char* predicate)
{
    auto& w = world();
    LilvNode* p = w.node (predicate);
    // lilv_world_get hands over a new node that the caller must free, unlike the borrowed results
    // of many other lilv getters.
    LilvNode* value = lilv_world_get (w.world, subject, p, nullptr);
    lilv_node_free (p);
    std::optional<float> result;
    if (value != nullptr && (lilv_node_is_float (value) || lilv_node_is_int (value)))
        result = lilv_node_as_float (value);
    lilv_node_free (value);
    return result;
}

std::string stringOf (const LilvNode* subject, const char* predicate)
{
    auto& w = world();
    LilvNode* p = w.node (predicate);
    LilvNode* value = lilv_world_get (w.world, subject, p, nullptr);
    lilv_node_free (p);
    // The text belongs to the node, so it is copied before the node is freed.
    std::string result = value != nullptr ? lilv_node_as_string (value) : "";
    lilv_node_free (value);
    return result;
}

} // namespace

TEST (Lv2Bundle, Lv2lsFindsOurUriOnLv2Path)
{
    const auto result = runCommand ({ "lv2ls" });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    const auto listed = lines (result.output);
    // Whole lines are compared, so a longer URI that merely begins with ours does not count.
    EXPECT_NE (std::find (listed.begin(), listed.end(), pluginUri), listed.end()) << result.output;
}

TEST (Lv2Bundle, Lv2infoShowsTheLatencyPortTheBundleAndWhoMadeIt)
{
    const auto result = runCommand ({ "lv2info", pluginUri });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    const auto& out = result.output;

    EXPECT_EQ (field (out, "Name"), "Verimount Clearweaver Mastering") << out;
    EXPECT_EQ (field (out, "Class"), "Plugin") << out;
    EXPECT_EQ (field (out, "Author"), "VERIMOUNT") << out;
    EXPECT_EQ (field (out, "Author Email"), "mailto:support@verimount.com") << out;
    EXPECT_EQ (field (out, "Author Homepage"), "https://verimount.com") << out;
    std::string bundle = "file://";
    for (char c : std::string (VMCWM_LV2_BUNDLE_DIR))
        bundle += c == ' ' ? std::string ("%20") : std::string (1, c);
    EXPECT_EQ (field (out, "Bundle"), bundle + "/") << out;
    EXPECT_EQ (field (out, "Has latency"), "yes, reported by port 6") << out;
    EXPECT_NE (out.find ("Extension Data:    http://lv2plug.in/ns/ext/state#interface"), std::string::npos) << out;
    EXPECT_NE (out.find (pluginUri + ":UI\n\t\t\tClass:  http://lv2plug.in/ns/extensions/ui#X11UI"), std::string::npos)
        << out;

    // The latency port: an output control port designated as the plug-in's latency.
    const auto start = out.find ("Port 6:");
    ASSERT_NE (start, std::string::npos) << out;
    // The port's section ends at the first empty line. If none follows, the count is huge and
    // substr stops at the end of the text.
    const auto port = out.substr (start, out.find ("\n\n", start) - start);
    // The search stays inside this port's section, so the same words under another port cannot
    // satisfy it.
    for (const char* expected : { "http://lv2plug.in/ns/lv2core#ControlPort", "http://lv2plug.in/ns/lv2core#OutputPort",
                                  "Symbol:      latency", "Designation: http://lv2plug.in/ns/lv2core#latency",
                                  "http://lv2plug.in/ns/lv2core#reportsLatency" })
        EXPECT_NE (port.find (expected), std::string::npos) << expected << " in\n" << port;
}

TEST (Lv2Bundle, DescribesEveryParameterOfTheTableWithItsNameRangeAndDefault)
{
    auto& w = world();
    // Stops here because the next line would ask a null plug-in for its URI.
    ASSERT_NE (w.plugin, nullptr) << "no " << pluginUri << " in " << bundleFolder();
    const LilvNode* plugin = lilv_plugin_get_uri (w.plugin);

    LilvNode* writable = w.node (LV2_PATCH__writable);
    // The null object is a wildcard: this finds every parameter the plug-in declares writable. The
    // equal count, together with the lookup of each table entry below, rules out extra parameters
    // as well as missing ones.
    LilvNodes* listed = lilv_world_find_nodes (w.world, plugin, writable, nullptr);
    EXPECT_EQ (lilv_nodes_size (listed), static_cast<unsigned> (vmcwm::numParameters));
    lilv_nodes_free (listed);

    for (const auto& p : vmcwm::parameterTable)
    {
        SCOPED_TRACE (p.id);
        LilvNode* param = w.node (pluginUri + ":" + p.id);
        EXPECT_TRUE (lilv_world_ask (w.world, plugin, writable, param));
        EXPECT_EQ (stringOf (param, "http://www.w3.org/2000/01/rdf-schema#label"), p.name);

        // Choices and switches are numbered from 0, as the renderer's --set and a state name them.
        const float minimum = p.kind == vmcwm::ParamKind::Float ? p.start : 0.0f;
        // A choice with 4 entries runs from 0 to 3, a switch from 0 to 1.
        const float maximum = p.kind == vmcwm::ParamKind::Float  ? p.end
                              : p.kind == vmcwm::ParamKind::Bool ? 1.0f
                                                                 : static_cast<float> (p.numChoices - 1);
        // Relative above 1 and absolute below it: an expected 20000 allows 0.02, an expected 0.5
        // allows 0.000001.
        const auto tolerance = [] (float expected) { return 1.0e-6f * std::max (1.0f, std::abs (expected)); };
        // A missing number becomes NAN, which is near nothing, so the check fails instead of being
        // skipped.
        EXPECT_NEAR (numberOf (param, LV2_CORE__minimum).value_or (NAN), minimum, tolerance (minimum));
        EXPECT_NEAR (numberOf (param, LV2_CORE__maximum).value_or (NAN), maximum, tolerance (maximum));
        EXPECT_NEAR (numberOf (param, LV2_CORE__default).value_or (NAN), p.defaultValue, tolerance (p.defaultValue));
        lilv_node_free (param);
    }
    lilv_node_free (writable);
}
