// URL patterns: the member-site pattern the program relies on, and the ECMAScript regular
// expression layer where it departs from plain PCRE2.

#include "casement/core/urlpattern.hpp"
#include "casement/core/urlpattern_parser.hpp"
#include "casement/core/urlpattern_regex.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using casement::urlpattern::Init;
using casement::urlpattern::Options;
using casement::urlpattern::UrlPattern;
namespace detail = casement::urlpattern::detail;

UrlPattern member_pattern() {
    auto init = casement::urlpattern::parse_constructor_string("https://member.ovnguild.com/*");
    EXPECT_TRUE(init.ok());
    init->search = "*";
    init->hash = "*";
    auto pattern = UrlPattern::create(*init);
    EXPECT_TRUE(pattern.ok()) << pattern.error().message;
    return std::move(pattern).value();
}

TEST(UrlPatternMember, ComponentsOfTheConstructorString) {
    const UrlPattern p = member_pattern();
    EXPECT_EQ(p.protocol(), "https");
    EXPECT_EQ(p.username(), "*");
    EXPECT_EQ(p.password(), "*");
    EXPECT_EQ(p.hostname(), "member.ovnguild.com");
    EXPECT_EQ(p.port(), ""); // an authority without a port means the default port only
    EXPECT_EQ(p.pathname(), "/*");
    EXPECT_EQ(p.search(), "*");
    EXPECT_EQ(p.hash(), "*");
    EXPECT_FALSE(p.has_regexp_groups());

    // The plain constructor string leaves search and hash as wildcards too.
    auto plain = UrlPattern::create("https://member.ovnguild.com/*");
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain->search(), "*");
    EXPECT_EQ(plain->hash(), "*");
}

TEST(UrlPatternMember, MatchesOnlyTheMemberOrigin) {
    const UrlPattern p = member_pattern();
    struct Case {
        const char* url;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"https://member.ovnguild.com", true},
        {"https://member.ovnguild.com/", true},
        {"https://member.ovnguild.com/trade/list?page=2&sort=new#top", true},
        {"https://member.ovnguild.com:443/x", true}, // default port is dropped by the parser
        {"https://user:secret@member.ovnguild.com/", true},
        {"HTTPS://MEMBER.OVNGUILD.COM/Trade/UPPER", true}, // scheme and host are lower-cased
        {"https://member.ovnguild.com/%2e%2e/admin", true},
        {"https://member.ovnguild.com:8443/", false},
        {"https://member.ovnguild.com:80/", false},
        {"http://member.ovnguild.com/", false},
        {"wss://member.ovnguild.com/", false},
        {"https://member.ovnguild.com.evil.example/", false},
        {"https://evil-member.ovnguild.com/", false},
        {"https://member.ovnguild.co/", false},
        {"https://member.ovnguild.com./", false}, // a different host name for the parser
        {"https://sub.member.ovnguild.com/", false},
        {"https://member.ovnguild.com@evil.example/", false},
        {"https://evil.example/https://member.ovnguild.com/", false},
        {"https://", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(p.test(c.url), c.matches) << c.url;
        auto parsed = casement::url::parse(c.url);
        if (parsed) {
            EXPECT_EQ(p.test(*parsed), c.matches) << c.url << " as a parsed URL";
        }
    }
}

TEST(UrlPatternMember, ExecReportsTheWildcardGroups) {
    const UrlPattern p = member_pattern();
    auto m = p.exec("https://member.ovnguild.com/trade/7?q=1#f");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->pathname.input, "/trade/7");
    EXPECT_EQ(m->pathname.groups.at("0"), "trade/7");
    EXPECT_EQ(m->search.groups.at("0"), "q=1");
    EXPECT_EQ(m->hash.groups.at("0"), "f");
    EXPECT_TRUE(m->hostname.groups.empty());
}

TEST(UrlPattern, IgnoreCaseCoversPathSearchAndHashOnly) {
    auto p = UrlPattern::create("https://example.com/Foo?Bar#Baz", std::nullopt,
                                Options{.ignore_case = true});
    ASSERT_TRUE(p.ok());
    EXPECT_TRUE(p->test("https://example.com/fOO?bAR#bAZ"));
    auto strict = UrlPattern::create("https://example.com/Foo");
    ASSERT_TRUE(strict.ok());
    EXPECT_FALSE(strict->test("https://example.com/foo"));
}

