// URL patterns: constructor strings, URLPatternInit processing, component compilation and
// matching. Fixed text is canonicalised with the URL parser on throw-away URLs, the same way
// URLs themselves are, so patterns and inputs compare in one form.

#include "casement/core/urlpattern.hpp"

#include "casement/core/urlpattern_parser.hpp"
#include "casement/core/urlpattern_regex.hpp"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace casement::urlpattern {

using detail::ComponentOptions;
using detail::EncodingCallback;
using detail::u32_to_utf8;
using detail::utf8_to_u32;

namespace {

// The six special schemes; a pattern whose protocol component can match one of them gets an
// authority without "//" and hierarchical pathname rules.
constexpr std::array<std::string_view, 6> kSpecialSchemes{"ftp",   "file", "http",
                                                          "https", "ws",   "wss"};

bool is_special_scheme(std::string_view s) {
    for (auto scheme : kSpecialSchemes)
        if (s == scheme)
            return true;
    return false;
}

Error type_error(std::string message) {
    return Error{std::move(message)};
}

// --- canonicalisation callbacks ---------------------------------------------------------------

// Throw-away URLs for the setters. A non-special one stands in for the standard's empty-scheme
// URL record where the scheme must not matter.
constexpr std::string_view kNonSpecialDummy = "x-casement-dummy://dummy.test/";
// Used by the username and password canonicalisers so that those values get a special URL's
// encoding.
constexpr std::string_view kSpecialDummy = "https://dummy.test/";

// Canonicalising runs for every fixed text of every pattern, so the dummies are parsed once
// (immutable after that) and each use works on its own copy.
Result<url::Url> dummy_url(std::string_view href) {
    // Built once on the first call (the language makes this initialisation thread-safe); the map
    // is never changed afterwards.
    static const std::map<std::string_view, Result<url::Url>> parsed = [] {
        std::map<std::string_view, Result<url::Url>> dummies;
        for (std::string_view d :
             {kNonSpecialDummy, kSpecialDummy, std::string_view("https://dummy-a.test/"),
              std::string_view("https://dummy-b.test/"),
              std::string_view("x-casement-dummy://dummy.test:1/"),
              std::string_view("x-casement-dummy://dummy.test:2/")})
            dummies.emplace(d, url::parse(d));
        return dummies;
    }();
    const auto found = parsed.find(href);
    // auto makes a copy, so setters used by callers never touch the shared parse. An href missing
    // from the table is parsed afresh on every call.
    auto u = found != parsed.end() ? found->second : url::parse(href);
    if (!u)
        return type_error("internal error: dummy URL did not parse");
    return u;
}

// A scheme's own characters (ASCII letter, then letters, digits, "+", "-", ".") make a URL
// "value://dummy.test" whose scheme is the value lower-cased; anything else goes through the
// parser, which also trims, drops tabs and newlines, or stops at a ":".
bool is_plain_scheme(std::string_view value) {
    const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (value.empty() || !alpha(value.front()))
        return false;
    for (char c : value)
        if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return false;
    return true;
}

// Empty stays empty rather than becoming an error. A plain scheme such as "HTTPS" is just
// lower-cased to "https"; a value like " http" goes through the parser, which trims the space.
Result<std::string> canonicalize_protocol(std::string_view value) {
    if (value.empty())
        return std::string();
    if (is_plain_scheme(value)) {
        std::string scheme(value);
        for (char& c : scheme)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 0x20);
        return scheme;
    }
    // The parser stops the scheme at the first ":", so "http:x" yields "http".
    auto parsed = url::parse(std::string(value) + "://dummy.test");
    if (!parsed)
        return type_error("invalid protocol '" + std::string(value) + "'");
    return parsed->scheme();
}

// Username and password are set on a special URL and read back, which yields the text with that
// URL's percent-encoding applied.
Result<std::string> canonicalize_username(std::string_view value) {
    if (value.empty())
        return std::string();
    auto u = dummy_url(kSpecialDummy);
    if (!u)
        return u.error();
    u->set_username(value);
    return u->username();
}

Result<std::string> canonicalize_password(std::string_view value) {
    if (value.empty())
        return std::string();
    auto u = dummy_url(kSpecialDummy);
    if (!u)
        return u.error();
    u->set_password(value);
    return u->password();
}

// Hosts are parsed as for special URLs (domain rules, IDNA). The setter leaves the URL as it
// was on failure, so two dummies with different hosts tell failure from a value that happens
// to canonicalise to the dummy's own host.
Result<std::string> canonicalize_hostname(std::string_view value) {
    if (value.empty())
        return std::string();
    // The second dummy is only needed when the first one's host did not change.
    auto first = dummy_url("https://dummy-a.test/");
    if (!first)
        return type_error("internal error: dummy URL did not parse");
    first->set_hostname(value);
    // If the host changed, the setter accepted the value and the second parse is not needed.
    // Example: "Example.COM" replaces dummy-a.test with example.com.
    if (first->host() != std::optional<std::string>("dummy-a.test"))
        return first->host().value_or("");
    auto second = dummy_url("https://dummy-b.test/");
    if (!second)
        return type_error("internal error: dummy URL did not parse");
    second->set_hostname(value);
    // Only a value that left both dummies unchanged was rejected; "dummy-a.test" itself passes
    // here because it does change the second dummy.
    if (second->host() == std::optional<std::string>("dummy-b.test"))
        return type_error("invalid hostname '" + std::string(value) + "'");
    return second->host().value_or("");
}

