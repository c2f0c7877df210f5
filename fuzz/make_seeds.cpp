// Writes a fuzzer's seed corpus from the web-platform conformance data in tests/data/wpt.
//
//   make_seeds <conformance dir> <url|url_setters|urlpattern|form_urlencoded|semver> <out dir>
//
// Each seed is one file in the fuzzer's input format (see the fuzzer's source).

#include "tests/support/wpt.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Fields of a seed are joined with this single NUL byte, the separator that split_fields in the
// fuzzers cuts on.
const std::string NUL(1, '\0');
// A field made of this one byte is read as left out by optional_field, so a seed can skip a middle
// field and still keep the later fields at their index.
const std::string ABSENT(1, '\x01');

// Each object test becomes "input", or "input\0base" when its base is a string; a null or missing
// base gives the bare input, which the URL fuzzer parses without a base. The set drops duplicates.
std::set<std::string> url_seeds(const fs::path& dir) {
    std::set<std::string> seeds;
    for (const auto& t : ovn::wpt::load(dir / "urltestdata.json")) {
        if (!t.is_object()) {
            continue; // section comments
        }
        std::string seed = t.at("input").get<std::string>();
        if (t.contains("base") && t.at("base").is_string()) {
            seed += NUL + t.at("base").get<std::string>();
        }
        seeds.insert(seed);
    }
    return seeds;
}

// The setter kinds in the fuzzer's selector order.
const std::vector<std::string> SETTERS = {"href",     "protocol", "username", "password", "host",
                                          "hostname", "port",     "pathname", "search",   "hash"};

// Each seed is the setter's index k as one byte, then "href\0new_value". The fuzzer takes the byte
// modulo 10 and every k here is below 10, so "port" (k = 6) gives byte 6 and case 6. Kinds missing
// from the file are skipped.
std::set<std::string> url_setter_seeds(const fs::path& dir) {
    std::set<std::string> seeds;
    const json data = ovn::wpt::load(dir / "setters_tests.json");
    for (std::size_t k = 0; k < SETTERS.size(); ++k) {
        if (!data.contains(SETTERS[k])) {
            continue;
        }
        for (const auto& t : data.at(SETTERS[k])) {
            seeds.insert(std::string(1, static_cast<char>(k)) + t.at("href").get<std::string>() +
                         NUL + t.at("new_value").get<std::string>());
        }
    }
    return seeds;
}

std::set<std::string> urlpattern_seeds(const fs::path& dir) {
    static const char* const INIT_KEYS[] = {"protocol", "username", "password", "hostname", "port",
                                            "pathname", "search",   "hash",     "baseURL"};
    std::set<std::string> seeds;
    for (const auto& t : ovn::wpt::load(dir / "urlpatterntestdata.json")) {
        const json& args = t.at("pattern");
        if (args.empty()) {
            continue;
        }
        // Any object argument with ignoreCase true sets the flag for the whole test.
        bool ignore_case = false;
        for (const auto& a : args) {
            if (a.is_object() && a.value("ignoreCase", false)) {
                ignore_case = true;
            }
        }
        // The first string input, or the first Init input's pathname.
        std::string input = "https://example.com/";
        std::string input_base = ABSENT;
        // Tests without inputs keep the default input and an absent input base, so the fuzzer
        // still runs its matching checks.
        if (t.contains("inputs") && !t.at("inputs").empty()) {
            const json& first = t.at("inputs").at(0);
            if (first.is_string()) {
                input = first.get<std::string>();
                if (t.at("inputs").size() > 1 && t.at("inputs").at(1).is_string()) {
                    input_base = t.at("inputs").at(1).get<std::string>();
                }
            } else if (first.is_object() && first.contains("pathname")) {
                input = first.at("pathname").get<std::string>();
            }
        }

        std::string seed;
        // String form: flag byte 0 or 1 (bit 0 is ignore case, bit 1 clear), then pattern, input,
        // pattern base, input base, in the order the fuzzer reads fields 0 to 3.
        if (args.at(0).is_string()) {
            const std::string base =
                args.size() > 1 && args.at(1).is_string() ? args.at(1).get<std::string>() : ABSENT;
            seed = std::string(1, static_cast<char>(ignore_case ? 1 : 0)) +
                   args.at(0).get<std::string>() + NUL + input + NUL + base + NUL + input_base;
        } else if (args.at(0).is_object()) {
            // Init form: flag byte 2 or 3, then the nine keys in the order the fuzzer fills its
            // Init, so the input lands at field 9 and its base at field 10.
            seed = std::string(1, static_cast<char>(ignore_case ? 3 : 2));
            for (const char* key : INIT_KEYS) {
                const json& init = args.at(0);
                // A key that is missing or not a string is written as ABSENT.
                seed += (init.contains(key) && init.at(key).is_string()
                             ? init.at(key).get<std::string>()
                             : ABSENT) +
                        NUL;
            }
            seed += input + NUL + input_base;
        } else {
            // A first argument that is neither a string nor an object gives no seed.
            continue;
        }
        seeds.insert(seed);
    }
    return seeds;
}

