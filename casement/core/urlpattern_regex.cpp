// ECMAScript ("v" flag) regular expressions on top of PCRE2.
//
// PCRE2 differs from ECMAScript in syntax (it accepts much that a script engine rejects, and
// has no class set operations or \q{}) and in a few meanings (\s, ".", "$", backreferences to
// unset groups). Patterns are therefore parsed with the ECMAScript grammar and re-emitted in
// a PCRE2 form whose meaning matches:
//   - compiled with PCRE2_UTF but without PCRE2_UCP, so \d \w \b stay ASCII as in ECMAScript,
//     while caseless matching still folds all of Unicode;
//   - \s/\S and "." are spelled out with ECMAScript's white space and line terminators;
//   - "^"/"$" (and their multiline forms) are emitted as explicit assertions;
//   - class unions, intersections (&&), subtractions (--), nested and negated classes and
//     \q{...} strings become alternations and lookaheads over single-character classes;
//   - named groups are renamed to ASCII names (PCRE2 allows only those) with PCRE2_DUPNAMES,
//     and every capturing group keeps its number.

#include "casement/core/urlpattern_regex.hpp"

#include "casement/core/url_detail.hpp"

// Defining the code unit width before including pcre2.h makes the unsuffixed PCRE2 names
// (pcre2_compile, pcre2_code, pcre2_match and so on) refer to the 8-bit library, which matches the
// UTF-8 byte strings that every function below hands to PCRE2.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace casement::urlpattern::detail {

// --- UTF-8 -----------------------------------------------------------------------------------
// The URL parser's UTF-8 coding, behind an all-ASCII fast path.

std::string u32_to_utf8(std::u32string_view text) {
    // Pattern text is nearly always ASCII: one byte per code point, no encoder per character.
    if (std::all_of(text.begin(), text.end(), [](char32_t c) { return c < 0x80; })) {
        // Each code point below 0x80 is its own single UTF-8 byte, so a size-for-size copy is
        // already the complete encoding; for example U"ab/" becomes the three bytes "ab/".
        std::string ascii(text.size(), '\0');
        std::transform(text.begin(), text.end(), ascii.begin(),
                       [](char32_t c) { return static_cast<char>(c); });
        return ascii;
    }
    // One non-ASCII code point anywhere sends the whole string through the URL parser's encoder;
    // the two paths are never mixed within one string.
    return url::detail::utf8_encode(text);
}

// Inverse of u32_to_utf8 with the same shape: if every byte is below 0x80 each byte maps to one
// code point, otherwise the URL parser's decoder handles the whole input.
std::u32string utf8_to_u32(std::string_view bytes) {
    if (std::all_of(bytes.begin(), bytes.end(),
                    [](char b) { return static_cast<unsigned char>(b) < 0x80; })) {
        std::u32string ascii(bytes.size(), U'\0');
        // Only reached when every byte is below 0x80, so converting a possibly signed char cannot
        // produce a negative or sign-extended value.
        std::transform(bytes.begin(), bytes.end(), ascii.begin(),
                       [](char b) { return static_cast<char32_t>(b); });
        return ascii;
    }
    return url::detail::utf8_decode(bytes);
}

// --- PCRE2 ownership ---------------------------------------------------------------------------

void Regex::CodeFree::operator()(pcre2_real_code_8* code) const noexcept {
    // Releases the compiled pattern that a Regex owns; pcre2_real_code_8 is the 8-bit library's
    // struct behind the pcre2_code name.
    pcre2_code_free(code);
}

namespace {

// Deleters so that unique_ptr frees PCRE2 match data and compiled code on every return path,
// including the early returns after failed allocations.
struct MatchDataFree {
    void operator()(pcre2_match_data* data) const noexcept { pcre2_match_data_free(data); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataFree>;

// Used for the identifier tables in this file; Regex::compile uses Regex::CodeFree for the code a
// Regex keeps.
struct CodeFree {
    void operator()(pcre2_code* code) const noexcept { pcre2_code_free(code); }
};
using Code = std::unique_ptr<pcre2_code, CodeFree>;

// Turns a PCRE2 error code into text; pcre2_get_error_message returns the message length without
// its terminator, or a negative value for an unknown code or a short buffer, in which case the raw
// number is reported instead.
std::string pcre2_message(int code) {
    std::array<PCRE2_UCHAR, 256> buffer{};
    const int n = pcre2_get_error_message(code, buffer.data(), buffer.size());
    if (n < 0)
        return "regular expression error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
}

// Compiled once and never changed: Unicode identifier properties for group names.
struct IdentifierTables {
    // Two anchored UTF patterns; the trailing \z means a match succeeds only when the one encoded
    // code point is the entire subject. If compilation fails the pointer stays null, and
    // matches_code_point then answers false for every query.
    Code start, part;
    IdentifierTables() {
        int err = 0;
        PCRE2_SIZE offset = 0;
        const auto compile = [&](const char* p) {
            return Code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(p), PCRE2_ZERO_TERMINATED,
                                      PCRE2_UTF | PCRE2_ANCHORED, &err, &offset, nullptr));
        };
        start = compile("\\p{ID_Start}\\z");
        part = compile("\\p{ID_Continue}\\z");
    }
};

// Encodes c as UTF-8 and runs the anchored pattern over those bytes; a null pattern, a failed
// match-data allocation and a non-match all give false, so a missing table rejects every non-ASCII
// name character rather than accepting it.
bool matches_code_point(const pcre2_code* code, char32_t c) {
    if (code == nullptr)
        return false;
    std::string utf8;
    url::detail::utf8_append(utf8, c);
    MatchData md(pcre2_match_data_create(1, nullptr));
    if (!md)
        return false;
    return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(utf8.data()), utf8.size(), 0, 0, md.get(),
                       nullptr) >= 0;
}

} // namespace

