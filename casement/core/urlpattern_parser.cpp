// Tokenizer, pattern parser and generators for URL pattern strings.

#include "casement/core/urlpattern_parser.hpp"

#include "casement/core/urlpattern_regex.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace casement::urlpattern::detail {

namespace {

// Full-wildcard regular expression. A written "(.*)" group is turned into a full_wildcard part,
// and generate_pattern_string writes it back either as "*" or as this text in parentheses.
constexpr std::u32string_view kFullWildcard = U".*";

bool is_ascii(char32_t c) {
    return c < 0x80;
}

// Returns the pattern and regex suffix for a modifier. Modifier::none yields an empty string, so
// callers can append the result unconditionally.
std::u32string modifier_string(Modifier m) {
    switch (m) {
    case Modifier::optional:
        return U"?";
    case Modifier::zero_or_more:
        return U"*";
    case Modifier::one_or_more:
        return U"+";
    case Modifier::none:
        break;
    }
    return {};
}

// Splits a code-point string into tokens. index_ marks where the current token starts and next_
// marks the position just after the code point held in cp_. Each add moves index_ to the given
// next position, so the loop in run always resumes at the first code point not yet covered by a
// token.
class Tokenizer {
public:
    Tokenizer(std::u32string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

    Result<std::vector<Token>> run() {
        tokens_.reserve(input_.size() + 1); // at most one token per code point, and the end
        while (index_ < input_.size()) {
            seek_and_get_next(index_);
            if (cp_ == U'*') {
                add_default(TokenType::asterisk);
                continue;
            }
            if (cp_ == U'+' || cp_ == U'?') {
                add_default(TokenType::other_modifier);
                continue;
            }
            // A backslash yields an escaped_char token whose value is only the escaped code point,
            // while its recorded index is the backslash's. A trailing backslash has nothing to
            // escape and goes to tokenizing_error.
            if (cp_ == U'\\') {
                if (index_ == input_.size() - 1) {
                    if (!tokenizing_error(next_, index_))
                        return Error{error_};
                    continue;
                }
                // escaped_index is the position of the code point after the backslash, so the
                // token value starts there rather than at the backslash.
                const std::size_t escaped_index = next_;
                get_next();
                add_default_length(TokenType::escaped_char, next_, escaped_index);
                continue;
            }
            if (cp_ == U'{') {
                add_default(TokenType::open);
                continue;
            }
            if (cp_ == U'}') {
                add_default(TokenType::close);
                continue;
            }
            if (cp_ == U':') {
                if (!name())
                    return Error{error_};
                continue;
            }
            if (cp_ == U'(') {
                if (!regexp())
                    return Error{error_};
                continue;
            }
            add_default(TokenType::character);
        }
        // The end token has an empty value and sits at the input's size, so the parser always sees
        // a final end token, even for empty input.
        add_default_length(TokenType::end, index_, index_);
        return std::move(tokens_);
    }

private:
    void get_next() {
        cp_ = input_[next_];
        ++next_;
    }
    void seek_and_get_next(std::size_t index) {
        next_ = index;
        get_next();
    }

    void add(TokenType type, std::size_t next_position, std::size_t value_position,
             std::size_t value_length) {
        tokens_.push_back(Token{type, index_, input_.substr(value_position, value_length)});
        index_ = next_position;
    }
    void add_default_length(TokenType type, std::size_t next_position, std::size_t value_position) {
        add(type, next_position, value_position, next_position - value_position);
    }
    void add_default(TokenType type) { add_default_length(type, next_, index_); }

    // Strict tokenizing fails; lenient tokenizing keeps the text as an invalid-char token.
    bool tokenizing_error(std::size_t next_position, std::size_t value_position) {
        if (policy_ == TokenizePolicy::strict) {
            error_ = "invalid pattern at offset " + std::to_string(value_position);
            return false;
        }
        add_default_length(TokenType::invalid_char, next_position, value_position);
        return true;
    }

    // Reads identifier code points after ':', checking the first with the start rule. The token
    // value holds the name without the colon: ":id/" gives name "id", and the next token starts at
    // '/'. A colon with no identifier after it is a tokenizing error.
    bool name() {
        std::size_t position = next_;
        const std::size_t start = position;
        while (position < input_.size()) {
            seek_and_get_next(position);
            if (!is_identifier_code_point(cp_, position == start))
                break;
            position = next_;
        }
        if (position <= start)
            return tokenizing_error(start, index_);
        add_default_length(TokenType::name, position, start);
        return true;
    }

    // Scans a parenthesised regular expression while tracking nesting depth. Only ASCII code
    // points are allowed, the body may not start with '?', and an escape must be followed by an
    // ASCII code point. Each nested '(' must be directly followed by '?', so only non-capturing
    // groups may appear inside.
    bool regexp() {
        std::size_t depth = 1;
        std::size_t position = next_;
        const std::size_t start = position;
        bool error = false;
        while (position < input_.size()) {
            seek_and_get_next(position);
            if (!is_ascii(cp_) || (position == start && cp_ == U'?')) {
                error = true;
                break;
            }
            if (cp_ == U'\\') {
                if (position == input_.size() - 1) {
                    error = true;
                    break;
                }
                get_next();
                if (!is_ascii(cp_)) {
                    error = true;
                    break;
                }
                position = next_;
                continue;
            }
            if (cp_ == U')') {
                --depth;
                if (depth == 0) {
                    position = next_;
                    break;
                }
            } else if (cp_ == U'(') {
                ++depth;
                if (position == input_.size() - 1) {
                    error = true;
                    break;
                }
                // Peeks at the code point after a nested '(' and then restores next_. The '?' is
                // read again on the next pass as an ordinary character.
                const std::size_t temporary = next_;
                get_next();
                if (cp_ != U'?') {
                    error = true;
                    break;
                }
                next_ = temporary;
            }
            position = next_;
        }
        if (error)
            return tokenizing_error(start, index_);
        // Input that ends before the matching ')' leaves depth above zero.
        if (depth != 0)
            return tokenizing_error(start, index_);
        // position is just past the closing ')', so the value excludes both parentheses. For
        // "(\d+)" at offset 0, start is 1 and position is 5, so the length is 5-1-1 = 3, giving
        // "\d+". An empty "()" has length 0 and is an error.
        const std::size_t length = position - start - 1;
        if (length == 0)
            return tokenizing_error(start, index_);
        add(TokenType::regexp, position, start, length);
        return true;
    }

    std::u32string_view input_;
    TokenizePolicy policy_;
    std::vector<Token> tokens_;
    std::size_t index_ = 0;
    std::size_t next_ = 0;
    char32_t cp_ = 0;
    std::string error_;
};

// Matches one or more code points other than the delimiter, lazily. With delimiter "/" this gives
// "[^\/]+?", because escape_regexp_string escapes the slash.
std::u32string segment_wildcard_regexp(const ComponentOptions& options) {
    return U"[^" + escape_regexp_string(options.delimiter) + U"]+?";
}

// Turns strict tokens into parts. Literal text collects in pending_ and becomes one encoded
// fixed_text part just before the next group or at the end. Adjacent characters and escapes
// therefore merge into a single part.
class PatternParser {
public:
    PatternParser(std::vector<Token> tokens, const ComponentOptions& options,
                  const EncodingCallback& encode)
        : tokens_(std::move(tokens)), options_(options), encode_(encode) {}