// Bracketed hostnames are only checked for hex digits, brackets and colons and then lower-cased;
// they are not parsed, so "[0:0::1]" is not shortened.
Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
    std::string result;
    for (char c : value) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '[' && c != ']' && c != ':')
            return type_error("invalid IPv6 hostname '" + std::string(value) + "'");
        result += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c;
    }
    return result;
}

// The port setter ignores input it cannot use, so two dummies with different ports tell
// "rejected" apart from "canonicalised to the same port".
Result<std::string> canonicalize_port(std::string_view value,
                                      std::optional<std::string_view> protocol = std::nullopt) {
    if (value.empty())
        return std::string();
    // Without a usable protocol the port goes on a non-special URL, where no scheme's default port
    // is dropped; "file" is passed over too, since a file URL cannot have a port.
    std::string scheme = "x-casement-dummy";
    if (protocol && !protocol->empty() && *protocol != "file")
        scheme = std::string(*protocol);
    // A protocol that does not form a parsable URL falls back to the non-special dummies.
    auto first = url::parse(scheme + "://dummy.test:1/");
    auto second = url::parse(scheme + "://dummy.test:2/");
    if (!first || !second) {
        first = dummy_url("x-casement-dummy://dummy.test:1/");
        second = dummy_url("x-casement-dummy://dummy.test:2/");
        if (!first || !second)
            return type_error("internal error: dummy URL did not parse");
    }
    first->set_port(value);
    second->set_port(value);
    // A port the setter ignored leaves the dummies at 1 and 2. An accepted one changes at least
    // one of them: "1" keeps the first, so the second's text is returned, and "2" the reverse. A
    // scheme's default port, such as "443" on https, leaves the port absent on both.
    const bool first_kept = first->port() == std::optional<std::uint16_t>(1);
    const bool second_kept = second->port() == std::optional<std::uint16_t>(2);
    if (first_kept && second_kept)
        return type_error("invalid port '" + std::string(value) + "'");
    return second_kept ? first->port_text() : second->port_text();
}

Result<std::string> canonicalize_pathname(std::string_view value) {
    if (value.empty())
        return std::string();
    // A relative value gets a temporary "/-" so the setter treats it as part of a segment: "/-.."
    // keeps the "..", where "/.." would collapse to "/". Example: "foo" is set as "/-foo" and
    // returned as "foo".
    const bool leading_slash = value.front() == '/';
    std::string modified = leading_slash ? "" : "/-";
    modified += value;
    auto u = dummy_url(kNonSpecialDummy);
    if (!u)
        return u.error();
    u->set_pathname(modified);
    std::string result = u->pathname();
    if (!leading_slash)
        result = result.size() >= 2 ? result.substr(2) : std::string();
    return result;
}

// Opaque paths have no setter; parsing "scheme:" + value gives the opaque path state. The
// guard characters keep the whole-input trimming of C0 controls and spaces (and a leading
// "/", which would start a hierarchical path) away from the value.
Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
    if (value.empty())
        return std::string();
    std::string input = "x-casement-dummy:a";
    input += value;
    input += 'a';
    auto u = url::parse(input);
    if (!u || !u->has_opaque_path())
        return type_error("invalid pathname '" + std::string(value) + "'");
    std::string path = u->path();
    // A "?" or "#" in the value ends the path there, so the closing "a" goes into the query or
    // fragment and must not be popped. Example "x?y": "x-casement-dummy:ax?ya" has path "ax",
    // returned as "x".
    bool guard_in_path = true;
    for (char c : value)
        if (c == '?' || c == '#')
            guard_in_path = false;
    // The opening guard must come back as the first character of the path; anything else means the
    // value was not read as an opaque path.
    if (path.empty() || path.front() != 'a')
        return type_error("invalid pathname '" + std::string(value) + "'");
    path.erase(0, 1);
    if (guard_in_path && !path.empty() && path.back() == 'a')
        path.pop_back();
    return path;
}

// The setter strips one leading "?", which is the one added here, so a value that itself starts
// with "?" keeps it.
Result<std::string> canonicalize_search(std::string_view value) {
    if (value.empty())
        return std::string();
    auto u = dummy_url(kNonSpecialDummy);
    if (!u)
        return u.error();
    u->set_search("?" + std::string(value));
    return u->query().value_or("");
}

// As with search, the added "#" is the one the setter strips, so a leading "#" in the value is
// kept.
Result<std::string> canonicalize_hash(std::string_view value) {
    if (value.empty())
        return std::string();
    auto u = dummy_url(kNonSpecialDummy);
    if (!u)
        return u.error();
    u->set_hash("#" + std::string(value));
    return u->fragment().value_or("");
}

// --- components ---------------------------------------------------------------------------------

// Most components are plain text, or text around one "*". Those are matched without a regular
// expression, exactly as theirs would match: "*" is ".*", which takes valid UTF-8 without line
// terminators. Compiling (and JIT-compiling) the regular expressions is most of what building a
// pattern costs. Case-insensitive components always use their regular expression.
struct Shortcut {
    // False means the component is plain fixed text matched by equality.
    bool wildcard = false;
    std::string prefix; // the whole text when there is no wildcard
    std::string suffix;

    // Without a wildcard the input must equal prefix and there are no captures. With one, the
    // input must start with prefix and end with suffix, and the middle becomes the single capture:
    // prefix "/a/" and suffix ".js" on "/a/b.js" capture "b".
    std::optional<detail::Captures> exec(std::string_view input) const {
        if (!wildcard)
            return input == prefix ? std::optional<detail::Captures>(detail::Captures{})
                                   : std::nullopt;
        // The length check stops prefix and suffix from sharing characters: prefix "ab" and suffix
        // "b" against "ab" fails, as ".*" cannot take a negative span.
        if (input.size() < prefix.size() + suffix.size() || !input.starts_with(prefix) ||
            !input.ends_with(suffix) || !wildcard_takes(input))
            return std::nullopt;
        return detail::Captures{
            std::string(input.substr(prefix.size(), input.size() - prefix.size() - suffix.size()))};
    }

