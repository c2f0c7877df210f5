// URL pattern constructor and matching.
//
// Input: one flag byte, then NUL-separated fields.
//   flag bit 0: ignore case;  flag bit 1: the pattern is given as an Init, not a string.
//   string form: pattern, input [, pattern base [, input base]]
//   Init form:   protocol, username, password, hostname, port, pathname, search, hash,
//                base URL, input [, input base]
// A field that is missing, or the single byte 0x01, is left out. Besides not crashing:
// test() and exec() agree, a URL record matches as its text does, and a pattern's component
// strings, once they compile, settle after one round.

#include "casement/core/url.hpp"
#include "casement/core/urlpattern.hpp"
#include "fuzz/fuzz_input.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace {

namespace up = casement::urlpattern;
using ovn::fuzz::check;
using ovn::fuzz::optional_field;

std::optional<std::string> owned(std::optional<std::string_view> v) {
    return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

std::string describe(const up::UrlPattern& p) {
    return p.protocol() + " | " + p.username() + " | " + p.password() + " | " + p.hostname() +
           " | " + p.port() + " | " + p.pathname() + " | " + p.search() + " | " + p.hash();
}

casement::Result<up::UrlPattern> recompile(const up::UrlPattern& p, const up::Options& options) {
    // An Init's hash loses one leading "#", which the pattern string does not escape.
    const std::string hash = p.hash().starts_with('#') ? "\\" + p.hash() : p.hash();
    const up::Init init{p.protocol(), p.username(), p.password(), p.hostname(), p.port(),
                        p.pathname(), p.search(),   hash,         std::nullopt};
    return up::UrlPattern::create(init, options);
}

void exercise(const up::UrlPattern& pattern, const up::Options& options,
              std::optional<std::string_view> input, std::optional<std::string_view> input_base) {
    // The strings of a pattern need not compile again: canonicalising can empty a fixed text
    // (an opaque path's "#..." is cut off), and the standard's generator then writes two
    // wildcards side by side ("(.*)#(.*)+" gives "**+"). They may also canonicalise once more
    // (an Init's port is compared with the protocol's default before it is canonicalised:
    // "80 " stays, "80" does not). But once they compile, they are settled.
    if (const auto again = recompile(pattern, options)) {
        const auto third = recompile(*again, options);
        check(third.ok(), "recompiled component strings compile again", describe(*again));
        check(describe(*third) == describe(*again), "component strings are stable",
              describe(*again) + "\n  " + describe(*third));
    }

    if (!input) {
        return;
    }
    const bool tested = pattern.test(*input, input_base);
    const bool executed = pattern.exec(*input, input_base).has_value();
    check(tested == executed, "test and exec agree", *input);

    auto parsed =
        input_base ? casement::url::parse(*input, *input_base) : casement::url::parse(*input);
    if (parsed) {
        check(pattern.test(*parsed) == tested, "a URL record matches as its text does",
              parsed->href());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint8_t flags = data[0];
    const auto fields = ovn::fuzz::split_fields(ovn::fuzz::as_text(data + 1, size - 1));
    up::Options options;
    options.ignore_case = (flags & 1) != 0;

    if ((flags & 2) == 0) {
        const auto base = optional_field(fields, 2);
        const auto parsed = up::parse_constructor_string(fields[0], base);
        auto pattern = up::UrlPattern::create(fields[0], base, options);
        if (pattern) {
            check(parsed.ok(), "a pattern that compiles has a parsable constructor string");
            exercise(*pattern, options, optional_field(fields, 1), optional_field(fields, 3));
        }
        return 0;
    }

    up::Init init;
    std::optional<std::string>* members[] = {&init.protocol, &init.username, &init.password,
                                             &init.hostname, &init.port,     &init.pathname,
                                             &init.search,   &init.hash,     &init.base_url};
    for (std::size_t i = 0; i < std::size(members); ++i) {
        *members[i] = owned(optional_field(fields, i));
    }
    auto pattern = up::UrlPattern::create(init, options);
    if (pattern) {
        const auto input = optional_field(fields, 9);
        exercise(*pattern, options, input, optional_field(fields, 10));
        if (input) {
            // The input as an Init takes the same road as the pattern's Init.
            up::Init as_init;
            as_init.pathname = std::string(*input);
            check(pattern->test(as_init) == pattern->exec(as_init).has_value(),
                  "test and exec agree on an Init");
        }
    }
    return 0;
}