    Result<std::vector<Part>> run() {
        while (index_ < tokens_.size()) {
            // A character directly before a name, regexp or '*' becomes that group's prefix only
            // when it equals options_.prefix. With prefix "/", "/:id" gives a part with prefix
            // "/", while "a:id" adds "a" to the pending text.
            const Token* char_token = try_consume(TokenType::character);
            const Token* name_token = try_consume(TokenType::name);
            const Token* regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
            if (name_token || regexp_or_wildcard) {
                std::u32string prefix(char_token ? char_token->value : U"");
                if (!prefix.empty() && prefix != options_.prefix) {
                    pending_ += prefix;
                    prefix.clear();
                }
                if (!maybe_add_pending())
                    return Error{error_};
                const Token* modifier = try_consume_modifier();
                if (!add_part(prefix, name_token, regexp_or_wildcard, U"", modifier))
                    return Error{error_};
                continue;
            }
            // If no group followed, the character consumed above is still literal text.
            const Token* fixed = char_token;
            if (!fixed)
                fixed = try_consume(TokenType::escaped_char);
            if (fixed) {
                pending_ += fixed->value;
                continue;
            }
            // Handles a braced group: literal text, an optional name, an optional regexp or '*',
            // more literal text, then a required '}'. A modifier after the brace applies to the
            // whole group.
            if (try_consume(TokenType::open)) {
                std::u32string prefix = consume_text();
                name_token = try_consume(TokenType::name);
                regexp_or_wildcard = try_consume_regexp_or_wildcard(name_token);
                std::u32string suffix = consume_text();
                if (!try_consume(TokenType::close))
                    return Error{"expected '}' in pattern"};
                const Token* modifier = try_consume_modifier();
                if (!add_part(prefix, name_token, regexp_or_wildcard, suffix, modifier))
                    return Error{error_};
                continue;
            }
            // Any other token, such as a stray '}' or a modifier with nothing before it, is
            // accepted only if it is the end token. Pending text is flushed first so trailing
            // literal text is kept.
            if (!maybe_add_pending())
                return Error{error_};
            if (!try_consume(TokenType::end))
                return Error{"unexpected character in pattern"};
        }
        return std::move(parts_);
    }

private:
    const Token* try_consume(TokenType type) {
        if (index_ >= tokens_.size() || tokens_[index_].type != type)
            return nullptr;
        return &tokens_[index_++];
    }
    const Token* try_consume_modifier() {
        if (const Token* t = try_consume(TokenType::other_modifier))
            return t;
        return try_consume(TokenType::asterisk);
    }
    // '*' counts as a wildcard only when there is no name. After a name it is left for
    // try_consume_modifier, so ":id*" is a segment wildcard with the zero_or_more modifier.
    const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
        const Token* t = try_consume(TokenType::regexp);
        if (!name_token && !t)
            t = try_consume(TokenType::asterisk);
        return t;
    }
    std::u32string consume_text() {
        std::u32string result;
        while (true) {
            const Token* t = try_consume(TokenType::character);
            if (!t)
                t = try_consume(TokenType::escaped_char);
            if (!t)
                return result;
            result += t->value;
        }
    }