    // Valid UTF-8 with none of "\n", "\r", U+2028, U+2029 (checked over the whole input: the
    // regular expression refuses a subject that is not UTF-8 at all).
    static bool wildcard_takes(std::string_view s) {
        // cont() is false past the end, so a truncated multi-byte sequence is refused.
        const auto cont = [&](std::size_t i) {
            return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
        };
        for (std::size_t i = 0; i < s.size();) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (c < 0x80) {
                if (c == '\n' || c == '\r')
                    return false;
                ++i;
            } else if (c >= 0xC2 && c <= 0xDF && cont(i + 1)) {
                i += 2;
            } else if (c >= 0xE0 && c <= 0xEF && cont(i + 1) && cont(i + 2)) {
                const auto c1 = static_cast<unsigned char>(s[i + 1]);
                if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0))
                    return false; // overlong, or a surrogate
                if (c == 0xE2 && c1 == 0x80 &&
                    (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8)
                    return false; // U+2028, U+2029
                i += 3;
            } else if (c >= 0xF0 && c <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
                const auto c1 = static_cast<unsigned char>(s[i + 1]);
                if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90))
                    return false; // overlong, or above U+10FFFF
                i += 4;
            } else {
                return false;
            }
        }
        return true;
    }
};

// Qualifies only when no part has a modifier and every part is fixed text except at most one full
// wildcard, whose own prefix and suffix join the text around it. Named segments, regexp parts, a
// second "*" or case-insensitive matching fall back to a regular expression.
std::optional<Shortcut> shortcut_for(const std::vector<detail::Part>& parts,
                                     const ComponentOptions& options) {
    if (options.ignore_case)
        return std::nullopt;
    std::u32string before, after;
    const detail::Part* wildcard = nullptr;
    for (const detail::Part& part : parts) {
        if (part.modifier != detail::Modifier::none)
            return std::nullopt;
        if (part.type == detail::PartType::fixed_text) {
            (wildcard ? after : before) += part.value;
            continue;
        }
        if (part.type != detail::PartType::full_wildcard || wildcard)
            return std::nullopt;
        wildcard = &part;
    }
    if (!wildcard)
        return Shortcut{false, u32_to_utf8(before), {}};
    return Shortcut{true, u32_to_utf8(before + wildcard->prefix),
                    u32_to_utf8(wildcard->suffix + after)};
}

struct Component {
    // The canonical pattern text that the accessors report.
    std::string pattern;
    std::optional<Shortcut> shortcut;
    std::optional<detail::Regex> regex; // when there is no shortcut
    // Group names in capture order; match() stores each capture under the name with the same
    // index.
    std::vector<std::string> group_names;
    bool has_regexp_groups = false;

    std::optional<detail::Captures> exec(std::string_view input) const {
        // compile_component always sets exactly one of shortcut and regex, so the regex
        // dereference is reached only when it is present.
        return shortcut ? shortcut->exec(input) : regex->exec(input);
    }
    bool test(std::string_view input) const { return exec(input).has_value(); }
};

// Parses the text into parts, with encode canonicalising each fixed text, then tries a shortcut
// and compiles a regular expression only when none applies. An error in either step is returned
// unchanged.
Result<Component> compile_component(std::string_view input, const EncodingCallback& encode,
                                    const ComponentOptions& options) {
    auto parts = detail::parse_pattern_string(utf8_to_u32(input), options, encode);
    if (!parts)
        return parts.error();
    std::optional<Shortcut> shortcut = shortcut_for(*parts, options);
    std::optional<detail::Regex> regex;
    std::vector<std::string> names;
    if (shortcut) {
        // The expression is only generated to be compiled; the group names are the names of
        // the parts that are not fixed text, in order, as generating would list them.
        for (const auto& p : *parts)
            if (p.type != detail::PartType::fixed_text)
                names.push_back(u32_to_utf8(p.name));
    } else {
        auto generated = detail::generate_regular_expression(*parts, options);
        auto compiled = detail::Regex::compile(generated.regex, options.ignore_case);
        if (!compiled)
            return compiled.error();
        regex = std::move(*compiled);
        names.reserve(generated.names.size());
        for (const auto& n : generated.names)
            names.push_back(u32_to_utf8(n));
    }
    bool has_regexp_groups = false;
    for (const auto& p : *parts)
        has_regexp_groups = has_regexp_groups || p.type == detail::PartType::regexp;
    // The stored pattern is regenerated from the parts, so it is the canonical form and not the
    // text that came in.
    return Component{u32_to_utf8(detail::generate_pattern_string(*parts, options)),
                     std::move(shortcut), std::move(regex), std::move(names), has_regexp_groups};
}

// Tests the compiled protocol component against each special scheme name: "http*" matches "http",
// while "foo" matches none.
bool matches_special_scheme(const Component& protocol) {
    for (auto scheme : kSpecialSchemes)
        if (protocol.test(scheme))
            return true;
    return false;
}

// --- constructor strings -------------------------------------------------------------------------

enum class State {
    init,
    protocol,
    authority,
    username,
    password,
    hostname,
    port,
    pathname,
    search,
    hash,
    done,
};

