// Names made for downloads from what pages and servers suggest.

#include "casement/core/download_name.hpp"
#include "casement/core/url_detail.hpp"
#include "casement/core/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using casement::download::MAX_NAME_BYTES;
using casement::download::numbered_name;
using casement::download::safe_file_name;

// Everything up to the last '/' or '\' is dropped, leading dots and trailing spaces and dots are
// trimmed, and an empty result becomes "download". Control characters, direction overrides,
// zero-width characters and invalid bytes are replaced with underscores: one per character, or one
// per invalid byte, so "\xff\xfe" gives "__".
TEST(DownloadName, SafeFileName) {
    const struct {
        std::string suggested;
        std::string expected;
    } cases[] = {
        {"report.csv", "report.csv"},
        {"../../.bashrc", "bashrc"},
        {"..\\..\\autostart\\run.desktop", "run.desktop"},
        {"/etc/passwd", "passwd"},
        {".profile", "profile"},
        {"...", "download"},
        {"..", "download"},
        {"", "download"},
        {"dir/", "download"},
        {"  name.txt . ", "name.txt"},
        {"a\nb\tc\x1b[31m.txt", "a_b_c_[31m.txt"},
        {"invoice\u202Efdp.exe", "invoice_fdp.exe"}, // right-to-left override
        {"zero\u200Bwidth.pdf", "zero_width.pdf"},
        {"bad\xff\xfe.txt", "bad__.txt"},             // invalid UTF-8
        {"Übersicht 2026.pdf", "Übersicht 2026.pdf"}, // ordinary text stays
    };
    for (const auto& c : cases) {
        EXPECT_EQ(safe_file_name(c.suggested), c.expected) << c.suggested;
    }
}

// The stem is cut so the whole name is exactly MAX_NAME_BYTES and ".pdf" is kept. When a cut ends
// on a space, the trailing space is trimmed, leaving 199 a's. With two-byte characters the cut
// falls on a character boundary, which the even length shows.
TEST(DownloadName, LongNamesKeepTheirExtensionAndWholeCharacters) {
    const std::string long_stem(300, 'a');
    const auto cut = safe_file_name(long_stem + ".pdf");
    EXPECT_EQ(cut.size(), MAX_NAME_BYTES);
    EXPECT_TRUE(cut.ends_with("a.pdf"));

    const auto cut_at_space = safe_file_name(std::string(199, 'a') + " " + std::string(50, 'b'));
    EXPECT_EQ(cut_at_space, std::string(199, 'a')) << "a cut name ends as a whole name does";

    std::string wide;
    for (int i = 0; i < 150; ++i) {
        wide += "é"; // two bytes each
    }
    const auto cut_wide = safe_file_name(wide + "x");
    EXPECT_LE(cut_wide.size(), MAX_NAME_BYTES);
    EXPECT_EQ(cut_wide.size() % 2, 0U) << "a character was cut in two";
}

// The cut that long names and the error page's shown address share.
TEST(Utf8Cut, NeverEndsInsideACharacter) {
    using casement::url::detail::utf8_cut;
    struct Case {
        std::string_view text;
        std::size_t bytes;
        std::string_view cut;
    };
    // utf8_cut returns the longest prefix within the byte limit that ends on a character boundary;
    // a four-byte emoji under a three-byte limit leaves nothing.
    for (const auto& c : {Case{"abc", 5, "abc"}, Case{"abc", 2, "ab"}, Case{"a\u00e9b", 2, "a"},
                          Case{"a\u00e9b", 3, "a\u00e9"}, Case{"\u20ac\u20ac", 4, "\u20ac"},
                          Case{"\U0001F600x", 3, ""}, Case{"x", 0, ""}}) {
        EXPECT_EQ(utf8_cut(c.text, c.bytes), c.cut) << c.text << " at " << c.bytes;
    }
}

// The one UTF-8 check that page commands, the web-process extension and error texts share.
TEST(Utf8Check, RefusesWhatIsNotUtf8) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view text;
        bool valid;
    };
    // An embedded NUL counts as valid. Refused: truncated sequences, overlong forms, surrogates,
    // code points above U+10FFFF, a stray 0xFF or continuation byte, and a lead byte followed by
    // ASCII.
    for (const auto& c :
         {Case{"", true}, Case{"plain", true}, Case{"a\u00e9\u20ac\U0001F600", true},
          Case{"nul\0inside"sv, true}, Case{"\xC3", false}, Case{"\xE2\x82", false},
          Case{"\xC0\xAF", false}, Case{"\xE0\x80\xAF", false}, Case{"\xED\xA0\x80", false},
          Case{"\xF4\x90\x80\x80", false}, Case{"\xFF", false}, Case{"\x80", false},
          Case{"\xC3x", false}}) {
        EXPECT_EQ(casement::is_valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
    }
}

// The number goes before the last extension only, a name with no extension gets it at the end, and
// zero leaves the name unchanged.
TEST(DownloadName, NumberedName) {
    EXPECT_EQ(numbered_name("report.csv", 0), "report.csv");
    EXPECT_EQ(numbered_name("report.csv", 1), "report (1).csv");
    EXPECT_EQ(numbered_name("archive.tar.gz", 12), "archive.tar (12).gz");
    EXPECT_EQ(numbered_name("README", 2), "README (2)");
}

} // namespace
