// URL parser conformance against the web-platform test data, plus the cases that data
// does not reach (form-urlencoded parsing, hostile bytes).

#include "casement/core/url.hpp"
#include "tests/support/wpt.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>
#include <set>
#include <sstream>

namespace {

using casement::url::parse;
using casement::url::Url;
using nlohmann::json;

json load(const char* name) {
    return ovn::wpt::load(std::string(OVN_CONFORMANCE_DIR) + "/" + name);
}

// The one known gap: domain to ASCII runs on the system ICU's UTS #46 data (ICU 72, Unicode 15.0),
// the same data the browser engine judges hosts with, while the host test data follows newer
// UTS #46 data. These are the code points whose status or mapping differs between the two; a
// host case fails only because its input holds one of them. Each must still cause a failure, so
// the list shrinks as the system ICU is upgraded.
const std::set<char32_t> kIcuDataGap = {
    // Capitals whose lower case is valid: disallowed by ICU 72, mapped to the lower case now.
    0x04C0, // CYRILLIC LETTER PALOCHKA -> U+04CF
    0x10A0, // GEORGIAN CAPITAL LETTER AN -> U+2D00
    0x10A1, // GEORGIAN CAPITAL LETTER BAN -> U+2D01
    0x10A3, // GEORGIAN CAPITAL LETTER DON -> U+2D03
    0x10A9, // GEORGIAN CAPITAL LETTER KAN -> U+2D09
    0x10AB, // GEORGIAN CAPITAL LETTER MAN -> U+2D0B
    0x10AC, // GEORGIAN CAPITAL LETTER NAR -> U+2D0C
    0x10AE, // GEORGIAN CAPITAL LETTER PAR -> U+2D0E
    0x10B1, // GEORGIAN CAPITAL LETTER SAN -> U+2D11
    0x10B5, // GEORGIAN CAPITAL LETTER KHAR -> U+2D15
    0x10B6, // GEORGIAN CAPITAL LETTER GHAN -> U+2D16
    0x10B8, // GEORGIAN CAPITAL LETTER SHIN -> U+2D18
    0x10BA, // GEORGIAN CAPITAL LETTER CAN -> U+2D1A
    0x10C1, // GEORGIAN CAPITAL LETTER HE -> U+2D21
    0x10C5, // GEORGIAN CAPITAL LETTER HOE -> U+2D25
    0x2132, // TURNED CAPITAL F -> U+214E
    0x2183, // ROMAN NUMERAL REVERSED ONE HUNDRED -> U+2184
    // Default-ignorable code points: disallowed by ICU 72, ignored (dropped) now.
    0x115F,  // HANGUL CHOSEONG FILLER
    0x1160,  // HANGUL JUNGSEONG FILLER
    0x17B4,  // KHMER VOWEL INHERENT AQ
    0x180E,  // MONGOLIAN VOWEL SEPARATOR
    0x206B,  // ACTIVATE SYMMETRIC SWAPPING
    0xFFA0,  // HALFWIDTH HANGUL FILLER
    0x1D175, // MUSICAL SYMBOL BEGIN TIE
    // CJK compatibility ideographs: disallowed by ICU 72, mapped to their canonical form now.
    0x2F868, // CJK COMPATIBILITY IDEOGRAPH-2F868 -> U+36FC
    0x2F874, // CJK COMPATIBILITY IDEOGRAPH-2F874 -> U+5F53
    0x2F91F, // CJK COMPATIBILITY IDEOGRAPH-2F91F -> U+243AB
    0x2F95F, // CJK COMPATIBILITY IDEOGRAPH-2F95F -> U+7AEE
    0x2F9BF, // CJK COMPATIBILITY IDEOGRAPH-2F9BF -> U+45D7
    // Mapped to "ss" by ICU 72, to U+00DF (kept as is) now.
    0x1E9E, // LATIN CAPITAL LETTER SHARP S
    // CJK Extension J: unassigned in ICU 72 (so disallowed), valid now.
    0x32931, // CJK UNIFIED IDEOGRAPH-32931
    0x32B9A, // CJK UNIFIED IDEOGRAPH-32B9A
};

// The gap code points in a (valid UTF-8) input.
std::set<char32_t> icu_gap_points_in(const std::string& input) {
    std::set<char32_t> found;
    for (std::size_t i = 0; i < input.size();) {
        const auto lead = static_cast<unsigned char>(input[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length && i + k < input.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(input[i + k]) & 0x3F);
        if (kIcuDataGap.count(c))
            found.insert(c);
        i += length;
    }
    return found;
}

std::string getter(const Url& url, const std::string& key) {
    if (key == "href")
        return url.href();
    if (key == "origin")
        return url.origin();
    if (key == "protocol")
        return url.protocol();
    if (key == "username")
        return url.username();
    if (key == "password")
        return url.password();
    if (key == "host")
        return url.host_port();
    if (key == "hostname")
        return url.hostname();
    if (key == "port")
        return url.port_text();
    if (key == "pathname")
        return url.pathname();
    if (key == "search")
        return url.search();
    if (key == "hash")
        return url.hash();
    throw std::runtime_error("unknown URL attribute " + key);
}

void set(Url& url, const std::string& key, const std::string& value) {
    if (key == "href")
        url.set_href(value);
    else if (key == "protocol")
        url.set_protocol(value);
    else if (key == "username")
        url.set_username(value);
    else if (key == "password")
        url.set_password(value);
    else if (key == "host")
        url.set_host(value);
    else if (key == "hostname")
        url.set_hostname(value);
    else if (key == "port")
        url.set_port(value);
    else if (key == "pathname")
        url.set_pathname(value);
    else if (key == "search")
        url.set_search(value);
    else if (key == "hash")
        url.set_hash(value);
    else
        throw std::runtime_error("unknown URL attribute " + key);
}

const char* const kComponents[] = {"href",     "protocol", "username", "password", "host",
                                   "hostname", "port",     "pathname", "search",   "hash"};

struct Tally {
    std::vector<std::string> failures;
    std::set<char32_t> icu_gap_points_hit;

    void check(bool passed, const std::string& detail) {
        if (!passed)
            failures.push_back(detail);
    }

    // A domain-to-ASCII case: a failure is excused when the input holds a gap code point.
    void check_host(const std::string& input, bool passed, const std::string& detail) {
        if (!passed) {
            const auto points = icu_gap_points_in(input);
            if (!points.empty()) {
                icu_gap_points_hit.insert(points.begin(), points.end());
                return;
            }
        }
        check(passed, detail);
    }

    void report() const {
        std::ostringstream out;
        for (const auto& f : failures)
            out << f << "\n";
        EXPECT_TRUE(failures.empty()) << failures.size() << " failing cases:\n" << out.str();
    }
};

TEST(UrlConformance, UrlTestData) {
    Tally tally;
    for (const auto& t : load("urltestdata.json")) {
        if (t.is_string())
            continue;
        const std::string input = t["input"];
        std::optional<Url> base;
        if (!t["base"].is_null()) {
            auto b = parse(t["base"].get<std::string>());
            ASSERT_TRUE(b.ok()) << "base of " << input;
            base = *b;
        }
        auto result = parse(input, base ? &*base : nullptr);
        const std::string id = "urltestdata: " + input;
        if (t.value("failure", false)) {
            tally.check(!result.ok(),
                        id + " should fail, got " + (result.ok() ? result->href() : std::string()));
            continue;
        }
        if (!result.ok()) {
            tally.check(false, id + " failed: " + result.error().message);
            continue;
        }
        std::string mismatch;
        for (const char* key : kComponents) {
            const std::string got = getter(*result, key);
            if (got != t[key].get<std::string>())
                mismatch += std::string(" ") + key + "=" + got + " (want " +
                            t[key].get<std::string>() + ")";
        }
        if (t.contains("origin") && result->origin() != t["origin"].get<std::string>())
            mismatch += " origin=" + result->origin();
        tally.check(mismatch.empty(), id + ":" + mismatch);
    }
    tally.report();
}

TEST(UrlConformance, Setters) {
    Tally tally;
    const json data = load("setters_tests.json");
    for (const auto& [attribute, cases] : data.items()) {
        if (attribute == "comment")
            continue;
        for (const auto& t : cases) {
            const std::string href = t["href"];
            const std::string value = t["new_value"];
            const std::string id = "setter " + attribute + ": " + href + " <- " + value;
            auto url = parse(href);
            if (!url.ok()) {
                tally.check(false, id + ": href does not parse");
                continue;
            }
            set(*url, attribute, value);
            std::string mismatch;
            for (const auto& [key, want] : t["expected"].items()) {
                const std::string got = getter(*url, key);
                if (got != want.get<std::string>())
                    mismatch += " " + key + "=" + got + " (want " + want.get<std::string>() + ")";
            }
            tally.check(mismatch.empty(), id + ":" + mismatch);
        }
    }
    tally.report();
}

// Domain to ASCII seen through the host of a special URL and through the host setters.
void check_host_case(Tally& tally, const std::string& file, const std::string& input,
                     const json& output) {
    const std::string id = file + ": " + input;
    auto url = parse("https://" + input + "/x");
    if (output.is_null()) {
        tally.check_host(input, !url.ok(),
                         id + " should fail, got " + (url.ok() ? url->host_port() : ""));
    } else {
        const std::string want = output;
        const bool ok = url.ok() && url->host_port() == want && url->hostname() == want &&
                        url->pathname() == "/x" && url->href() == "https://" + want + "/x";
        tally.check_host(input, ok,
                         id + " gave " +
                             (url.ok() ? url->href() : "failure: " + url.error().message) +
                             " (want " + want + ")");
    }
    for (bool hostname : {false, true}) {
        Url target = *parse("https://x/x");
        if (hostname)
            target.set_hostname(input);
        else
            target.set_host(input);
        const std::string want = output.is_null() ? "x" : output.get<std::string>();
        tally.check_host(input, target.hostname() == want,
                         id + (hostname ? " hostname" : " host") + " setter gave " +
                             target.hostname());
    }
}

Tally toascii_cases() {
    Tally tally;
    for (const auto& t : load("toascii.json")) {
        if (t.is_string())
            continue;
        check_host_case(tally, "toascii", t["input"], t["output"]);
    }
    return tally;
}

Tally idna_test_v2_cases() {
    Tally tally;
    for (const auto& t : load("IdnaTestV2.json")) {
        if (t.is_string())
            continue;
        const std::string input = t["input"];
        // Inputs the URL parser would split before domain processing cannot be tested
        // through a URL.
        if (input.empty() || input.find_first_of(std::string_view("/\\?#:@[]%^|<> \t\n\r\0", 18)) !=
                                 std::string::npos)
            continue;
        check_host_case(tally, "IdnaTestV2", input, t["output"]);
    }
    return tally;
}

TEST(UrlConformance, ToAscii) {
    toascii_cases().report();
}

TEST(UrlConformance, IdnaTestV2) {
    idna_test_v2_cases().report();
}

// A gap code point that no longer causes any failure must come off the list.
TEST(UrlConformance, IcuDataGapIsCurrent) {
    std::set<char32_t> hit = toascii_cases().icu_gap_points_hit;
    hit.merge(idna_test_v2_cases().icu_gap_points_hit);
    for (char32_t c : kIcuDataGap)
        EXPECT_TRUE(hit.count(c)) << "U+" << std::hex << std::uppercase
                                  << static_cast<std::uint32_t>(c)
                                  << " no longer causes a failure; drop it from kIcuDataGap";
}

TEST(UrlConformance, PercentEncoding) {
    Tally tally;
    for (const auto& t : load("percent-encoding.json")) {
        if (t.is_string())
            continue;
        const std::string input = t["input"];
        const std::string want = t["output"]["utf-8"];
        auto url = parse("https://example.com/?" + input + "#" + input);
        const bool ok = url.ok() && url->search() == "?" + want && url->hash() == "#" + want;
        tally.check(ok, "percent-encoding: " + input);
    }
    tally.report();
}

TEST(UrlForm, ParsesPairs) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    const std::vector<std::pair<std::string, Pairs>> cases = {
        {"", {}},
        {"a=b&c=d", {{"a", "b"}, {"c", "d"}}},
        {"&&a=b&&", {{"a", "b"}}},
        {"a", {{"a", ""}}},
        {"=b", {{"", "b"}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"a+b=c+d", {{"a b", "c d"}}},
        {"%2B=%26%3D", {{"+", "&="}}},
        {"%zz=%4", {{"%zz", "%4"}}},
        {"%C3%A9=%E2%82%AC", {{"\xC3\xA9", "\xE2\x82\xAC"}}},
        {"bad=%FF%C3", {{"bad", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},
        {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
    };
    for (const auto& [input, want] : cases)
        EXPECT_EQ(casement::url::parse_form_urlencoded(input), want) << input;
}

TEST(UrlRobustness, ArbitraryBytesNeverCrash) {
    std::mt19937 rng(20240611);
    const std::string alphabet = "/\\?#@:[]%.0123456789xXabf-+ \t\n\x01\x7F\x80\xC3\xA9\xED\xA0"
                                 "\xF0\x9F\x98\x80\xFF\xE2\x80\x8D\xE3\x80\x82";
    Url base = *parse("https://user:pw@example.com:8080/a/b?q#f");
    for (int round = 0; round < 20000; ++round) {
        std::string input;
        const std::size_t length = rng() % 40;
        const bool prefixed = rng() % 2;
        if (prefixed) {
            static const char* const kPrefixes[] = {"http://", "file:", "sc://", "https://[",
                                                    "data:",   "ws:",   "//",    "file:///"};
            input = kPrefixes[rng() % 8];
        }
        for (std::size_t i = 0; i < length; ++i)
            input.push_back(rng() % 3 ? alphabet[rng() % alphabet.size()]
                                      : static_cast<char>(rng() % 256));
        auto result = parse(input, &base);
        if (!result.ok()) {
            EXPECT_FALSE(result.error().message.empty()) << input;
            continue;
        }
        // A parsed URL must reparse to itself.
        auto again = parse(result->href());
        ASSERT_TRUE(again.ok()) << input << " -> " << result->href();
        EXPECT_EQ(again->href(), result->href()) << input;
        Url copy = *result;
        copy.set_host(input);
        copy.set_pathname(input);
        copy.set_search(input);
        copy.set_hash(input);
        copy.set_port(input);
        copy.set_protocol(input);
        copy.set_username(input);
        auto reparsed = parse(copy.href());
        EXPECT_TRUE(reparsed.ok()) << copy.href();
    }
}

TEST(UrlRobustness, InvalidUtf8IsReplaced) {
    auto url = parse("https://example.com/\xFF\xC3?\xED\xA0\x80#\xF0\x9F");
    ASSERT_TRUE(url.ok());
    EXPECT_EQ(url->pathname(), "/%EF%BF%BD%EF%BF%BD");
    EXPECT_EQ(url->search(), "?%EF%BF%BD%EF%BF%BD%EF%BF%BD");
    EXPECT_EQ(url->hash(), "#%EF%BF%BD");
    auto host = parse("https://exa\xFFmple.com/");
    EXPECT_FALSE(host.ok());
}

TEST(UrlErrors, ReasonsAreClear) {
    EXPECT_NE(parse("foo").error().message.find("base"), std::string::npos);
    EXPECT_NE(parse("http://a:99999/").error().message.find("port"), std::string::npos);
    EXPECT_NE(parse("http://[::1/").error().message.find("IPv6"), std::string::npos);
    EXPECT_FALSE(parse("a", "not a url").ok());
    EXPECT_EQ(parse("b/c", "http://h/a/x").value().href(), "http://h/a/b/c");
}

} // namespace