class ConstructorStringParser {
public:
    explicit ConstructorStringParser(std::u32string input) : input_(std::move(input)) {}
    // The tokens view input_: the parser stays where it was made.
    ConstructorStringParser(const ConstructorStringParser&) = delete;
    ConstructorStringParser& operator=(const ConstructorStringParser&) = delete;

    // Tokenises leniently, records which tokens are single plain characters, then walks the tokens
    // once, with rewinds. Each turn starts with token_increment_ at 1; change_state and rewind set
    // it to 0 so the index they chose is not moved past.
    Result<Init> run() {
        auto tokens = detail::tokenize(input_, detail::TokenizePolicy::lenient);
        if (!tokens)
            return tokens.error();
        tokens_ = std::move(*tokens);
        // The state machine asks each token "is it this plain character?" many times over
        // (and again after every rewind); answer from one pass.
        plain_chars_.reserve(tokens_.size());
        for (const detail::Token& t : tokens_) {
            const bool plain = t.type == detail::TokenType::character ||
                               t.type == detail::TokenType::escaped_char ||
                               t.type == detail::TokenType::invalid_char;
            plain_chars_.push_back(plain && t.value.size() == 1 ? t.value.front() : kNotPlain);
        }
        while (token_index_ < tokens_.size()) {
            token_increment_ = 1;
            if (tokens_[token_index_].type == detail::TokenType::end) {
                // Ending still in init means no protocol ":" was found, so the string is relative:
                // it is reread from the first token as a pathname, search or hash, chosen by its
                // first character. Example "/foo?x" gives pathname "/foo" and search "x".
                if (state_ == State::init) {
                    rewind();
                    if (is_hash_prefix())
                        change_state(State::hash, 1);
                    else if (is_search_prefix())
                        change_state(State::search, 1);
                    else
                        change_state(State::pathname, 0);
                    token_index_ += token_increment_;
                    continue;
                }
                // An authority with no "@", "/", "?" or "#" before the end is reread from its
                // start as a hostname.
                if (state_ == State::authority) {
                    rewind_and_set_state(State::hostname);
                    token_index_ += token_increment_;
                    continue;
                }
                change_state(State::done, 0);
                break;
            }
            // Tokens inside "{...}" are skipped, so a ":" or "/" within a group never ends a
            // component; the closing "}" still goes through step().
            if (is_group_open()) {
                ++group_depth_;
                token_index_ += token_increment_;
                continue;
            }
            if (group_depth_ > 0) {
                if (is_group_close()) {
                    --group_depth_;
                } else {
                    token_index_ += token_increment_;
                    continue;
                }
            }
            if (!step())
                return Error{error_};
            token_index_ += token_increment_;
        }
        // A hostname without a port gets an empty port, which matches only URLs without one,
        // instead of the "*" that create() gives to absent members.
        if (result_.hostname && !result_.port)
            result_.port = "";
        return std::move(result_);
    }

private:
    bool step() {
        switch (state_) {
        case State::init:
            // The first plain ":" shows that a protocol exists; rewinding rereads from the start
            // in the protocol state so the tokens before it become the protocol.
            if (is_protocol_suffix())
                rewind_and_set_state(State::protocol);
            break;
        case State::protocol:
            if (is_protocol_suffix()) {
                // Compiling the protocol text decides whether an authority follows even without
                // "//".
                if (!compute_protocol_matches_special_scheme())
                    return false;
                State next = State::pathname;
                std::size_t skip = 1;
                // "://" skips the colon and both slashes. A special protocol without them still
                // goes to authority, so "https:example.com" reads example.com as the host.
                if (next_is_authority_slashes()) {
                    next = State::authority;
                    skip = 3;
                } else if (protocol_matches_special_scheme_) {
                    next = State::authority;
                }
                change_state(next, skip);
            }
            break;
        case State::authority:
            // Looks ahead through the authority: an "@" means there is userinfo, so the tokens are
            // reread as username; reaching a path, search or hash first means there is none, and
            // they are reread as hostname.
            if (is_identity_terminator())
                rewind_and_set_state(State::username);
            else if (is_pathname_start() || is_search_prefix() || is_hash_prefix())
                rewind_and_set_state(State::hostname);
            break;
        case State::username:
            if (is_password_prefix())
                change_state(State::password, 1);
            else if (is_identity_terminator())
                change_state(State::hostname, 1);
            break;
        case State::password:
            if (is_identity_terminator())
                change_state(State::hostname, 1);
            break;
        case State::hostname:
            // Bracket depth keeps the colons inside "[::1]" from being taken as the start of the
            // port.
            if (is_ipv6_open())
                ++ipv6_bracket_depth_;
            else if (is_ipv6_close())
                --ipv6_bracket_depth_;
            else if (is_port_prefix() && ipv6_bracket_depth_ == 0)
                change_state(State::port, 1);
            else if (is_pathname_start())
                change_state(State::pathname, 0);
            else if (is_search_prefix())
                change_state(State::search, 1);
            else if (is_hash_prefix())
                change_state(State::hash, 1);
            break;
        case State::port:
            if (is_pathname_start())
                change_state(State::pathname, 0);
            else if (is_search_prefix())
                change_state(State::search, 1);
            else if (is_hash_prefix())
                change_state(State::hash, 1);
            break;
        case State::pathname:
            if (is_search_prefix())
                change_state(State::search, 1);
            else if (is_hash_prefix())
                change_state(State::hash, 1);
            break;
        case State::search:
            if (is_hash_prefix())
                change_state(State::hash, 1);
            break;
        case State::hash:
        case State::done:
            break;
        }
        return true;
    }