// Decides whether c may appear in a group name, with `first` selecting the start rule. ASCII
// letters, '$' and '_' are answered directly, and only non-ASCII values reach the Unicode ID_Start
// or ID_Continue tables.
bool is_identifier_code_point(char32_t c, bool first) {
    if (c == U'$' || c == U'_' || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'))
        return true;
    // Digits, zero width non-joiner and zero width joiner may continue a name but never start one.
    if (!first && ((c >= U'0' && c <= U'9') || c == 0x200C || c == 0x200D))
        return true;
    // Any ASCII not accepted above is rejected here; values past 0x10FFFF and surrogates cannot be
    // encoded as UTF-8 and so never reach PCRE2.
    if (c < 0x80 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return false;
    // A function-local static compiles both patterns on the first non-ASCII query only; C++
    // guarantees that this initialisation runs once even with concurrent callers.
    static const IdentifierTables tables;
    return matches_code_point(first ? tables.start.get() : tables.part.get(), c);
}

// --- Translation -------------------------------------------------------------------------------

namespace {

// kEnd is what peek returns past the end of the input; it lies above 0x10FFFF, so no real code
// point compares equal to it. kMaxDepth bounds the nesting of groups and classes, which are parsed
// by recursion.
constexpr char32_t kEnd = 0xFFFFFFFF;
constexpr unsigned kMaxDepth = 200;

bool is_digit(char32_t c) {
    return c >= U'0' && c <= U'9';
}
bool is_hex(char32_t c) {
    return is_digit(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}
unsigned hex_value(char32_t c) {
    if (is_digit(c))
        return c - U'0';
    // OR-ing with 0x20 lowercases an ASCII letter, so 'B' (0x42) becomes 'b' and yields 11;
    // callers check is_hex first, so no other input arrives here.
    return (c | 0x20) - U'a' + 10;
}
bool is_alnum(char32_t c) {
    return is_digit(c) || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}
bool is_surrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}
// Searching for kEnd simply returns false, so callers that forget the end sentinel still get a
// correct "not in set" answer.
bool in(char32_t c, std::u32string_view set) {
    return set.find(c) != std::u32string_view::npos;
}

// Four sets for escapes and class syntax: characters that may be escaped outside a class (together
// with '/'), characters that are syntax inside a "v" mode class, punctuators that may be escaped
// inside a class, and punctuators that may not appear doubled in a class.
constexpr std::u32string_view kSyntaxCharacters = U"^$\\.*+?()[]{}|";
constexpr std::u32string_view kClassSetSyntax = U"()[]{}/-\\|";
constexpr std::u32string_view kClassSetReservedPunctuator = U"&-!#%,:;<=>@`~";
constexpr std::u32string_view kClassSetDoublePunctuator = U"&!#$%*+,.:;<=>?@^`~";

// Lowercase hex without leading zeros, built by prepending one nibble at a time; the do-while
// emits "0" for zero. For example 0x2028 gives "2028" and 0x0A gives "a".
std::string hex(char32_t c) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    do {
        s.insert(s.begin(), digits[c & 0xF]);
        c >>= 4;
    } while (c != 0);
    return s;
}

// One code point inside a PCRE2 class.
std::string class_char(char32_t c) {
    // The \x{...} form is a literal in PCRE2's UTF mode whatever the character, so metacharacters
    // such as ']' or '-' need no context-dependent escaping.
    return "\\x{" + hex(c) + "}";
}

// One code point outside a class; lone surrogates cannot occur in UTF-8 subjects.
void emit_char(std::string& out, char32_t c) {
    // A surrogate becomes (?!), an assertion that never matches, because a UTF-8 subject cannot
    // contain one; ASCII letters and digits stay readable, and everything else goes through
    // \x{...} so that PCRE2 metacharacters lose their meaning.
    if (is_surrogate(c))
        out += "(?!)";
    else if (is_alnum(c))
        out += static_cast<char>(c);
    else
        out += class_char(c);
}

// A class range with the surrogate block cut out (PCRE2 rejects surrogate end points).
std::string class_range(char32_t lo, char32_t hi) {
    // Emits the part below the surrogate block and the part above it. For example
    // class_range(0xD000, 0xE100) gives \x{d000}-\x{d7ff}\x{e000}-\x{e100}, and a range that lies
    // wholly inside the block emits nothing at all.
    const auto piece = [](char32_t a, char32_t b) {
        return a == b ? class_char(a) : class_char(a) + "-" + class_char(b);
    };
    std::string out;
    if (lo < 0xD800)
        out += piece(lo, std::min<char32_t>(hi, 0xD7FF));
    if (hi > 0xDFFF)
        out += piece(std::max<char32_t>(lo, 0xE000), hi);
    return out;
}

// ECMAScript WhiteSpace and LineTerminator, the meaning of \s.
constexpr std::array<std::pair<char32_t, char32_t>, 10> kWhiteSpace{{{0x09, 0x0D},
                                                                     {0x20, 0x20},
                                                                     {0xA0, 0xA0},
                                                                     {0x1680, 0x1680},
                                                                     {0x2000, 0x200A},
                                                                     {0x2028, 0x2029},
                                                                     {0x202F, 0x202F},
                                                                     {0x205F, 0x205F},
                                                                     {0x3000, 0x3000},
                                                                     {0xFEFF, 0xFEFF}}};

// Non-negated: the table ranges concatenated. Negated: the gaps between them, which relies on the
// table being ascending and non-overlapping; the first entry 0x09-0x0D gives the gap 0-0x08 and
// sets next to 0x0E, and after the last entry the gap 0xFF00-0x10FFFF closes the range.
std::string white_space_body(bool negated) {
    std::string out;
    if (!negated) {
        for (auto [lo, hi] : kWhiteSpace)
            out += class_range(lo, hi);
        return out;
    }
    char32_t next = 0;
    for (auto [lo, hi] : kWhiteSpace) {
        if (lo > next)
            out += class_range(next, lo - 1);
        next = hi + 1;
    }
    out += class_range(next, 0x10FFFF);
    return out;
}

// PCRE2 escape text for \n, \r, U+2028 and U+2029, not code points; it is placed inside [^...] or
// inside lookarounds to build "." and the multiline forms of "^" and "$".
constexpr std::string_view kLineTerminators = "\\n\\r\\x{2028}\\x{2029}";

// ECMAScript General_Category values (long and short) to PCRE2's short names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 76> kGeneralCategories{{
    {"C", "C"},
    {"Other", "C"},
    {"Cc", "Cc"},
    {"Control", "Cc"},
    {"cntrl", "Cc"},
    {"Cf", "Cf"},
    {"Format", "Cf"},
    {"Cn", "Cn"},
    {"Unassigned", "Cn"},
    {"Co", "Co"},
    {"Private_Use", "Co"},
    {"Cs", "Cs"},
    {"Surrogate", "Cs"},
    {"L", "L"},
    {"Letter", "L"},
    {"LC", "L&"},
    {"Cased_Letter", "L&"},
    {"Ll", "Ll"},
    {"Lowercase_Letter", "Ll"},
    {"Lm", "Lm"},
    {"Modifier_Letter", "Lm"},
    {"Lo", "Lo"},
    {"Other_Letter", "Lo"},
    {"Lt", "Lt"},
    {"Titlecase_Letter", "Lt"},
    {"Lu", "Lu"},
    {"Uppercase_Letter", "Lu"},
    {"M", "M"},
    {"Mark", "M"},
    {"Combining_Mark", "M"},
    {"Mc", "Mc"},
    {"Spacing_Mark", "Mc"},
    {"Me", "Me"},
    {"Enclosing_Mark", "Me"},
    {"Mn", "Mn"},
    {"Nonspacing_Mark", "Mn"},
    {"N", "N"},
    {"Number", "N"},
    {"Nd", "Nd"},
    {"Decimal_Number", "Nd"},
    {"digit", "Nd"},
    {"Nl", "Nl"},
    {"Letter_Number", "Nl"},
    {"No", "No"},
    {"Other_Number", "No"},
    {"P", "P"},
    {"Punctuation", "P"},
    {"punct", "P"},
    {"Pc", "Pc"},
    {"Connector_Punctuation", "Pc"},
    {"Pd", "Pd"},
    {"Dash_Punctuation", "Pd"},
    {"Pe", "Pe"},
    {"Close_Punctuation", "Pe"},
    {"Pf", "Pf"},
    {"Final_Punctuation", "Pf"},
    {"Pi", "Pi"},
    {"Initial_Punctuation", "Pi"},
    {"Po", "Po"},
    {"Other_Punctuation", "Po"},
    {"Ps", "Ps"},
    {"Open_Punctuation", "Ps"},
    {"S", "S"},
    {"Symbol", "S"},
    {"Sc", "Sc"},
    {"Currency_Symbol", "Sc"},
    {"Sk", "Sk"},
    {"Modifier_Symbol", "Sk"},
    {"Sm", "Sm"},
    {"Math_Symbol", "Sm"},
    {"So", "So"},
    {"Other_Symbol", "So"},
    {"Z", "Z"},
    {"Separator", "Z"},
    {"Zl", "Zl"},
    {"Line_Separator", "Zl"},
}};
// Holds the remaining entries of the same mapping; general_category searches it only after
// kGeneralCategories.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kMoreCategories{{
    {"Zp", "Zp"},
    {"Paragraph_Separator", "Zp"},
    {"Zs", "Zs"},
    {"Space_Separator", "Zs"},
}};

