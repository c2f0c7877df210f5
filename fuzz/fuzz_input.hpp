#pragma once
// Splitting a fuzzer input into fields. Inputs are NUL-separated text so that seeds stay
// readable and the fuzzer can move field boundaries freely.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

namespace ovn::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Fields between NUL bytes; an input without NUL is one field.
inline std::vector<std::string_view> split_fields(std::string_view text) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t nul = text.find('\0', start);
        if (nul == std::string_view::npos) {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, nul - start));
        start = nul + 1;
    }
}

// A field that may be left out: missing from the input, or the single byte 0x01.
inline constexpr char ABSENT_FIELD = '\x01';

inline std::optional<std::string_view> optional_field(const std::vector<std::string_view>& fields,
                                                      std::size_t index) {
    if (index >= fields.size() || fields[index] == std::string_view(&ABSENT_FIELD, 1)) {
        return std::nullopt;
    }
    return fields[index];
}

// Stops the fuzzer with a message when an invariant of the parser fails; libFuzzer keeps the
// input that did it.
[[noreturn]] inline void invariant_failed(std::string_view what, std::string_view detail) {
    std::fprintf(stderr, "invariant failed: %.*s\n  %.*s\n", static_cast<int>(what.size()),
                 what.data(), static_cast<int>(detail.size()), detail.data());
    std::abort();
}

inline void check(bool condition, std::string_view what, std::string_view detail = {}) {
    if (!condition) {
        invariant_failed(what, detail);
    }
}

} // namespace ovn::fuzz