    // Maps a state to the result member it fills; init, authority and done fill none.
    std::optional<std::string>* field(State s) {
        switch (s) {
        case State::protocol:
            return &result_.protocol;
        case State::username:
            return &result_.username;
        case State::password:
            return &result_.password;
        case State::hostname:
            return &result_.hostname;
        case State::port:
            return &result_.port;
        case State::pathname:
            return &result_.pathname;
        case State::search:
            return &result_.search;
        case State::hash:
            return &result_.hash;
        default:
            return nullptr;
        }
    }

    static bool one_of(State s, std::initializer_list<State> set) {
        for (State x : set)
            if (s == x)
                return true;
        return false;
    }

    void change_state(State new_state, std::size_t skip) {
        if (auto* f = field(state_))
            *f = make_component_string();
        // Defaults are given only between two real components, not when leaving init or reaching
        // done.
        if (state_ != State::init && new_state != State::done) {
            if (one_of(state_,
                       {State::protocol, State::authority, State::username, State::password}) &&
                one_of(new_state, {State::port, State::pathname, State::search, State::hash}) &&
                !result_.hostname)
                result_.hostname = "";
            if (one_of(state_, {State::protocol, State::authority, State::username, State::password,
                                State::hostname, State::port}) &&
                one_of(new_state, {State::search, State::hash}) && !result_.pathname)
                result_.pathname = protocol_matches_special_scheme_ ? "/" : "";
            if (one_of(state_, {State::protocol, State::authority, State::username, State::password,
                                State::hostname, State::port, State::pathname}) &&
                new_state == State::hash && !result_.search)
                result_.search = "";
        }
        state_ = new_state;
        // skip passes over delimiter tokens such as ":" or "@", and component_start_ then marks
        // the first token of the new component.
        token_index_ += skip;
        component_start_ = token_index_;
        token_increment_ = 0;
    }

    // Returns to the current component's first token so the same tokens are read again in another
    // state.
    void rewind() {
        token_index_ = component_start_;
        token_increment_ = 0;
    }
    void rewind_and_set_state(State s) {
        rewind();
        state_ = s;
    }

    // Reads the last token for a negative or too large index, so at() - 1 at the start and
    // lookahead past the end need no special cases.
    const detail::Token& safe_token(std::ptrdiff_t index) const {
        if (index >= 0 && static_cast<std::size_t>(index) < tokens_.size())
            return tokens_[static_cast<std::size_t>(index)];
        return tokens_.back();
    }

    // Out of range reads the last token, as safe_token does.
    bool is_non_special_pattern_char(std::ptrdiff_t index, char32_t value) const {
        const std::size_t i = index >= 0 && static_cast<std::size_t>(index) < plain_chars_.size()
                                  ? static_cast<std::size_t>(index)
                                  : plain_chars_.size() - 1;
        return plain_chars_[i] == value;
    }

    std::ptrdiff_t at() const { return static_cast<std::ptrdiff_t>(token_index_); }
    bool is_protocol_suffix() const { return is_non_special_pattern_char(at(), U':'); }
    bool next_is_authority_slashes() const {
        return is_non_special_pattern_char(at() + 1, U'/') &&
               is_non_special_pattern_char(at() + 2, U'/');
    }
    bool is_identity_terminator() const { return is_non_special_pattern_char(at(), U'@'); }
    bool is_password_prefix() const { return is_non_special_pattern_char(at(), U':'); }
    bool is_port_prefix() const { return is_non_special_pattern_char(at(), U':'); }
    bool is_pathname_start() const { return is_non_special_pattern_char(at(), U'/'); }
    bool is_hash_prefix() const { return is_non_special_pattern_char(at(), U'#'); }
    bool is_ipv6_open() const { return is_non_special_pattern_char(at(), U'['); }
    bool is_ipv6_close() const { return is_non_special_pattern_char(at(), U']'); }
    bool is_group_open() const { return tokens_[token_index_].type == detail::TokenType::open; }
    bool is_group_close() const { return tokens_[token_index_].type == detail::TokenType::close; }

    // A "?" written as a pattern token also counts unless it follows a name, regexp, "}" or "*",
    // where it is a modifier making that part optional: in "/:id?" it is not a search prefix.
    bool is_search_prefix() const {
        if (is_non_special_pattern_char(at(), U'?'))
            return true;
        if (tokens_[token_index_].value != U"?")
            return false;
        if (at() - 1 < 0)
            return true;
        const auto type = safe_token(at() - 1).type;
        return !(type == detail::TokenType::name || type == detail::TokenType::regexp ||
                 type == detail::TokenType::close || type == detail::TokenType::asterisk);
    }

    // Slices the original input between the tokens' offsets, so escapes and pattern syntax stay
    // exactly as written.
    std::string make_component_string() const {
        const std::size_t start = safe_token(static_cast<std::ptrdiff_t>(component_start_)).index;
        const std::size_t end = safe_token(at()).index;
        return u32_to_utf8(input_.substr(start, end - start));
    }

    // step() returns only a bool, so the compile error text is kept in error_ for run() to return.
    bool compute_protocol_matches_special_scheme() {
        auto protocol = compile_component(make_component_string(), canonicalize_protocol,
                                          detail::default_options());
        if (!protocol) {
            error_ = protocol.error().message;
            return false;
        }
        protocol_matches_special_scheme_ = matches_special_scheme(*protocol);
        return true;
    }

    std::u32string input_;
    // Not a code point, so no asked-for character equals it.
    static constexpr char32_t kNotPlain = 0xFFFFFFFF;