// Exact, case-sensitive linear search over both tables, for example "Cased_Letter" gives "L&" and
// "Lu" gives "Lu"; nullopt lets property_escape try the binary properties next.
std::optional<std::string_view> general_category(std::string_view name) {
    for (auto [js, pcre] : kGeneralCategories)
        if (js == name)
            return pcre;
    for (auto [js, pcre] : kMoreCategories)
        if (js == name)
            return pcre;
    return std::nullopt;
}

// ECMAScript's binary Unicode properties (names and aliases); PCRE2 knows them by the same
// names. "Any", "ASCII" and "Assigned" are handled separately.
constexpr std::array<std::string_view, 104> kBinaryProperties{
    "ASCII_Hex_Digit",
    "AHex",
    "Alphabetic",
    "Alpha",
    "Bidi_Control",
    "Bidi_C",
    "Bidi_Mirrored",
    "Bidi_M",
    "Case_Ignorable",
    "CI",
    "Cased",
    "Changes_When_Casefolded",
    "CWCF",
    "Changes_When_Casemapped",
    "CWCM",
    "Changes_When_Lowercased",
    "CWL",
    "Changes_When_NFKC_Casefolded",
    "CWKCF",
    "Changes_When_Titlecased",
    "CWT",
    "Changes_When_Uppercased",
    "CWU",
    "Dash",
    "Default_Ignorable_Code_Point",
    "DI",
    "Deprecated",
    "Dep",
    "Diacritic",
    "Dia",
    "Emoji",
    "Emoji_Component",
    "EComp",
    "Emoji_Modifier",
    "EMod",
    "Emoji_Modifier_Base",
    "EBase",
    "Emoji_Presentation",
    "EPres",
    "Extended_Pictographic",
    "ExtPict",
    "Extender",
    "Ext",
    "Grapheme_Base",
    "Gr_Base",
    "Grapheme_Extend",
    "Gr_Ext",
    "Hex_Digit",
    "Hex",
    "IDS_Binary_Operator",
    "IDSB",
    "IDS_Trinary_Operator",
    "IDST",
    "ID_Continue",
    "IDC",
    "ID_Start",
    "IDS",
    "Ideographic",
    "Ideo",
    "Join_Control",
    "Join_C",
    "Logical_Order_Exception",
    "LOE",
    "Lowercase",
    "Lower",
    "Math",
    "Noncharacter_Code_Point",
    "NChar",
    "Pattern_Syntax",
    "Pat_Syn",
    "Pattern_White_Space",
    "Pat_WS",
    "Quotation_Mark",
    "QMark",
    "Radical",
    "Regional_Indicator",
    "RI",
    "Sentence_Terminal",
    "STerm",
    "Soft_Dotted",
    "SD",
    "Terminal_Punctuation",
    "Term",
    "Unified_Ideograph",
    "UIdeo",
    "Uppercase",
    "Upper",
    "Variation_Selector",
    "VS",
    "White_Space",
    "space",
    "XID_Continue",
    "XIDC",
    "XID_Start",
    "XIDS",
    "Any",
    "ASCII",
    "Assigned",
    "Emoji_Keycap_Sequence",
    "RGI_Emoji",
    "RGI_Emoji_Flag_Sequence",
    "RGI_Emoji_Modifier_Sequence",
    "RGI_Emoji_Tag_Sequence",
    "RGI_Emoji_ZWJ_Sequence",
};

// Only consulted for names already found in kBinaryProperties; a name matching here is rejected
// with its own message instead of being handed to PCRE2.
bool is_string_property(std::string_view name) {
    return name == "Basic_Emoji" || name == "Emoji_Keycap_Sequence" || name == "RGI_Emoji" ||
           name.starts_with("RGI_Emoji_");
}

// A class set being built: single characters as a PCRE2 class body, plus single-character
// expressions that cannot join a PCRE2 class, plus strings from \q{...}.
struct ClassSet {
    // Class content without the brackets; concatenating two bodies forms their union.
    std::string body;
    // Complete expressions that each match one character but cannot sit inside a PCRE2 class, such
    // as negated nested classes, intersections and subtractions.
    std::vector<std::string> alternatives;
    // Strings from \q{...} whose length is not one, including the empty string.
    std::vector<std::u32string> strings;
    // True when the set may match something other than exactly one character; negating such a set
    // is an error.
    bool may_contain_strings = false;

    // Union of two sets: bodies concatenate, the lists append, and the string flag is OR-ed.
    void merge(ClassSet&& other) {
        body += other.body;
        for (auto& a : other.alternatives)
            alternatives.push_back(std::move(a));
        for (auto& s : other.strings)
            strings.push_back(std::move(s));
        may_contain_strings = may_contain_strings || other.may_contain_strings;
    }
    // True when the whole set fits in a single PCRE2 class, so negation can use [^...] directly.
    bool simple() const { return alternatives.empty() && strings.empty(); }
};

// Builds one expression from a set, with the strings sorted longest first (stable for equal
// lengths) so that the alternation tries longer strings first. For example body \x{61} with the
// string "bc" gives (?:bc|[\x{61}]); an empty set gives (?!), which never matches.
std::string to_expression(ClassSet set) {
    std::vector<std::string> parts;
    std::stable_sort(set.strings.begin(), set.strings.end(),
                     [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& s : set.strings) {
        std::string literal;
        for (char32_t c : s)
            emit_char(literal, c);
        parts.push_back(std::move(literal));
    }
    if (!set.body.empty())
        parts.push_back("[" + set.body + "]");
    for (auto& a : set.alternatives)
        parts.push_back(std::move(a));
    if (parts.empty())
        return "(?!)";
    // A lone class or alternative is returned bare, but a lone string is still wrapped so that a
    // following quantifier applies to the whole string and not only to its last character.
    if (parts.size() == 1 && set.strings.empty())
        return parts.front();
    std::string out = "(?:";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += '|';
        out += parts[i];
    }
    return out + ")";
}

// Modifier state while translating; group() saves it on entry and restores it at the group's end,
// so (?m:...) and (?s:...) reach only their own contents.
struct Flags {
    bool ignore_case = false;
    bool multiline = false;
    bool dot_all = false;
};

