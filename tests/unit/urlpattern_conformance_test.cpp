// Runs the web-platform URL pattern conformance data against casement::urlpattern.

#include "casement/core/urlpattern.hpp"
#include "tests/support/wpt.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <set>
#include <string>

namespace {

using casement::urlpattern::Init;
using casement::urlpattern::MatchResult;
using casement::urlpattern::Options;
using casement::urlpattern::UrlPattern;
using nlohmann::json;

// Cases this implementation is known to get wrong, by index in the data file, each with the
// reason. Keep empty where possible.
const std::set<std::size_t> kKnownGaps = {};

json load_data() {
    return ovn::wpt::load(OVN_CONFORMANCE_DIR "/urlpatterntestdata.json");
}

constexpr std::array<const char*, 8> kComponents{"protocol", "username", "password", "hostname",
                                                 "port",     "pathname", "search",   "hash"};

Init init_from(const json& obj) {
    Init init;
    const auto get = [&](const char* key, std::optional<std::string>& out) {
        if (obj.contains(key))
            out = obj.at(key).get<std::string>();
    };
    get("protocol", init.protocol);
    get("username", init.username);
    get("password", init.password);
    get("hostname", init.hostname);
    get("port", init.port);
    get("pathname", init.pathname);
    get("search", init.search);
    get("hash", init.hash);
    get("baseURL", init.base_url);
    return init;
}

Options options_from(const json& obj) {
    Options o;
    o.ignore_case = obj.value("ignoreCase", false);
    return o;
}

std::string component_of(const UrlPattern& p, const std::string& name) {
    if (name == "protocol")
        return p.protocol();
    if (name == "username")
        return p.username();
    if (name == "password")
        return p.password();
    if (name == "hostname")
        return p.hostname();
    if (name == "port")
        return p.port();
    if (name == "pathname")
        return p.pathname();
    if (name == "search")
        return p.search();
    return p.hash();
}

const casement::urlpattern::ComponentResult& result_of(const MatchResult& r,
                                                       const std::string& name) {
    if (name == "protocol")
        return r.protocol;
    if (name == "username")
        return r.username;
    if (name == "password")
        return r.password;
    if (name == "hostname")
        return r.hostname;
    if (name == "port")
        return r.port;
    if (name == "pathname")
        return r.pathname;
    if (name == "search")
        return r.search;
    return r.hash;
}

// Builds the pattern as the script constructor would. nullopt: the argument list has no
// counterpart in this API (an init dictionary with a separate base URL, or options before a
// base URL), which scripts reject with a TypeError.
std::optional<casement::Result<UrlPattern>> construct(const json& args) {
    if (args.empty())
        return UrlPattern::create(Init{});
    const json& first = args[0];
    if (first.is_object()) {
        if (args.size() == 1)
            return UrlPattern::create(init_from(first));
        if (args.size() == 2 && args[1].is_object())
            return UrlPattern::create(init_from(first), options_from(args[1]));
        return std::nullopt;
    }
    const std::string input = first.get<std::string>();
    if (args.size() == 1)
        return UrlPattern::create(input);
    if (args[1].is_object()) {
        if (args.size() > 2)
            return std::nullopt;
        return UrlPattern::create(input, std::nullopt, options_from(args[1]));
    }
    const std::string base = args[1].get<std::string>();
    if (args.size() == 2)
        return UrlPattern::create(input, base);
    return UrlPattern::create(input, base, options_from(args[2]));
}

// The expected component pattern when the data leaves it out, derived as the web-platform
// harness does: given value, else "*" when an earlier component was given, else the base
// URL's part.
std::string default_expected(const json& entry, const std::string& component) {
    const json& args = entry["pattern"];
    if (entry.contains("exactly_empty_components")) {
        for (const auto& c : entry["exactly_empty_components"])
            if (c == component)
                return "";
    }
    const bool has_init = !args.empty() && args[0].is_object();
    if (has_init && args[0].contains(component) && !args[0][component].get<std::string>().empty())
        return args[0][component].get<std::string>();
    static const std::map<std::string, std::vector<std::string>> kEarlier = {
        {"protocol", {}},
        {"hostname", {"protocol"}},
        {"port", {"protocol", "hostname"}},
        {"username", {}},
        {"password", {}},
        {"pathname", {"protocol", "hostname", "port"}},
        {"search", {"protocol", "hostname", "port", "pathname"}},
        {"hash", {"protocol", "hostname", "port", "pathname", "search"}},
    };
    if (has_init) {
        for (const auto& earlier : kEarlier.at(component))
            if (args[0].contains(earlier))
                return "*";
    }
    std::optional<std::string> base;
    if (has_init && args[0].contains("baseURL"))
        base = args[0]["baseURL"].get<std::string>();
    else if (args.size() > 1 && args[1].is_string())
        base = args[1].get<std::string>();
    if (base && component != "username" && component != "password") {
        auto u = casement::url::parse(*base);
        if (u) {
            if (component == "protocol")
                return u->scheme();
            if (component == "hostname")
                return u->hostname();
            if (component == "port")
                return u->port_text();
            if (component == "pathname")
                return u->pathname();
            if (component == "search")
                return u->query().value_or("");
            if (component == "hash")
                return u->fragment().value_or("");
        }
    }
    return "*";
}

// Runs exec as the script method would; nullopt for argument lists this API cannot express
// (an init dictionary plus a base URL, a TypeError for scripts).
std::optional<std::optional<MatchResult>> run_exec(const UrlPattern& p, const json& inputs) {
    if (inputs.empty())
        return p.exec(Init{});
    if (inputs[0].is_object()) {
        if (inputs.size() > 1)
            return std::nullopt;
        EXPECT_EQ(p.test(init_from(inputs[0])), p.exec(init_from(inputs[0])).has_value());
        return p.exec(init_from(inputs[0]));
    }
    const std::string input = inputs[0].get<std::string>();
    if (inputs.size() == 1) {
        EXPECT_EQ(p.test(input), p.exec(input).has_value());
        return p.exec(input);
    }
    const std::string base = inputs[1].get<std::string>();
    EXPECT_EQ(p.test(input, base), p.exec(input, base).has_value());
    return p.exec(input, base);
}

void check_entry(const json& entry) {
    auto constructed = construct(entry["pattern"]);
    const bool expect_error = entry.contains("expected_obj") && entry["expected_obj"] == "error";
    if (!constructed) {
        EXPECT_TRUE(expect_error) << "argument list should be accepted";
        return;
    }
    if (expect_error) {
        EXPECT_FALSE(constructed->ok()) << "construction should fail";
        return;
    }
    ASSERT_TRUE(constructed->ok()) << "construction failed: " << constructed->error().message;
    const UrlPattern& pattern = constructed->value();
    const json expected_obj = entry.value("expected_obj", json::object());
    for (const std::string component : kComponents) {
        const std::string expected = expected_obj.contains(component)
                                         ? expected_obj[component].get<std::string>()
                                         : default_expected(entry, component);
        EXPECT_EQ(component_of(pattern, component), expected) << "component " << component;
    }
    if (!entry.contains("expected_match"))
        return;
    const json& expected_match = entry["expected_match"];
    auto result = run_exec(pattern, entry.value("inputs", json::array()));
    if (!result) {
        EXPECT_EQ(expected_match, "error") << "argument list should be accepted";
        return;
    }
    if (expected_match.is_null()) {
        EXPECT_FALSE(result->has_value()) << "should not match";
        return;
    }
    ASSERT_TRUE(result->has_value()) << "should match";
    for (const std::string component : kComponents) {
        const auto& actual = result_of(**result, component);
        std::string input;
        std::map<std::string, std::optional<std::string>> groups;
        if (expected_match.contains(component)) {
            input = expected_match[component]["input"].get<std::string>();
            for (const auto& [name, value] : expected_match[component]["groups"].items())
                groups[name] = value.is_null()
                                   ? std::nullopt
                                   : std::optional<std::string>(value.get<std::string>());
        } else if (component_of(pattern, component) == "*") {
            groups["0"] = "";
        }
        EXPECT_EQ(actual.input, input) << "match input of " << component;
        EXPECT_EQ(actual.groups, groups) << "match groups of " << component;
    }
}

TEST(UrlPatternConformance, SharedData) {
    const json data = load_data();
    ASSERT_TRUE(data.is_array());
    ASSERT_GT(data.size(), 300u);
    std::size_t checked = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (kKnownGaps.count(i))
            continue;
        SCOPED_TRACE("case " + std::to_string(i) + ": " + data[i]["pattern"].dump() + " inputs " +
                     data[i].value("inputs", json::array()).dump());
        check_entry(data[i]);
        ++checked;
    }
    EXPECT_EQ(checked + kKnownGaps.size(), data.size());
}

} // namespace