    std::vector<detail::Token> tokens_;
    std::vector<char32_t>
        plain_chars_; // per token: its code point when a plain one-character token
    Init result_;
    // Token index where the current component began; rewinds return here.
    std::size_t component_start_ = 0;
    std::size_t token_index_ = 0;
    std::size_t token_increment_ = 1;
    // Depth of open "{" groups; while above zero, tokens are not looked at for delimiters.
    std::size_t group_depth_ = 0;
    long ipv6_bracket_depth_ = 0;
    bool protocol_matches_special_scheme_ = false;
    State state_ = State::init;
    std::string error_;
};

// --- URLPatternInit processing -----------------------------------------------------------------

enum class InitType { pattern, url };

// For patterns, text from the base URL is escaped so characters such as "*" or ":" in it match
// literally instead of acting as pattern syntax; URL inputs use it as it is.
std::string process_base_url_string(std::string_view input, InitType type) {
    if (type != InitType::pattern)
        return std::string(input);
    return u32_to_utf8(detail::escape_pattern_string(utf8_to_u32(input)));
}

// For patterns, "\/" and "{/" also count as absolute, since an escaped slash or a group opening
// with "/" still starts the path with "/".
bool is_absolute_pathname(std::string_view input, InitType type) {
    if (input.empty())
        return false;
    if (input[0] == '/')
        return true;
    if (type == InitType::url || input.size() < 2)
        return false;
    return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

// Pattern pathnames stay raw here and are canonicalised part by part when compiled. URL pathnames
// take the hierarchical rules for a special or empty protocol and the opaque-path rules otherwise.
Result<std::string> process_pathname_for_init(std::string_view value, std::string_view protocol,
                                              InitType type) {
    if (type == InitType::pattern)
        return std::string(value);
    if (is_special_scheme(protocol) || protocol.empty())
        return canonicalize_pathname(value);
    return canonicalize_opaque_pathname(value);
}

// Process a URLPatternInit. For "url" every member starts as "", for "pattern" as absent.
Result<Init> process_init(const Init& init, InitType type) {
    Init result;
    if (type == InitType::url)
        result = Init{"", "", "", "", "", "", "", "", std::nullopt};
    std::optional<url::Url> base;
    if (init.base_url) {
        auto parsed = url::parse(*init.base_url);
        if (!parsed)
            return type_error("invalid base URL '" + *init.base_url + "'");
        base = std::move(*parsed);
        // A base member is inherited only when the init gives none of the members before it in the
        // order protocol, hostname, port, pathname, search, hash: giving a hostname stops the
        // base's port, path, query and fragment from carrying over. Username and password are
        // inherited only for URL inputs.
        const bool p = init.protocol.has_value(), h = init.hostname.has_value(),
                   po = init.port.has_value(), u = init.username.has_value(),
                   pw = init.password.has_value(), pa = init.pathname.has_value(),
                   s = init.search.has_value(), ha = init.hash.has_value();
        if (!p)
            result.protocol = process_base_url_string(base->scheme(), type);
        if (type != InitType::pattern && !p && !h && !po && !u)
            result.username = process_base_url_string(base->username(), type);
        if (type != InitType::pattern && !p && !h && !po && !u && !pw)
            result.password = process_base_url_string(base->password(), type);
        if (!p && !h)
            result.hostname = process_base_url_string(base->host().value_or(""), type);
        // The base port as decimal text, or "" when the base has none.
        if (!p && !h && !po)
            result.port = base->port() ? std::to_string(*base->port()) : std::string();
        if (!p && !h && !po && !pa)
            result.pathname = process_base_url_string(base->path(), type);
        if (!p && !h && !po && !pa && !s)
            result.search = process_base_url_string(base->query().value_or(""), type);
        if (!p && !h && !po && !pa && !s && !ha)
            result.hash = process_base_url_string(base->fragment().value_or(""), type);
    }
    const bool pattern = type == InitType::pattern;
    if (init.protocol) {
        std::string_view v = *init.protocol;
        // A trailing ":" is dropped, so "https:" and "https" give the same protocol.
        if (!v.empty() && v.back() == ':')
            v.remove_suffix(1);
        if (pattern) {
            result.protocol = std::string(v);
        } else {
            auto c = canonicalize_protocol(v);
            if (!c)
                return c.error();
            result.protocol = std::move(*c);
        }
    }
    // Shared by username, password and hostname: an absent member is left as it is, patterns are
    // copied raw, and URL inputs are canonicalised, with any error returned to the caller.
    const auto process =
        [&](const std::optional<std::string>& in, std::optional<std::string>& out,
            Result<std::string> (*canon)(std::string_view)) -> std::optional<Error> {
        if (!in)
            return std::nullopt;
        if (pattern) {
            out = *in;
            return std::nullopt;
        }
        auto c = canon(*in);
        if (!c)
            return c.error();
        out = std::move(*c);
        return std::nullopt;
    };
    if (auto e = process(init.username, result.username, canonicalize_username))
        return *e;
    if (auto e = process(init.password, result.password, canonicalize_password))
        return *e;
    if (auto e = process(init.hostname, result.hostname, canonicalize_hostname))
        return *e;
    // Read after the base has been applied, so port and pathname handling see an inherited scheme
    // too.
    const std::string protocol = result.protocol.value_or("");
    if (init.port) {
        if (pattern) {
            result.port = *init.port;
        } else {
            auto c = canonicalize_port(*init.port, protocol);
            if (!c)
                return c.error();
            result.port = std::move(*c);
        }
    }
    if (init.pathname) {
        std::string pathname = *init.pathname;
        // A relative pathname is resolved against the base directory: base path "/a/b" with
        // pathname "c" keeps everything up to the last "/" and gives "/a/c". Bases with opaque
        // paths are left out.
        if (base && !base->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
            const std::string base_path = process_base_url_string(base->path(), type);
            const auto slash = base_path.rfind('/');
            if (slash != std::string::npos)
                pathname = base_path.substr(0, slash + 1) + pathname;
        }
        auto c = process_pathname_for_init(pathname, protocol, type);
        if (!c)
            return c.error();
        result.pathname = std::move(*c);
    }
    if (init.search) {
        std::string_view v = *init.search;
        // A leading "?" is dropped; the search canonicaliser adds its own.
        if (!v.empty() && v.front() == '?')
            v.remove_prefix(1);
        if (pattern) {
            result.search = std::string(v);
        } else {
            auto c = canonicalize_search(v);
            if (!c)
                return c.error();
            result.search = std::move(*c);
        }
    }
    if (init.hash) {
        std::string_view v = *init.hash;
        if (!v.empty() && v.front() == '#')
            v.remove_prefix(1);
        if (pattern) {
            result.hash = std::string(v);
        } else {
            auto c = canonicalize_hash(v);
            if (!c)
                return c.error();
            result.hash = std::move(*c);
        }
    }
    return result;
}

// A hostname pattern starting with "[", or with "{[" or "\[", is compiled with the IPv6
// canonicaliser instead of the domain one.
bool hostname_pattern_is_ipv6(std::string_view input) {
    if (input.size() < 2)
        return false;
    return input[0] == '[' || ((input[0] == '{' || input[0] == '\\') && input[1] == '[');
}

// The eight component inputs of one match.
struct Inputs {
    std::string protocol, username, password, hostname, port, pathname, search, hash;
};

// An absent port, host, query or fragment becomes "", which is what components filled with ""
// match.
Inputs inputs_of(const url::Url& u) {
    return Inputs{u.scheme(),
                  u.username(),
                  u.password(),
                  u.host().value_or(""),
                  u.port() ? std::to_string(*u.port()) : std::string(),
                  u.path(),
                  u.query().value_or(""),
                  u.fragment().value_or("")};
}

} // namespace

