#pragma once
// Regular expressions for URL patterns: component patterns are ECMAScript regular expressions
// with the "v" flag. They are translated to PCRE2 syntax (rejecting what a script engine would
// reject) and run with PCRE2. Internal to urlpattern.cpp and its tests.

#include "casement/core/result.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct pcre2_real_code_8;

namespace casement::urlpattern::detail {

// An ECMAScript "v"-mode pattern translated to PCRE2 (for PCRE2_UTF without PCRE2_UCP).
// Script group N is the PCRE2 group named "gN". Groups named "bK" are bookkeeping: each marks
// where an iteration of a quantified group started, and the callout "K" after the group
// rejects the iteration when it matched nothing, as scripts do.
struct Translation {
    std::string pattern;
    std::size_t capture_count = 0;
    std::size_t bookkeeping_count = 0;
};

Result<Translation> translate_js_regex(std::u32string_view pattern);

// Captures 1..n of a successful match; an absent entry is a group that did not participate.
using Captures = std::vector<std::optional<std::string>>;

class Regex {
public:
    // Compiles an ECMAScript "v"-mode pattern; ignore_case adds the "i" flag.
    static Result<Regex> compile(std::u32string_view pattern, bool ignore_case);

    // RegExpBuiltinExec from index 0; nullopt when there is no match (or the subject is not
    // UTF-8, or the match ran into PCRE2's resource limits).
    std::optional<Captures> exec(std::string_view subject) const;
    bool test(std::string_view subject) const { return exec(subject).has_value(); }

    // The translated PCRE2 pattern, for diagnostics.
    const std::string& source() const { return source_; }

private:
    struct CodeFree {
        void operator()(pcre2_real_code_8* code) const noexcept;
    };
    Regex(std::unique_ptr<pcre2_real_code_8, CodeFree> code, std::string source)
        : code_(std::move(code)), source_(std::move(source)) {}

    std::unique_ptr<pcre2_real_code_8, CodeFree> code_;
    std::string source_;
    std::vector<std::uint32_t> group_numbers_;       // script group N-1 -> PCRE2 group
    std::vector<std::uint32_t> bookkeeping_numbers_; // callout K -> PCRE2 group
};

// Whether c may start (first) or continue an ECMAScript identifier name.
bool is_identifier_code_point(char32_t c, bool first);

// UTF-8 helpers: decoding turns each invalid sequence into U+FFFD.
std::u32string utf8_to_u32(std::string_view bytes);
std::string u32_to_utf8(std::u32string_view text);

} // namespace casement::urlpattern::detail