    // Empty text passes through without calling the callback. Other text is converted to UTF-8 for
    // the callback and back again. A callback error is stored in error_ and reported by run.
    std::optional<std::u32string> encode(const std::u32string& value) {
        if (value.empty())
            return value;
        auto encoded = encode_(u32_to_utf8(value));
        if (!encoded) {
            error_ = encoded.error().message;
            return std::nullopt;
        }
        return utf8_to_u32(*encoded);
    }

    // pending_ is cleared before the result is checked, so a failed encoding leaves no text
    // behind.
    bool maybe_add_pending() {
        if (pending_.empty())
            return true;
        auto encoded = encode(pending_);
        pending_.clear();
        if (!encoded)
            return false;
        parts_.push_back(
            Part{PartType::fixed_text, std::move(*encoded), Modifier::none, {}, {}, {}});
        return true;
    }

    bool add_part(const std::u32string& prefix, const Token* name_token,
                  const Token* regexp_or_wildcard, const std::u32string& suffix,
                  const Token* modifier_token) {
        Modifier modifier = Modifier::none;
        if (modifier_token) {
            if (modifier_token->value == U"?")
                modifier = Modifier::optional;
            else if (modifier_token->value == U"*")
                modifier = Modifier::zero_or_more;
            else if (modifier_token->value == U"+")
                modifier = Modifier::one_or_more;
        }
        // A braced group with only text and no modifier, such as "{abc}", just adds its text to
        // pending. Here consume_text took all the text as prefix, so suffix is always empty.
        if (!name_token && !regexp_or_wildcard && modifier == Modifier::none) {
            pending_ += prefix;
            return true;
        }
        if (!maybe_add_pending())
            return false;
        // "{abc}?" becomes a fixed_text part carrying the modifier, while "{}" with a modifier
        // adds nothing.
        if (!name_token && !regexp_or_wildcard) {
            if (prefix.empty())
                return true;
            auto encoded = encode(prefix);
            if (!encoded)
                return false;
            parts_.push_back(Part{PartType::fixed_text, std::move(*encoded), modifier, {}, {}, {}});
            return true;
        }
        // A written-out regular expression that equals a wildcard's is that wildcard.
        std::u32string regexp_value;
        // No regexp token means a named segment wildcard such as ":id".
        PartType type = PartType::regexp;
        if (!regexp_or_wildcard) {
            type = PartType::segment_wildcard;
        } else if (regexp_or_wildcard->type == TokenType::asterisk) {
            type = PartType::full_wildcard;
        } else if (regexp_or_wildcard->value == segment_wildcard_regexp(options_)) {
            type = PartType::segment_wildcard;
        } else if (regexp_or_wildcard->value == kFullWildcard) {
            type = PartType::full_wildcard;
        } else {
            regexp_value = regexp_or_wildcard->value;
        }
        // Unnamed groups are named "0", "1", and so on, in order. The counter advances only for
        // unnamed groups, and generate_pattern_string uses the leading digit to tell these from
        // written names.
        std::u32string name;
        if (name_token) {
            name = name_token->value;
        } else {
            for (char c : std::to_string(next_numeric_name_++))
                name += static_cast<char32_t>(c);
        }
        // Names are compared against all earlier parts. fixed_text parts have empty names, and no
        // group name is ever empty, so those parts never collide.
        if (std::any_of(parts_.begin(), parts_.end(),
                        [&](const Part& p) { return p.name == name; })) {
            error_ = "duplicate group name in pattern";
            return false;
        }
        auto encoded_prefix = encode(prefix);
        if (!encoded_prefix)
            return false;
        auto encoded_suffix = encode(suffix);
        if (!encoded_suffix)
            return false;
        parts_.push_back(Part{type, std::move(regexp_value), modifier, std::move(name),
                              std::move(*encoded_prefix), std::move(*encoded_suffix)});
        return true;
    }