TEST(UrlPattern, BadPatternsAreErrorsNotCrashes) {
    const std::vector<std::string> bad = {
        "",
        "/relative/without/base",
        "https://exa mple.com/",
        "https://example.com:99999/",
        "https://example.com/(",
        "https://example.com/:a/:a",
        "https://example.com/((?R))",
        "https://example.com/(\\H)",
        "https://example.com/([)",
        "https://example.com/(a{)",
        "https://example.com/(a{2,1})",
        "https://example.com/([z-a])",
        "https://example.com/(\\k<nope>)",
        "https://example.com/(\\2)",
        std::string("https://example.com/(") + std::string(5000, '(') + std::string(5000, ')') +
            ")",
        "https://example.com/" + std::string(3000, '{'),
    };
    for (const auto& s : bad) {
        auto p = UrlPattern::create(s);
        EXPECT_FALSE(p.ok()) << s.substr(0, 80);
        if (!p.ok()) {
            EXPECT_FALSE(p.error().message.empty());
        }
    }
    // Bytes that are not UTF-8 become U+FFFD, as for any other text.
    auto replaced = UrlPattern::create("https://example.com/\xff\xfe");
    ASSERT_TRUE(replaced.ok());
    EXPECT_EQ(replaced->pathname(), "/%EF%BF%BD%EF%BF%BD");

    // Deep but valid non-capturing nesting is accepted up to a limit, then refused cleanly.
    std::string deep = "https://example.com/(";
    for (int i = 0; i < 5000; ++i)
        deep += "(?:";
    deep += "a";
    for (int i = 0; i < 5000; ++i)
        deep += ")";
    deep += ")";
    EXPECT_FALSE(UrlPattern::create(deep).ok());
}

Init pathname_init(std::string pathname) {
    Init init;
    init.pathname = std::move(pathname);
    return init;
}

// Fixed text is canonicalised as the URL parser would: plain schemes are lower-cased directly,
// anything else still goes through the parser; a host equal to the setter's throw-away host
// is still told apart from a refused one.
TEST(UrlPattern, CanonicalisesFixedText) {
    struct Case {
        const char* protocol;
        const char* hostname;
        const char* expected_protocol; // nullptr: refused
        const char* expected_hostname;
    };
    const Case cases[] = {
        {"HTTPS", "Member.OVNGuild.COM", "https", "member.ovnguild.com"},
        {"X9", "x", "x9", "x"},
        {"a..b", "x", "a..b", "x"},
        {"ht\ttps", "x", "https", "x"}, // the parser drops tabs and newlines
        {"ht\ntps", "x", "https", "x"},
        {"1http", "x", nullptr, nullptr},
        {"a_b", "x", nullptr, nullptr},
        {"caf\u00e9", "x", nullptr, nullptr},
        {"https", "dummy-a.test", "https", "dummy-a.test"},
        {"https", "DUMMY-B.test", "https", "dummy-b.test"},
        {"https", "%41.com", "https", "a.com"},
        {"https", "bad^host", nullptr, nullptr},
        {"https", "caf\u00e9.com", "https", "xn--caf-dma.com"},
    };
    for (const Case& c : cases) {
        Init init;
        init.protocol = c.protocol;
        init.hostname = c.hostname;
        auto p = UrlPattern::create(init);
        if (!c.expected_protocol) {
            EXPECT_FALSE(p.ok()) << c.protocol << " " << c.hostname;
            continue;
        }
        ASSERT_TRUE(p.ok()) << c.protocol << " " << c.hostname << ": " << p.error().message;
        EXPECT_EQ(p->protocol(), c.expected_protocol) << c.protocol;
        EXPECT_EQ(p->hostname(), c.expected_hostname) << c.hostname;
    }
}

TEST(UrlPattern, RegexpGroupsAreReported) {
    auto p = UrlPattern::create(pathname_init("/items/:id(\\d+)"));
    ASSERT_TRUE(p.ok());
    EXPECT_TRUE(p->has_regexp_groups());
    auto m = p->exec(pathname_init("/items/42"));
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->pathname.groups.at("id"), "42");
    EXPECT_FALSE(p->test(pathname_init("/items/4x")));
}

