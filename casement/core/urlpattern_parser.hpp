#pragma once
// URL pattern strings: tokenizer, pattern parser and the generators of the regular expression
// and of the normalised pattern string. Strings are code point sequences, as the algorithms
// index by code point. Internal to urlpattern.cpp and its tests.

#include "casement/core/result.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace casement::urlpattern::detail {

enum class TokenType {
    open,
    close,
    regexp,
    name,
    character,
    escaped_char,
    other_modifier,
    asterisk,
    end,
    invalid_char,
};

// A token's value views the tokenized input, which must outlive the tokens.
struct Token {
    TokenType type = TokenType::invalid_char;
    std::size_t index = 0;
    std::u32string_view value;
};

enum class TokenizePolicy { strict, lenient };

Result<std::vector<Token>> tokenize(std::u32string_view input, TokenizePolicy policy);

enum class PartType { fixed_text, regexp, segment_wildcard, full_wildcard };
enum class Modifier { none, optional, zero_or_more, one_or_more };

struct Part {
    PartType type = PartType::fixed_text;
    std::u32string value;
    Modifier modifier = Modifier::none;
    std::u32string name, prefix, suffix;
};

// Delimiter and prefix are empty or one code point.
struct ComponentOptions {
    std::u32string delimiter;
    std::u32string prefix;
    bool ignore_case = false;
};

inline ComponentOptions default_options() {
    return {};
}
inline ComponentOptions hostname_options() {
    return {U".", U"", false};
}
inline ComponentOptions pathname_options() {
    return {U"/", U"/", false};
}

// Canonicalises fixed text of a component (UTF-8 in and out); an Error rejects the pattern.
using EncodingCallback = std::function<Result<std::string>(std::string_view)>;

Result<std::vector<Part>> parse_pattern_string(std::u32string_view input,
                                               const ComponentOptions& options,
                                               const EncodingCallback& encode);

struct RegexAndNames {
    std::u32string regex;
    std::vector<std::u32string> names;
};

RegexAndNames generate_regular_expression(const std::vector<Part>& parts,
                                          const ComponentOptions& options);
std::u32string generate_pattern_string(const std::vector<Part>& parts,
                                       const ComponentOptions& options);

std::u32string escape_pattern_string(std::u32string_view input);
std::u32string escape_regexp_string(std::u32string_view input);

} // namespace casement::urlpattern::detail