// Recursive descent over the code points that appends PCRE2 text to out_ as it goes; each parsing
// method returns false after recording its error, and the callers pass that false upward without
// emitting more.
class Translator {
public:
    explicit Translator(std::u32string_view source) : src_(source) {}

    // scan_groups must run first so that capture_count_ and names_ already hold forward groups. A
    // ')' at top level stops disjunction early, which leaves pos_ short of the end; the final
    // check on error_ catches failures from either cause.
    Result<Translation> run() {
        scan_groups();
        if (disjunction() && pos_ != src_.size())
            fail("unmatched ')'");
        if (!error_.empty())
            return Error{error_};
        return Translation{std::move(out_), static_cast<std::size_t>(capture_count_),
                           bookkeeping_count_};
    }

private:
    // Returning kEnd past the end lets callers compare the result without separate bounds checks.
    char32_t peek(std::size_t ahead = 0) const {
        return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : kEnd;
    }
    bool eat(char32_t c) {
        if (peek() != c)
            return false;
        ++pos_;
        return true;
    }
    bool starts(std::u32string_view s) const { return src_.substr(pos_).starts_with(s); }
    // Keeps only the first message, so an outer failure never hides the inner cause; it always
    // returns false, so `return fail(...)` records the error and unwinds in one step.
    bool fail(std::string message) {
        if (error_.empty())
            error_ = std::move(message);
        return false;
    }

    // Counts capturing groups and collects group names before the real pass, since
    // backreferences may point forwards.
    void scan_groups() {
        // A light pass that skips the character after each backslash and ignores '(' inside
        // classes (nested brackets are counted). A '(' not followed by '?' is a capturing group,
        // and "(?<" not followed by '=' or '!' is a named one; after the increment capture_count_
        // equals that group's number in source order.
        int class_depth = 0;
        for (std::size_t i = 0; i < src_.size(); ++i) {
            const char32_t c = src_[i];
            if (c == U'\\') {
                ++i;
            } else if (class_depth > 0) {
                class_depth += c == U'[' ? 1 : c == U']' ? -1 : 0;
            } else if (c == U'[') {
                class_depth = 1;
            } else if (c == U'(') {
                const char32_t n1 = i + 1 < src_.size() ? src_[i + 1] : kEnd;
                const char32_t n2 = i + 2 < src_.size() ? src_[i + 2] : kEnd;
                const char32_t n3 = i + 3 < src_.size() ? src_[i + 3] : kEnd;
                if (n1 != U'?') {
                    ++capture_count_;
                } else if (n2 == U'<' && n3 != U'=' && n3 != U'!') {
                    ++capture_count_;
                    // group_name expects its index at the '<', which is two past the '('.
                    std::size_t at = i + 2;
                    if (auto name = group_name(at))
                        names_.emplace_back(std::move(*name), capture_count_);
                }
            }
        }
        // group_name may have called fail during this pass; clearing error_ leaves the real pass
        // to report each error where it occurs.
        error_.clear();
    }