// Strict tokenizing (component patterns) refuses what lenient tokenizing (constructor
// strings) keeps as invalid-char tokens.
TEST(UrlPatternTokenizer, StrictAndLenientPolicies) {
    using detail::TokenizePolicy;
    using detail::TokenType;
    for (const char32_t* input : {U":", U"a\\", U"(?a)", U"(a(b))", U"()", U"(\u00e9)", U"(a"}) {
        EXPECT_FALSE(detail::tokenize(input, TokenizePolicy::strict).ok());
        auto lenient = detail::tokenize(input, TokenizePolicy::lenient);
        ASSERT_TRUE(lenient.ok());
        EXPECT_TRUE(std::any_of(lenient->begin(), lenient->end(), [](const detail::Token& t) {
            return t.type == TokenType::invalid_char;
        })) << detail::u32_to_utf8(input);
        EXPECT_EQ(lenient->back().type, TokenType::end);
    }
    auto tokens = detail::tokenize(U"/:id(\\d+)?*{x}\\:", TokenizePolicy::strict);
    ASSERT_TRUE(tokens.ok());
    const std::vector<TokenType> expected = {
        TokenType::character,    TokenType::name, TokenType::regexp,    TokenType::other_modifier,
        TokenType::asterisk,     TokenType::open, TokenType::character, TokenType::close,
        TokenType::escaped_char, TokenType::end};
    ASSERT_EQ(tokens->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ((*tokens)[i].type, expected[i]) << i;
    EXPECT_EQ((*tokens)[1].value, U"id");
    EXPECT_EQ((*tokens)[2].value, U"\\d+");
}

// ECMAScript meanings that PCRE2 spells differently.
TEST(UrlPatternRegex, EcmaScriptSemantics) {
    struct Case {
        const char* pattern;
        const char* subject;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"^\\s$", "\xef\xbb\xbf", true}, // U+FEFF is white space in scripts
        {"^\\s$", "\xe3\x80\x80", true}, // U+3000
        {"^\\S$", "\xe3\x80\x80", false},
        {"^[\\S]$", "a", true},
        {"^[\\s]$", "\xc2\xa0", true},
        {"^\\d$", "\xd9\xa3", false}, // Arabic-Indic three is not \d
        {"^\\w$", "\xc3\xa9", false}, // \w is ASCII only
        {"^.$", "\n", false},
        {"^.$", "\xe2\x80\xa8", false},    // U+2028 is a line terminator
        {"^.$", "\xf0\x9f\x9a\xb2", true}, // one code point, not two units
        {"^[^]$", "\n", true},
        {"^[]$", "", false},
        {"^a$", "a\n", false},           // "$" only at the very end
        {"^(?:a|(b))\\1c$", "ac", true}, // unset backreference matches empty
        {"^(?<x>a)\\k<x>$", "aa", true},
        {"^(?<caf\\u00e9>a)\\k<café>$", "aa", true},
        {"^[[a-z]--[aeiou]]$", "b", true},
        {"^[[a-z]--[aeiou]]$", "e", false},
        {"^[\\w&&\\d]$", "5", true},
        {"^[\\w&&\\d]$", "x", false},
        {"^[\\q{abc|d}x]$", "abc", true},
        {"^[\\q{abc|d}x]$", "d", true},
        {"^[\\q{abc|d}x]$", "ab", false},
        {"^[^[^a]]$", "a", true},
        {"^(?i:a)b$", "Ab", true},
        {"^(?i:a)b$", "AB", false},
        {"^\\u{1F6B2}$", "\xf0\x9f\x9a\xb2", true},
        {"^\\uD83D\\uDEB2$", "\xf0\x9f\x9a\xb2", true},
        {"^\\p{Lu}$", "\xc3\x89", true},
        {"^\\p{Script=Greek}$", "\xce\xb1", true},
        {"^\\p{Letter}$", "1", false},
        {"^[\\-]$", "-", true},
        {"^\\cJ$", "\n", true},
        {"^a{2}$", "aa", true},
        {"^(?:(?<x>a)|(?<x>b))\\k<x>$", "bb", true}, // duplicate names in alternatives
        {"^(?:(?<x>a)|(?<x>b))\\k<x>$", "ba", false},
    };
    for (const auto& c : cases) {
        auto re = detail::Regex::compile(detail::utf8_to_u32(c.pattern), false);
        ASSERT_TRUE(re.ok()) << c.pattern << ": " << re.error().message;
        EXPECT_EQ(re->test(c.subject), c.matches)
            << c.pattern << " on " << c.subject << " via " << re->source();
    }
    auto icase = detail::Regex::compile(U"^\u00e9[a-c]$", true);
    ASSERT_TRUE(icase.ok());
    EXPECT_TRUE(icase->test("\xc3\x89"
                            "B"));
}

// Scripts reject an iteration past the minimum that matches nothing, which shows in captures.
TEST(UrlPatternRegex, EmptyIterationsLeaveGroupsUnset) {
    using detail::Captures;
    struct Case {
        const char32_t* pattern;
        const char* subject;
        Captures captures;
    };
    const std::vector<Case> cases = {
        {U"^(.*)(.*)?$", "foobar", {"foobar", std::nullopt}},
        {U"^(a*)*$", "", {std::nullopt}},
        {U"^(a*)?$", "", {std::nullopt}},
        {U"^(a|)*b$", "aab", {"a"}},
        {U"^(a*)+$", "", {""}}, // the first iteration is within the minimum
        {U"^(?:x(a*))?$", "x", {""}},
    };
    for (const auto& c : cases) {
        auto re = detail::Regex::compile(c.pattern, false);
        ASSERT_TRUE(re.ok()) << re.error().message;
        auto m = re->exec(c.subject);
        ASSERT_TRUE(m.has_value()) << re->source();
        EXPECT_EQ(*m, c.captures) << re->source();
    }
}

TEST(UrlPatternRegex, RejectsWhatScriptsReject) {
    const std::vector<const char*> invalid = {
        "(?R)",          "\\H",     "a{",         "a{1",      "}",          "]",
        "a**",           "\\a",     "\\e",        "\\-",      "(?i)a",      "(?>a)",
        "a++",           "\\Qa\\E", "[a-z&&b]",   "[a--b-c]", "[&&a]",      "[a&&&b]",
        "[(]",           "[a-]",    "\\1",        "\\k<x>",   "(?<1a>b)",   "\\u{110000}",
        "\\x4",          "\\c1",    "[^\\q{ab}]", "(?=a)*",   "\\p{Greek}", "\\p{Nope}",
        "(?<a>x)\\k<b>", "(",       ")",          "[",        "\\",         "\\01",
        "(?-:a)",        "(?ii:a)", "[z-a]",
    };
    for (const char* p : invalid)
        EXPECT_FALSE(detail::translate_js_regex(detail::utf8_to_u32(p)).ok()) << p;
}

} // namespace