    std::vector<Token> tokens_;
    // options_ and encode_ are references, so the parser must not outlive the objects passed to
    // its constructor.
    const ComponentOptions& options_;
    const EncodingCallback& encode_;
    std::vector<Part> parts_;
    std::u32string pending_;
    std::size_t index_ = 0;
    std::size_t next_numeric_name_ = 0;
    std::string error_;
};

// Used to tell auto-numbered group names from written ones.
bool is_ascii_digit(char32_t c) {
    return c >= U'0' && c <= U'9';
}

} // namespace

Result<std::vector<Token>> tokenize(std::u32string_view input, TokenizePolicy policy) {
    return Tokenizer(input, policy).run();
}

// Pattern strings are always tokenized strictly, so an invalid character fails the parse instead
// of becoming an invalid_char token.
Result<std::vector<Part>> parse_pattern_string(std::u32string_view input,
                                               const ComponentOptions& options,
                                               const EncodingCallback& encode) {
    auto tokens = tokenize(input, TokenizePolicy::strict);
    if (!tokens)
        return tokens.error();
    return PatternParser(std::move(*tokens), options, encode).run();
}

// Backslash-escapes regex syntax characters, including '/', so fixed text and prefixes match
// literally.
std::u32string escape_regexp_string(std::u32string_view input) {
    static constexpr std::u32string_view kSpecial = U".+*?^${}()[]|/\\";
    std::u32string result;
    for (char32_t c : input) {
        if (kSpecial.find(c) != std::u32string_view::npos)
            result += U'\\';
        result += c;
    }
    return result;
}

// Escapes pattern-syntax characters so that a generated pattern string re-parses to the same
// literal text.
std::u32string escape_pattern_string(std::u32string_view input) {
    static constexpr std::u32string_view kSpecial = U"+*?:{}()\\";
    std::u32string result;
    for (char32_t c : input) {
        if (kSpecial.find(c) != std::u32string_view::npos)
            result += U'\\';
        result += c;
    }
    return result;
}

// Builds a regex anchored with "^" and "$". Each non-fixed part adds exactly one capturing group
// and pushes its name to out.names in the same order, so the n-th capture group corresponds to the
// n-th name.
RegexAndNames generate_regular_expression(const std::vector<Part>& parts,
                                          const ComponentOptions& options) {
    RegexAndNames out;
    std::u32string& result = out.regex;
    result = U"^";
    for (const Part& part : parts) {
        if (part.type == PartType::fixed_text) {
            // Fixed text with a modifier is wrapped in a non-capturing group so the modifier
            // covers all of it: "{abc}?" gives "(?:abc)?".
            if (part.modifier == Modifier::none)
                result += escape_regexp_string(part.value);
            else
                result += U"(?:" + escape_regexp_string(part.value) + U")" +
                          modifier_string(part.modifier);
            continue;
        }
        out.names.push_back(part.name);
        std::u32string value = part.value;
        if (part.type == PartType::segment_wildcard)
            value = segment_wildcard_regexp(options);
        else if (part.type == PartType::full_wildcard)
            value = kFullWildcard;
        const std::u32string modifier = modifier_string(part.modifier);
        if (part.prefix.empty() && part.suffix.empty()) {
            // Without a prefix or suffix, "+" and "*" go inside the capture so all repeated text
            // lands in one group. With delimiter "/", ":id+" gives "((?:[^\/]+?)+)".
            if (part.modifier == Modifier::none || part.modifier == Modifier::optional)
                result += U"(" + value + U")" + modifier;
            else
                result += U"((?:" + value + U")" + modifier + U")";
            continue;
        }
        const std::u32string prefix = escape_regexp_string(part.prefix);
        const std::u32string suffix = escape_regexp_string(part.suffix);
        // With a prefix, "/:id?" gives "(?:\/([^\/]+?))?", so the slash is dropped along with the
        // value when the group is absent.
        if (part.modifier == Modifier::none || part.modifier == Modifier::optional) {
            result += U"(?:" + prefix + U"(" + value + U")" + suffix + U")" + modifier;
            continue;
        }
        // Repeating groups capture every repetition in one group, with suffix and prefix between
        // items. "/:id+" gives "(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))", so "/a/b" captures "a/b".
        // zero_or_more then makes the whole expression optional.
        result += U"(?:" + prefix + U"((?:" + value + U")(?:" + suffix + prefix + U"(?:" + value +
                  U"))*)" + suffix + U")";
        if (part.modifier == Modifier::zero_or_more)
            result += U"?";
    }
    result += U"$";
    return out;
}