struct UrlPattern::Impl {
    Component protocol, username, password, hostname, port, pathname, search, hash;

    // Runs the components in order and stops at the first that fails. Each capture is stored under
    // the group name with the same index; a name with no capture at that index is stored as
    // nullopt.
    std::optional<MatchResult> match(const Inputs& in) const {
        MatchResult result;
        const std::array<std::tuple<const Component*, const std::string*, ComponentResult*>, 8>
            rows{{{&protocol, &in.protocol, &result.protocol},
                  {&username, &in.username, &result.username},
                  {&password, &in.password, &result.password},
                  {&hostname, &in.hostname, &result.hostname},
                  {&port, &in.port, &result.port},
                  {&pathname, &in.pathname, &result.pathname},
                  {&search, &in.search, &result.search},
                  {&hash, &in.hash, &result.hash}}};
        for (const auto& [component, input, out] : rows) {
            auto captures = component->exec(*input);
            if (!captures)
                return std::nullopt;
            out->input = *input;
            for (std::size_t i = 0; i < component->group_names.size(); ++i)
                out->groups[component->group_names[i]] =
                    i < captures->size() ? (*captures)[i] : std::nullopt;
        }
        return result;
    }

    // The decision of match() without building its result: what the permission check asks.
    bool matches(const Inputs& in) const {
        return protocol.test(in.protocol) && username.test(in.username) &&
               password.test(in.password) && hostname.test(in.hostname) && port.test(in.port) &&
               pathname.test(in.pathname) && search.test(in.search) && hash.test(in.hash);
    }
};

Result<Init> parse_constructor_string(std::string_view input,
                                      std::optional<std::string_view> base_url) {
    // The parser never sets base_url; it is attached only after a successful parse.
    auto result = ConstructorStringParser(utf8_to_u32(input)).run();
    if (result && base_url)
        result->base_url = std::string(*base_url);
    return result;
}

Result<UrlPattern> UrlPattern::create(std::string_view input,
                                      std::optional<std::string_view> base_url,
                                      const Options& options) {
    auto init = parse_constructor_string(input, base_url);
    if (!init)
        return init.error();
    // A string with no protocol, such as "/foo", needs a base URL to supply one.
    if (!base_url && !init->protocol)
        return type_error("a relative pattern needs a base URL");
    return create(*init, options);
}