    // A backreference to script groups; duplicate names (allowed in different alternatives)
    // refer to whichever of their groups took part.
    static std::string backreference(const std::vector<std::uint64_t>& groups) {
        std::string expression;
        for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
            const std::string name = "g" + std::to_string(*it);
            if (groups.size() == 1)
                return "\\k<" + name + ">";
            expression = "(?(<" + name + ">)\\k<" + name + ">" +
                         (expression.empty() ? "" : "|" + expression) + ")";
        }
        return expression;
    }

    // Every group number carrying this name, in source order; empty when no group has it.
    std::vector<std::uint64_t> groups_named(const std::u32string& name) const {
        std::vector<std::uint64_t> groups;
        for (const auto& [n, number] : names_)
            if (n == name)
                groups.push_back(number);
        return groups;
    }

    // \u escapes: \uXXXX (joining an escaped surrogate pair) and \u{X...}. `at` is just
    // past the "u".
    std::optional<char32_t> unicode_escape(std::size_t& at) {
        const auto ch = [&](std::size_t i) { return i < src_.size() ? src_[i] : kEnd; };
        if (ch(at) == U'{') {
            std::size_t i = at + 1;
            std::uint32_t value = 0;
            std::size_t digits = 0;
            while (is_hex(ch(i))) {
                value = value * 16 + hex_value(ch(i));
                if (value > 0x10FFFF) {
                    fail("invalid Unicode escape");
                    return std::nullopt;
                }
                ++i;
                ++digits;
            }
            if (digits == 0 || ch(i) != U'}') {
                fail("invalid Unicode escape");
                return std::nullopt;
            }
            at = i + 1;
            return static_cast<char32_t>(value);
        }
        const auto four = [&](std::size_t i) -> std::optional<char32_t> {
            char32_t v = 0;
            for (std::size_t k = 0; k < 4; ++k) {
                if (!is_hex(ch(i + k)))
                    return std::nullopt;
                v = v * 16 + hex_value(ch(i + k));
            }
            return v;
        };
        auto lead = four(at);
        if (!lead) {
            fail("invalid Unicode escape");
            return std::nullopt;
        }
        at += 4;
        if (*lead >= 0xD800 && *lead <= 0xDBFF && ch(at) == U'\\' && ch(at + 1) == U'u') {
            if (auto trail = four(at + 2); trail && *trail >= 0xDC00 && *trail <= 0xDFFF) {
                at += 6;
                return 0x10000 + ((*lead - 0xD800) << 10) + (*trail - 0xDC00);
            }
        }
        // A surrogate without its partner is returned as it stands; emit_char later turns it into
        // an expression that never matches.
        return lead;
    }

    // "<name>" of a named group or \k; `at` points at "<" and ends past ">".
    std::optional<std::u32string> group_name(std::size_t& at) {
        if (at >= src_.size() || src_[at] != U'<') {
            fail("invalid group name");
            return std::nullopt;
        }
        ++at;
        std::u32string name;
        while (true) {
            if (at >= src_.size()) {
                fail("invalid group name");
                return std::nullopt;
            }
            char32_t c = src_[at];
            if (c == U'>')
                break;
            if (c == U'\\') {
                if (at + 1 >= src_.size() || src_[at + 1] != U'u') {
                    fail("invalid group name");
                    return std::nullopt;
                }
                at += 2;
                auto cp = unicode_escape(at);
                if (!cp)
                    return std::nullopt;
                c = *cp;
            } else {
                ++at;
            }
            if (!is_identifier_code_point(c, name.empty())) {
                fail("invalid group name");
                return std::nullopt;
            }
            name += c;
        }
        ++at;
        if (name.empty()) {
            fail("invalid group name");
            return std::nullopt;
        }
        return name;
    }

    // Alternatives are copied with a plain '|'; a ')' is left unconsumed for the caller,
    // group_body or run, to handle.
    bool disjunction() {
        if (!alternative())
            return false;
        while (eat(U'|')) {
            out_ += '|';
            if (!alternative())
                return false;
        }
        return true;
    }

    // Stops at '|' or ')' without consuming it, which allows empty alternatives such as the one
    // after "a|".
    bool alternative() {
        while (pos_ < src_.size() && peek() != U'|' && peek() != U')')
            if (!term())
                return false;
        return true;
    }

    // '{' always starts a quantifier here, so "a{" or "a{x}" fail as incomplete quantifiers
    // instead of being read as literal braces.
    bool quantifier_ahead() const {
        const char32_t c = peek();
        return c == U'*' || c == U'+' || c == U'?' || c == U'{';
    }

    // Assertions take no quantifier; a following quantifier character is an error.
    bool not_quantified() { return quantifier_ahead() ? fail("nothing to repeat") : true; }

    bool term() {
        const char32_t c = peek();
        // Compiled without PCRE2_MULTILINE, "^" matches only at the subject start. In multiline
        // mode the lookbehind for "not a non-terminator" is true at the start of the subject or
        // right after any of the four line terminators.
        if (c == U'^') {
            ++pos_;
            out_ += flags_.multiline ? "(?<![^" + std::string(kLineTerminators) + "])" : "^";
            return not_quantified();
        }
        if (c == U'$') {
            ++pos_;
            // With PCRE2_DOLLAR_ENDONLY a bare "$" matches only at the very end and not before a
            // final newline; the multiline lookahead is also true just before any line terminator.
            out_ += flags_.multiline ? "(?![^" + std::string(kLineTerminators) + "])" : "$";
            return not_quantified();
        }
        // Passed through unchanged; without UCP, PCRE2's word boundary uses ASCII word characters,
        // as in ECMAScript.
        if (c == U'\\' && (peek(1) == U'b' || peek(1) == U'B')) {
            out_ += peek(1) == U'b' ? "\\b" : "\\B";
            pos_ += 2;
            return not_quantified();
        }
        // Lookaheads and lookbehinds copy their opener verbatim, three or four code points such as
        // "(?<=", and may not be quantified.
        if (c == U'(' && peek(1) == U'?' &&
            (peek(2) == U'=' || peek(2) == U'!' ||
             (peek(2) == U'<' && (peek(3) == U'=' || peek(3) == U'!')))) {
            const std::size_t len = peek(2) == U'<' ? 4 : 3;
            out_ += u32_to_utf8(src_.substr(pos_, len));
            pos_ += len;
            if (!group_body())
                return false;
            return not_quantified();
        }
        // Remembering where the atom's output began lets a wrapper be inserted in front of it once
        // a quantifier turns up.
        const std::size_t out_before = out_.size();
        const std::uint64_t groups_before = groups_seen_;
        if (!atom())
            return false;
        if (!quantifier_ahead())
            return true;
        std::string text;
        std::uint64_t min = 0;
        if (!quantifier(text, min))
            return false;
        // Scripts reject iterations past the minimum that match nothing; that only shows
        // in captures, so groups holding captures get a check when the minimum is zero.
        if (min == 0 && groups_seen_ > groups_before) {
            const std::string k = std::to_string(bookkeeping_count_++);
            out_.insert(out_before, "(?:(?<b" + k + ">)");
            out_ += "(?C\"" + k + "\"))";
        }
        out_ += text;
        return true;
    }

    // Depth counts nested groups so that deep nesting fails with an error rather than exhausting
    // the stack; on success the closing ')' is emitted and the depth restored.
    bool group_body() {
        if (++depth_ > kMaxDepth)
            return fail("regular expression nested too deeply");
        if (!disjunction())
            return false;
        if (!eat(U')'))
            return fail("missing ')'");
        out_ += ')';
        --depth_;
        return true;
    }

    // The value saturates at 2^53, so a long digit string cannot overflow; for example
    // "99999999999999999999" reads as 2^53. Returns whether at least one digit was consumed.
    static bool read_number(std::u32string_view src, std::size_t& at, std::uint64_t& value) {
        const std::size_t start = at;
        value = 0;
        while (at < src.size() && is_digit(src[at])) {
            value = std::min<std::uint64_t>(value * 10 + (src[at] - U'0'), 1ULL << 53);
            ++at;
        }
        return at > start;
    }

    // Sets the minimum count ('+' gives 1, '*' and '?' give 0, braces give their first number) and
    // rebuilds the quantifier text in ASCII, for example "{2,}" stays "{2,}". A lazy '?' is
    // appended, and a further quantifier after that is an error.
    bool quantifier(std::string& text, std::uint64_t& min_out) {
        const char32_t c = peek();
        min_out = c == U'+' ? 1 : 0;
        if (c == U'{') {
            std::size_t at = pos_ + 1;
            std::uint64_t min = 0, max = 0;
            if (!read_number(src_, at, min))
                return fail("incomplete quantifier");
            bool has_comma = false, has_max = false;
            if (at < src_.size() && src_[at] == U',') {
                has_comma = true;
                ++at;
                has_max = read_number(src_, at, max);
            }
            if (at >= src_.size() || src_[at] != U'}')
                return fail("incomplete quantifier");
            // Only checked when a maximum exists, so "{3,1}" fails while "{3,}" passes.
            if (has_max && max < min)
                return fail("numbers out of order in {} quantifier");
            pos_ = at + 1;
            min_out = min;
            text += "{" + std::to_string(min);
            if (has_comma)
                text += ",";
            if (has_max)
                text += std::to_string(max);
            text += "}";
        } else {
            text += static_cast<char>(c);
            ++pos_;
        }
        if (eat(U'?'))
            text += '?';
        if (quantifier_ahead())
            return fail("nothing to repeat");
        return true;
    }

    // Characters that cannot start an atom are errors rather than literals; anything else is one
    // literal code point.
    bool atom() {
        const char32_t c = peek();
        switch (c) {
        case U'.':
            ++pos_;
            // Without dot_all "." is any character except the four line terminators; with it,
            // (?s:.) matches every character because the pattern is compiled without PCRE2_DOTALL.
            out_ += flags_.dot_all ? "(?s:.)" : "[^" + std::string(kLineTerminators) + "]";
            return true;
        case U'(':
            return group();
        case U'[': {
            std::string expression;
            if (!class_expression(expression))
                return false;
            out_ += expression;
            return true;
        }
        case U'\\':
            return atom_escape();
        case U'*':
        case U'+':
        case U'?':
            return fail("nothing to repeat");
        case U'{':
        case U'}':
        case U']':
        case U')':
        case U'|':
            return fail("lone quantifier brackets");
        default:
            emit_char(out_, c);
            ++pos_;
            return true;
        }
    }

    // Capturing and named groups both become (?<gN>...), with N counted in source order as in
    // scan_groups; script names never reach PCRE2 and are resolved through names_ by \k. Modifier
    // groups need at least one flag, each flag at most once on either side of a single dash.
    bool group() {
        ++pos_; // "("
        const Flags saved = flags_;
        if (peek() != U'?') {
            out_ += "(?<g" + std::to_string(++groups_seen_) + ">";
        } else if (peek(1) == U':') {
            out_ += "(?:";
            pos_ += 2;
        } else if (peek(1) == U'<') {
            std::size_t at = pos_ + 1;
            if (!group_name(at))
                return false;
            pos_ = at;
            out_ += "(?<g" + std::to_string(++groups_seen_) + ">";
        } else {
            // Modifiers: (?ims-ims:...)
            ++pos_;
            std::u32string add, remove;
            bool dash = false;
            while (true) {
                const char32_t f = peek();
                if (f == U'i' || f == U'm' || f == U's') {
                    if (in(f, add) || in(f, remove))
                        return fail("repeated flag in modifiers");
                    (dash ? remove : add) += f;
                    ++pos_;
                } else if (f == U'-' && !dash) {
                    dash = true;
                    ++pos_;
                } else {
                    break;
                }
            }
            if (!eat(U':') || (add.empty() && remove.empty()))
                return fail("invalid group");
            const auto apply = [&](std::u32string_view set, bool value) {
                for (char32_t f : set) {
                    if (f == U'i')
                        flags_.ignore_case = value;
                    else if (f == U'm')
                        flags_.multiline = value;
                    else
                        flags_.dot_all = value;
                }
            };
            apply(add, true);
            apply(remove, false);
            // Only 'i' is forwarded to PCRE2, because 'm' and 's' are realised through flags_ when
            // "^", "$" and "." are emitted; for example "(?i-s:" becomes (?i: and "(?m:" becomes
            // (?:.
            out_ += "(?";
            if (in(U'i', add))
                out_ += 'i';
            if (in(U'i', remove))
                out_ += "-i";
            out_ += ':';
        }
        const bool ok = group_body();
        flags_ = saved;
        return ok;
    }

    // Escapes valid in both contexts; `pos_` is just past the backslash.
    std::optional<char32_t> character_escape() {
        const char32_t c = peek();
        switch (c) {
        case U'f':
            ++pos_;
            return 0x0C;
        case U'n':
            ++pos_;
            return 0x0A;
        case U'r':
            ++pos_;
            return 0x0D;
        case U't':
            ++pos_;
            return 0x09;
        case U'v':
            ++pos_;
            return 0x0B;
        case U'c': {
            const char32_t l = peek(1);
            if (!((l >= U'a' && l <= U'z') || (l >= U'A' && l <= U'Z'))) {
                fail("invalid control escape");
                return std::nullopt;
            }
            pos_ += 2;
            return l % 32;
        }
        case U'0':
            if (is_digit(peek(1))) {
                fail("invalid decimal escape");
                return std::nullopt;
            }
            ++pos_;
            return 0;
        case U'x':
            if (!is_hex(peek(1)) || !is_hex(peek(2))) {
                fail("invalid hexadecimal escape");
                return std::nullopt;
            }
            pos_ += 3;
            // pos_ has already moved past both digits, so the digits sit at pos_ - 2 and pos_ - 1;
            // for example "\x41" gives 4 * 16 + 1 = 65.
            return hex_value(src_[pos_ - 2]) * 16 + hex_value(src_[pos_ - 1]);
        case U'u': {
            std::size_t at = pos_ + 1;
            auto cp = unicode_escape(at);
            if (!cp)
                return std::nullopt;
            pos_ = at;
            return cp;
        }
        default:
            if (c != kEnd && (in(c, kSyntaxCharacters) || c == U'/')) {
                ++pos_;
                return c;
            }
            fail(c == kEnd ? "\\ at end of pattern" : "invalid escape");
            return std::nullopt;
        }
    }

    // \p{...} / \P{...}; `pos_` is at the "p" or "P".
    std::optional<std::string> property_escape() {
        bool negated = peek() == U'P';
        ++pos_;
        if (!eat(U'{')) {
            fail("invalid property name");
            return std::nullopt;
        }
        std::string name, value;
        bool has_value = false;
        while (true) {
            const char32_t c = peek();
            if (c == U'}')
                break;
            if (c == U'=' && !has_value) {
                has_value = true;
            } else if (is_alnum(c) || c == U'_') {
                (has_value ? value : name) += static_cast<char>(c);
            } else {
                fail("invalid property name");
                return std::nullopt;
            }
            ++pos_;
        }
        ++pos_;
        std::string mapped;
        if (has_value) {
            if (name.empty() || value.empty()) {
                fail("invalid property name");
                return std::nullopt;
            }
            if (name == "General_Category" || name == "gc") {
                if (auto gc = general_category(value))
                    mapped = *gc;
            } else if (name == "Script" || name == "sc") {
                mapped = "sc:" + value;
            } else if (name == "Script_Extensions" || name == "scx") {
                mapped = "scx:" + value;
            }
        } else if (auto gc = general_category(name)) {
            mapped = *gc;
        } else if (std::find(kBinaryProperties.begin(), kBinaryProperties.end(), name) !=
                   kBinaryProperties.end()) {
            if (is_string_property(name)) {
                fail("properties of strings are not supported");
                return std::nullopt;
            }
            // "Assigned" is expressed as the negation of Cn, so \p{Assigned} becomes \P{Cn} and
            // \P{Assigned} becomes \p{Cn}.
            if (name == "Assigned") {
                negated = !negated;
                mapped = "Cn";
            } else {
                mapped = name;
            }
        }
        if (mapped.empty()) {
            fail("invalid property name");
            return std::nullopt;
        }
        return std::string(negated ? "\\P{" : "\\p{") + mapped + "}";
    }

    // A decimal escape is always a backreference, forwards or backwards, up to capture_count_ from
    // the scan pass; \0 is left to character_escape. \k needs a name that some group declares. \s
    // and \S use the explicit white-space ranges, while \d and \w stay ASCII because UCP is off.
    bool atom_escape() {
        ++pos_; // backslash
        const char32_t c = peek();
        if (c >= U'1' && c <= U'9') {
            std::uint64_t n = 0;
            read_number(src_, pos_, n);
            if (n > capture_count_)
                return fail("invalid backreference");
            out_ += backreference({n});
            return true;
        }
        if (c == U'k') {
            std::size_t at = pos_ + 1;
            auto name = group_name(at);
            if (!name)
                return false;
            const auto groups = groups_named(*name);
            if (groups.empty())
                return fail("invalid named reference");
            pos_ = at;
            out_ += backreference(groups);
            return true;
        }
        if (c == U'd' || c == U'D' || c == U'w' || c == U'W') {
            out_ += '\\';
            out_ += static_cast<char>(c);
            ++pos_;
            return true;
        }
        if (c == U's' || c == U'S') {
            out_ += (c == U's' ? "[" : "[^") + white_space_body(false) + "]";
            ++pos_;
            return true;
        }
        if (c == U'p' || c == U'P') {
            auto p = property_escape();
            if (!p)
                return false;
            out_ += *p;
            return true;
        }
        auto cp = character_escape();
        if (!cp)
            return false;
        emit_char(out_, *cp);
        return true;
    }

    // --- classes ("v" mode) ---

    struct Operand {
        // A single character, usable as a range end point, or a set when is_char is false.
        bool is_char = false;
        char32_t ch = 0;
        ClassSet set;
    };

    // A negated class may not contain strings. A simple negated class becomes [^body], and an
    // empty one "[^]" becomes any single character; otherwise a negative lookahead is followed by
    // one character. An empty "[]" becomes (?!) through to_expression.
    bool class_expression(std::string& expression) {
        ClassSet set;
        bool negated = false;
        if (!class_contents(set, negated))
            return false;
        if (!negated) {
            expression = to_expression(std::move(set));
            return true;
        }
        if (set.may_contain_strings)
            return fail("negated character class may contain strings");
        if (set.simple())
            expression = set.body.empty() ? "(?s:.)" : "[^" + set.body + "]";
        else
            expression = "(?:(?!" + to_expression(std::move(set)) + ")(?s:.))";
        return true;
    }

    // Parses "[...]" into `set`; `negated` tells whether it started with "[^".
    bool class_contents(ClassSet& set, bool& negated) {
        if (++depth_ > kMaxDepth)
            return fail("regular expression nested too deeply");
        ++pos_; // "["
        negated = eat(U'^');
        if (eat(U']')) {
            --depth_;
            return true;
        }
        Operand first;
        if (!operand(first))
            return false;
        if (starts(U"&&") || starts(U"--")) {
            const bool intersection = starts(U"&&");
            std::vector<ClassSet> operands;
            operands.push_back(as_set(std::move(first)));
            while (!eat(U']')) {
                if (!starts(intersection ? U"&&" : U"--"))
                    return fail("invalid set operation in character class");
                pos_ += 2;
                // Rejects "&&&", which would otherwise parse as "&&" followed by an '&' operand.
                if (intersection && peek() == U'&')
                    return fail("invalid set operation in character class");
                Operand next;
                if (!operand(next))
                    return false;
                operands.push_back(as_set(std::move(next)));
            }
            set = intersection ? intersect(std::move(operands)) : subtract(std::move(operands));
            --depth_;
            return true;
        }
        Operand current = std::move(first);
        while (true) {
            // A range needs a character on both sides; "--" is left alone here so that it reaches
            // the mixed-operator error below.
            if (current.is_char && peek() == U'-' && peek(1) != U'-') {
                ++pos_;
                Operand high;
                if (!operand(high))
                    return false;
                if (!high.is_char)
                    return fail("invalid character class range");
                if (high.ch < current.ch)
                    return fail("range out of order in character class");
                set.body += class_range(current.ch, high.ch);
            } else {
                set.merge(as_set(std::move(current)));
            }
            if (eat(U']'))
                break;
            if (starts(U"&&") || starts(U"--"))
                return fail("invalid set operation in character class");
            current = Operand{};
            if (!operand(current))
                return false;
        }
        --depth_;
        return true;
    }

    // A single character becomes a one-entry body; a surrogate gives an empty set, since a UTF-8
    // subject cannot contain it.
    static ClassSet as_set(Operand&& op) {
        if (!op.is_char)
            return std::move(op.set);
        ClassSet set;
        if (!is_surrogate(op.ch))
            set.body = class_char(op.ch);
        return set;
    }

    // Every operand but the last is a lookahead and the last one consumes, so A && B gives
    // (?:(?=A)B). The result may contain strings only if every operand may.
    static ClassSet intersect(std::vector<ClassSet> operands) {
        ClassSet result;
        result.may_contain_strings = true;
        std::string expression = "(?:";
        for (std::size_t i = 0; i < operands.size(); ++i) {
            result.may_contain_strings =
                result.may_contain_strings && operands[i].may_contain_strings;
            const std::string e = to_expression(std::move(operands[i]));
            expression += i + 1 < operands.size() ? "(?=" + e + ")" : e;
        }
        result.alternatives.push_back(expression + ")");
        return result;
    }

    // Each subtrahend becomes a negative lookahead in front of the first operand, so "[\w--\d]"
    // gives (?:(?![\d])[\w]); only the first operand decides whether strings remain possible.
    static ClassSet subtract(std::vector<ClassSet> operands) {
        ClassSet result;
        result.may_contain_strings = operands.front().may_contain_strings;
        std::string expression = "(?:";
        for (std::size_t i = 1; i < operands.size(); ++i)
            expression += "(?!" + to_expression(std::move(operands[i])) + ")";
        expression += to_expression(std::move(operands.front())) + ")";
        result.alternatives.push_back(expression);
        return result;
    }

    // Reads one operand of a "v" mode class. Nested negated classes cannot join a PCRE2 body and
    // become alternatives instead; class escapes such as \d, \s, \S and \p produce body text, and
    // \q produces strings. Unescaped class syntax characters and doubled punctuators such as "!!"
    // are errors.
    bool operand(Operand& op) {
        const char32_t c = peek();
        if (c == kEnd)
            return fail("unterminated character class");
        if (c == U'[') {
            ClassSet inner;
            bool negated = false;
            if (!class_contents(inner, negated))
                return false;
            if (!negated) {
                op.set = std::move(inner);
            } else if (inner.may_contain_strings) {
                return fail("negated character class may contain strings");
            } else if (inner.simple()) {
                op.set.alternatives.push_back(inner.body.empty() ? "(?s:.)"
                                                                 : "[^" + inner.body + "]");
            } else {
                op.set.alternatives.push_back("(?:(?!" + to_expression(std::move(inner)) +
                                              ")(?s:.))");
            }
            return true;
        }
        if (c == U'\\') {
            const char32_t n = peek(1);
            if (n == U'd' || n == U'D' || n == U'w' || n == U'W') {
                op.set.body = std::string("\\") + static_cast<char>(n);
                pos_ += 2;
                return true;
            }
            if (n == U's' || n == U'S') {
                op.set.body = white_space_body(n == U'S');
                pos_ += 2;
                return true;
            }
            if (n == U'p' || n == U'P') {
                ++pos_;
                auto p = property_escape();
                if (!p)
                    return false;
                op.set.body = *p;
                return true;
            }
            if (n == U'q') {
                pos_ += 2;
                return class_strings(op.set);
            }
            // Skips the backslash first, because character_escape expects pos_ just past it.
            ++pos_;
            // Inside a class \b means backspace (0x08), not a word boundary.
            if (n == U'b') {
                ++pos_;
                op.is_char = true;
                op.ch = 0x08;
                return true;
            }
            if (n != kEnd && in(n, kClassSetReservedPunctuator)) {
                ++pos_;
                op.is_char = true;
                op.ch = n;
                return true;
            }
            auto cp = character_escape();
            if (!cp)
                return false;
            op.is_char = true;
            op.ch = *cp;
            return true;
        }
        if (in(c, kClassSetSyntax))
            return fail("invalid character in character class");
        if (c == peek(1) && in(c, kClassSetDoublePunctuator))
            return fail("invalid set operation in character class");
        op.is_char = true;
        op.ch = c;
        ++pos_;
        return true;
    }

    // \q{abc|d|...}; `pos_` is just past "\q".
    bool class_strings(ClassSet& set) {
        if (!eat(U'{'))
            return fail("invalid escape");
        std::u32string current;
        const auto finish = [&] {
            if (current.size() == 1) {
                if (!is_surrogate(current[0]))
                    set.body += class_char(current[0]);
            } else {
                set.may_contain_strings = true;
                set.strings.push_back(current);
            }
            current.clear();
        };
        while (true) {
            const char32_t c = peek();
            if (c == kEnd)
                return fail("unterminated class string");
            if (c == U'}') {
                ++pos_;
                finish();
                return true;
            }
            if (c == U'|') {
                ++pos_;
                finish();
                continue;
            }
            Operand op;
            if (c == U'\\' && peek(1) != U'b' && !in(peek(1), kClassSetReservedPunctuator)) {
                ++pos_;
                auto cp = character_escape();
                if (!cp)
                    return false;
                current += *cp;
                continue;
            }
            if (!operand(op) || !op.is_char)
                return fail("invalid class string");
            current += op.ch;
        }
    }

    // The translator only views the pattern, so the pattern must outlive run().
    std::u32string_view src_;
    // Index into src_ counted in code points, not in bytes.
    std::size_t pos_ = 0;
    // PCRE2 pattern text in UTF-8, built up as parsing proceeds.
    std::string out_;
    std::string error_;
    // Current nesting of groups and classes, checked against kMaxDepth.
    unsigned depth_ = 0;
    // Total capturing groups from the scan pass; backreference numbers are checked against it.
    std::uint64_t capture_count_ = 0;
    // Capturing groups opened so far in the real pass; term compares it before and after an atom
    // to see whether the atom holds captures.
    std::uint64_t groups_seen_ = 0;
    // Number of bookkeeping groups emitted; the k-th one is named "b" followed by k.
    std::size_t bookkeeping_count_ = 0;
    // Group name and group number pairs in source order; duplicates are kept so that \k can refer
    // to all of them.
    std::vector<std::pair<std::u32string, std::uint64_t>> names_;
    Flags flags_;
};

} // namespace