std::set<std::string> form_seeds(const fs::path& dir) {
    // Hand-written queries cover empty names and values, bad percent escapes and multi-byte
    // escapes.
    std::set<std::string> seeds = {"a=b&c=d", "a=b+c%20d",     "=&&=x&y",
                                   "%zz=%4",  "%C3%A9=%FF%FE", "a=%F0%9F%92%A9&a=1"};
    for (const auto& t : ovn::wpt::load(dir / "urltestdata.json")) {
        // The "?" is cut off, and a search of one byte or less (empty or just "?") adds nothing.
        if (t.is_object() && t.contains("search") && t.at("search").get<std::string>().size() > 1) {
            seeds.insert(t.at("search").get<std::string>().substr(1));
        }
    }
    const json setters = ovn::wpt::load(dir / "setters_tests.json");
    // at() throws when the file has no "search" group; main catches that and exits with 1.
    for (const auto& t : setters.at("search")) {
        seeds.insert(t.at("new_value").get<std::string>());
    }
    return seeds;
}

// No conformance file covers versions: the grammar's own examples and its edges.
std::set<std::string> semver_seeds() {
    // Besides valid forms, the list holds the largest unsigned 64-bit number and one past it,
    // leading zeros, missing parts, empty identifiers and a "v" prefix.
    return {"1.2.0",
            "0.0.0",
            "1.0.0-alpha",
            "1.0.0-alpha.1",
            "1.0.0-0.3.7",
            "1.0.0-x.7.z.92",
            "1.0.0-x-y-z.--",
            "1.0.0-alpha+001",
            "1.0.0+20130313144700",
            "1.0.0-beta+exp.sha.5114f85",
            "1.0.0+21AF26D3----117B344092BD",
            "18446744073709551615.18446744073709551615.18446744073709551615",
            "18446744073709551616.0.0",
            "01.2.3",
            "1.2",
            "1.2.3-01",
            "1.2.3-",
            "1.2.3+",
            "1.2.3-a..b",
            "v1.2.3"};
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_seeds <conformance dir> <fuzzer> <out dir>\n");
        return 2;
    }
    const fs::path dir = argv[1];
    const std::string which = argv[2];
    const fs::path out = argv[3];
    try {
        std::set<std::string> seeds;
        if (which == "url") {
            seeds = url_seeds(dir);
        } else if (which == "url_setters") {
            seeds = url_setter_seeds(dir);
        } else if (which == "urlpattern") {
            seeds = urlpattern_seeds(dir);
        } else if (which == "form_urlencoded") {
            seeds = form_seeds(dir);
        } else if (which == "semver") {
            seeds = semver_seeds();
        } else {
            std::fprintf(stderr, "make_seeds: unknown fuzzer %s\n", which.c_str());
            return 2;
        }
        // The output directory is emptied first, so seeds from an earlier run with more entries do
        // not linger.
        fs::remove_all(out);
        fs::create_directories(out);
        std::size_t n = 0;
        for (const auto& seed : seeds) {
            char name[32];
            // The set iterates in sorted order, so the same data gives the same names, seed-00000
            // upward.
            std::snprintf(name, sizeof name, "seed-%05zu", n++);
            // Binary mode writes the NUL and 0x01 bytes as they are.
            std::ofstream(out / name, std::ios::binary) << seed;
        }
        std::printf("%zu seeds for %s\n", n, which.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
