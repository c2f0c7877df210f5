#pragma once
// Reads the web-platform conformance data (JSON files in tests/data/wpt) for the unit tests,
// the fuzzers' seed corpora and the benchmarks.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace ovn::wpt {

// Lone surrogate escapes are valid in the data but not for the JSON reader; a page's string
// reaches our code with them replaced by U+FFFD, so they are replaced in the text first.
// Surrogate pairs and every other escape are kept as they are.
inline std::string replace_lone_surrogates(const std::string& text) {
    const auto hex4 = [&](std::size_t at) -> long {
        if (at + 4 > text.size()) {
            return -1;
        }
        long v = 0;
        for (std::size_t i = at; i < at + 4; ++i) {
            const char c = static_cast<char>(text[i] | 0x20);
            v *= 16;
            if (text[i] >= '0' && text[i] <= '9') {
                v += text[i] - '0';
            } else if (c >= 'a' && c <= 'f') {
                v += c - 'a' + 10;
            } else {
                return -1;
            }
        }
        return v;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        if (text[i + 1] != 'u') {
            out += text.substr(i, 2);
            ++i;
            continue;
        }
        const long v = hex4(i + 2);
        if (v >= 0xD800 && v <= 0xDBFF && i + 11 < text.size() && text[i + 6] == '\\' &&
            text[i + 7] == 'u') {
            const long low = hex4(i + 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                out += text.substr(i, 12);
                i += 11;
                continue;
            }
        }
        out += (v >= 0xD800 && v <= 0xDFFF) ? std::string("\\uFFFD") : text.substr(i, 6);
        i += 5;
    }
    return out;
}

// The parsed data file; throws std::runtime_error when it cannot be read.
inline nlohmann::json load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(replace_lone_surrogates(text.str()));
}

} // namespace ovn::wpt