// Rebuilds a pattern string from parts, adding braces and escapes only where the parser would
// otherwise read the text differently.
std::u32string generate_pattern_string(const std::vector<Part>& parts,
                                       const ComponentOptions& options) {
    std::u32string result;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Part& part = parts[i];
        const Part* previous = i > 0 ? &parts[i - 1] : nullptr;
        const Part* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
        if (part.type == PartType::fixed_text) {
            if (part.modifier == Modifier::none) {
                result += escape_pattern_string(part.value);
                continue;
            }
            result +=
                U"{" + escape_pattern_string(part.value) + U"}" + modifier_string(part.modifier);
            continue;
        }
        // Names beginning with a digit were assigned automatically and are not written out.
        const bool custom_name = !part.name.empty() && !is_ascii_digit(part.name.front());
        // Braces are needed for any suffix, or for a prefix other than options.prefix, because the
        // parser takes only options.prefix as an implicit prefix.
        bool needs_grouping =
            !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
        // A named segment wildcard directly before text starting with an identifier code point
        // would absorb that text into its name: ":id" followed by "x" reads as ":idx". Before an
        // unnamed group, that group's regexp or '*' would attach to this name. Braces separate
        // them in both cases.
        if (!needs_grouping && custom_name && part.type == PartType::segment_wildcard &&
            part.modifier == Modifier::none && next && next->prefix.empty() &&
            next->suffix.empty()) {
            if (next->type == PartType::fixed_text)
                needs_grouping =
                    !next->value.empty() && is_identifier_code_point(next->value.front(), false);
            else
                needs_grouping = !next->name.empty() && is_ascii_digit(next->name.front());
        }
        // When the previous fixed text ends with the prefix character, writing "/:id" would turn
        // that slash into this part's prefix. Braces, as in "/{:id}", keep the slash in the fixed
        // text.
        if (!needs_grouping && part.prefix.empty() && previous &&
            previous->type == PartType::fixed_text && !previous->value.empty() &&
            !options.prefix.empty() && previous->value.back() == options.prefix.front())
            needs_grouping = true;
        if (needs_grouping)
            result += U"{";
        result += escape_pattern_string(part.prefix);
        if (custom_name)
            result += U":" + part.name;
        if (part.type == PartType::regexp) {
            result += U"(" + part.value + U")";
        } else if (part.type == PartType::segment_wildcard && !custom_name) {
            result += U"(" + segment_wildcard_regexp(options) + U")";
        } else if (part.type == PartType::full_wildcard) {
            // "*" is written only where it cannot be read as a modifier of the part before it.
            // After an unbraced group with no modifier, "(.*)" is written instead.
            if (!custom_name &&
                (!previous || previous->type == PartType::fixed_text ||
                 previous->modifier != Modifier::none || needs_grouping || !part.prefix.empty()))
                result += U"*";
            else
                result += U"(" + std::u32string(kFullWildcard) + U")";
        }
        // A backslash stops a suffix that starts with an identifier code point from merging into
        // the name: the output is "{:id\x}" rather than "{:idx}".
        if (part.type == PartType::segment_wildcard && custom_name && !part.suffix.empty() &&
            is_identifier_code_point(part.suffix.front(), false))
            result += U"\\";
        result += escape_pattern_string(part.suffix);
        if (needs_grouping)
            result += U"}";
        // The modifier follows the closing brace so it applies to the whole group.
        result += modifier_string(part.modifier);
    }
    return result;
}

} // namespace casement::urlpattern::detail