// Builds a fresh Translator on each call, because its position, output and counters are
// single-use.
Result<Translation> translate_js_regex(std::u32string_view pattern) {
    return Translator(pattern).run();
}

// The translated text is compiled with PCRE2_UTF; DOLLAR_ENDONLY keeps "$" at the very end,
// MATCH_UNSET_BACKREF lets a backreference to an unset group match empty, NEVER_UCP keeps \d \w \b
// ASCII even if the pattern asks for UCP, and NEVER_BACKSLASH_C forbids \C. Errors from
// translation and from PCRE2 share one prefix.
Result<Regex> Regex::compile(std::u32string_view pattern, bool ignore_case) {
    auto translated = translate_js_regex(pattern);
    if (!translated)
        return Error{"invalid regular expression: " + translated.error().message};
    int error = 0;
    PCRE2_SIZE offset = 0;
    const std::uint32_t options = PCRE2_UTF | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_UNSET_BACKREF |
                                  PCRE2_NEVER_UCP | PCRE2_NEVER_BACKSLASH_C |
                                  (ignore_case ? PCRE2_CASELESS : 0u);
    std::unique_ptr<pcre2_real_code_8, CodeFree> code(
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated->pattern.data()),
                      translated->pattern.size(), options, &error, &offset, nullptr));
    if (!code)
        return Error{"invalid regular expression: " + pcre2_message(error)};
    // Without JIT support the interpreter is used; that is only slower.
    (void)pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
    // PCRE2 numbers every capturing group, bookkeeping ones included, so script numbers are mapped
    // by name. For example "(a)*(b)" gives b0 = 1, g1 = 2 and g2 = 3, so group_numbers_ is {2, 3}
    // and bookkeeping_numbers_ is {1}.
    Regex regex(std::move(code), std::move(translated->pattern));
    const auto number = [&](const std::string& name) {
        const int n = pcre2_substring_number_from_name(regex.code_.get(),
                                                       reinterpret_cast<PCRE2_SPTR>(name.c_str()));
        // A negative result from the name lookup becomes 0, which exec reports as an unset capture
        // and the callout skips.
        return n > 0 ? static_cast<std::uint32_t>(n) : 0u;
    };
    for (std::size_t i = 1; i <= translated->capture_count; ++i)
        regex.group_numbers_.push_back(number("g" + std::to_string(i)));
    for (std::size_t i = 0; i < translated->bookkeeping_count; ++i)
        regex.bookkeeping_numbers_.push_back(number("b" + std::to_string(i)));
    return regex;
}