Result<UrlPattern> UrlPattern::create(const Init& init, const Options& options) {
    auto processed = process_init(init, InitType::pattern);
    if (!processed)
        return processed.error();
    Init& p = *processed;
    // Members neither given nor inherited become "*" and match anything.
    for (auto* member : {&p.protocol, &p.username, &p.password, &p.hostname, &p.port, &p.pathname,
                         &p.search, &p.hash})
        if (!*member)
            *member = "*";
    if (is_special_scheme(*p.protocol)) {
        if (auto port = url::default_port(*p.protocol); port && *p.port == std::to_string(*port))
            p.port = "";
    }

    const ComponentOptions defaults = detail::default_options();
    auto protocol = compile_component(*p.protocol, canonicalize_protocol, defaults);
    if (!protocol)
        return protocol.error();
    auto username = compile_component(*p.username, canonicalize_username, defaults);
    if (!username)
        return username.error();
    auto password = compile_component(*p.password, canonicalize_password, defaults);
    if (!password)
        return password.error();
    // The hostname uses hostname options, and IPv6-looking patterns skip the IDNA canonicaliser.
    auto hostname = compile_component(
        *p.hostname,
        hostname_pattern_is_ipv6(*p.hostname) ? canonicalize_ipv6_hostname : canonicalize_hostname,
        detail::hostname_options());
    if (!hostname)
        return hostname.error();
    // The lambda fits canonicalize_port's defaulted second parameter to the callback type, so
    // fixed port text is canonicalised without any scheme.
    auto port = compile_component(
        *p.port, [](std::string_view v) { return canonicalize_port(v); }, defaults);
    if (!port)
        return port.error();
    // ignore_case reaches only pathname, search and hash; the other components always keep the
    // default options.
    ComponentOptions compile_options = defaults;
    compile_options.ignore_case = options.ignore_case;
    Result<Component> pathname = Error{};
    // The compiled protocol, not its text, decides: a protocol that can match a special scheme
    // gets pathname options and hierarchical canonicalising, and any other protocol gets the
    // opaque-path canonicaliser.
    if (matches_special_scheme(*protocol)) {
        ComponentOptions path_options = detail::pathname_options();
        path_options.ignore_case = options.ignore_case;
        pathname = compile_component(*p.pathname, canonicalize_pathname, path_options);
    } else {
        pathname = compile_component(*p.pathname, canonicalize_opaque_pathname, compile_options);
    }
    if (!pathname)
        return pathname.error();
    auto search = compile_component(*p.search, canonicalize_search, compile_options);
    if (!search)
        return search.error();
    auto hash = compile_component(*p.hash, canonicalize_hash, compile_options);
    if (!hash)
        return hash.error();
    return UrlPattern(std::unique_ptr<Impl>(new Impl{
        std::move(*protocol), std::move(*username), std::move(*password), std::move(*hostname),
        std::move(*port), std::move(*pathname), std::move(*search), std::move(*hash)}));
}

UrlPattern::UrlPattern(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UrlPattern::UrlPattern(UrlPattern&&) noexcept = default;
UrlPattern& UrlPattern::operator=(UrlPattern&&) noexcept = default;
UrlPattern::~UrlPattern() = default;

// Each accessor returns the canonical pattern text of its component, as regenerated when it was
// compiled.
const std::string& UrlPattern::protocol() const {
    return impl_->protocol.pattern;
}
const std::string& UrlPattern::username() const {
    return impl_->username.pattern;
}
const std::string& UrlPattern::password() const {
    return impl_->password.pattern;
}
const std::string& UrlPattern::hostname() const {
    return impl_->hostname.pattern;
}
const std::string& UrlPattern::port() const {
    return impl_->port.pattern;
}
const std::string& UrlPattern::pathname() const {
    return impl_->pathname.pattern;
}
const std::string& UrlPattern::search() const {
    return impl_->search.pattern;
}
const std::string& UrlPattern::hash() const {
    return impl_->hash.pattern;
}

// True when any of the eight components holds a regexp part.
bool UrlPattern::has_regexp_groups() const {
    const Impl& i = *impl_;
    return i.protocol.has_regexp_groups || i.username.has_regexp_groups ||
           i.password.has_regexp_groups || i.hostname.has_regexp_groups ||
           i.port.has_regexp_groups || i.pathname.has_regexp_groups || i.search.has_regexp_groups ||
           i.hash.has_regexp_groups;
}

namespace {

// Parses the input against the base when one is given; an unparsable base or input gives no
// inputs, so test() is false and exec() empty, with no error.
std::optional<Inputs> inputs_of_text(std::string_view input,
                                     std::optional<std::string_view> base_url) {
    std::optional<url::Url> base;
    if (base_url) {
        auto parsed = url::parse(*base_url);
        if (!parsed)
            return std::nullopt;
        base = std::move(*parsed);
    }
    auto parsed = url::parse(input, base ? &*base : nullptr);
    if (!parsed)
        return std::nullopt;
    return inputs_of(*parsed);
}

// The input is canonicalised as a URL; any canonicalisation error means it simply does not match.
std::optional<Inputs> inputs_of_init(const Init& input) {
    auto processed = process_init(input, InitType::url);
    if (!processed)
        return std::nullopt;
    const Init& p = *processed;
    return Inputs{p.protocol.value_or(""), p.username.value_or(""), p.password.value_or(""),
                  p.hostname.value_or(""), p.port.value_or(""),     p.pathname.value_or(""),
                  p.search.value_or(""),   p.hash.value_or("")};
}

} // namespace

// Takes the components of an already parsed URL directly, with no reparsing.
bool UrlPattern::test(const url::Url& url) const {
    return impl_->matches(inputs_of(url));
}

bool UrlPattern::test(std::string_view input, std::optional<std::string_view> base_url) const {
    const auto inputs = inputs_of_text(input, base_url);
    return inputs && impl_->matches(*inputs);
}

bool UrlPattern::test(const Init& input) const {
    const auto inputs = inputs_of_init(input);
    return inputs && impl_->matches(*inputs);
}

// Unlike test(), builds the full result with each component's input and named groups.
std::optional<MatchResult> UrlPattern::exec(std::string_view input,
                                            std::optional<std::string_view> base_url) const {
    const auto inputs = inputs_of_text(input, base_url);
    return inputs ? impl_->match(*inputs) : std::nullopt;
}

std::optional<MatchResult> UrlPattern::exec(const Init& input) const {
    const auto inputs = inputs_of_init(input);
    return inputs ? impl_->match(*inputs) : std::nullopt;
}

} // namespace casement::urlpattern