namespace {

struct MatchContextFree {
    void operator()(pcre2_match_context* context) const noexcept {
        pcre2_match_context_free(context);
    }
};

// Fails the current path when the iteration that the callout closes has matched nothing:
// its bookkeeping group, set where the iteration began, starts at the current position.
int reject_empty_iteration(pcre2_callout_block* block, void* data) {
    const auto& numbers = *static_cast<const std::vector<std::uint32_t>*>(data);
    if (block->callout_string == nullptr)
        return 0;
    std::size_t k = 0;
    for (PCRE2_SIZE i = 0; i < block->callout_string_length; ++i)
        k = k * 10 + static_cast<std::size_t>(block->callout_string[i] - '0');
    if (k >= numbers.size())
        return 0;
    const std::uint32_t group = numbers[k];
    if (group == 0 || group >= block->capture_top)
        return 0;
    return block->offset_vector[2 * group] == block->current_position ? 1 : 0;
}

} // namespace

// Match data is sized from the pattern, and a callout context is created only when bookkeeping
// groups exist. The match is unanchored and starts at offset 0; a JIT stack overflow is retried
// with the interpreter. Captures holds script groups 1 to n only, not the overall match, and
// nullopt means no match or an error.
std::optional<Captures> Regex::exec(std::string_view subject) const {
    MatchData md(pcre2_match_data_create_from_pattern(code_.get(), nullptr));
    if (!md)
        return std::nullopt;
    std::unique_ptr<pcre2_match_context, MatchContextFree> context;
    if (!bookkeeping_numbers_.empty()) {
        context.reset(pcre2_match_context_create(nullptr));
        if (!context)
            return std::nullopt;
        pcre2_set_callout(context.get(), reject_empty_iteration,
                          const_cast<std::vector<std::uint32_t>*>(&bookkeeping_numbers_));
    }
    // PCRE2 checks the subject for valid UTF-8 by default, so malformed bytes give a negative
    // result and therefore nullopt.
    const auto* data = reinterpret_cast<PCRE2_SPTR>(subject.data());
    int rc = pcre2_match(code_.get(), data, subject.size(), 0, 0, md.get(), context.get());
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
        rc = pcre2_match(code_.get(), data, subject.size(), 0, PCRE2_NO_JIT, md.get(),
                         context.get());
    if (rc < 0)
        return std::nullopt;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(md.get());
    const std::uint32_t pairs = pcre2_get_ovector_count(md.get());
    Captures captures;
    captures.reserve(group_numbers_.size());
    // A group is unset if its number is 0, beyond the ovector, at or above rc (one more than the
    // highest group set), or marked PCRE2_UNSET; each such group gives nullopt in its slot, so
    // positions always follow the script's group numbers.
    for (std::uint32_t group : group_numbers_) {
        if (group == 0 || group >= pairs || static_cast<std::uint32_t>(rc) <= group ||
            ovector[2 * group] == PCRE2_UNSET) {
            captures.emplace_back(std::nullopt);
            continue;
        }
        captures.emplace_back(std::string(
            subject.substr(ovector[2 * group], ovector[2 * group + 1] - ovector[2 * group])));
    }
    return captures;
}

} // namespace casement::urlpattern::detail
