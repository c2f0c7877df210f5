// Text written to the standard error stream, and how often.

#include "casement/core/log_text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(LogText, EscapeKeepsPageTextOnOneLine) {
    EXPECT_EQ(casement::log::escape("plain text: 1/2"), "plain text: 1/2");
    // Newline, carriage return and the escape byte become \x hex escapes, and a backslash is
    // doubled. Page text therefore cannot begin a forged log line or send terminal control codes.
    EXPECT_EQ(casement::log::escape("a\nfake: line\r\x1b[2J\\"),
              "a\\x0afake: line\\x0d\\x1b[2J\\\\");
    // Bytes at or above 0x7f are escaped one by one, even when they form valid UTF-8.
    EXPECT_EQ(casement::log::escape("\xc3\xa9\x7f"), "\\xc3\\xa9\\x7f");
}

TEST(LogText, RepeatsAreCutAfterASummary) {
    casement::log::Repeats repeats;
    using Say = casement::log::Repeats::Say;
    // The first SHOWN calls say Note, the next says Summary once, and every call after that says
    // Nothing.
    for (unsigned i = 0; i < casement::log::Repeats::SHOWN; ++i) {
        EXPECT_EQ(repeats.next(), Say::Note);
    }
    EXPECT_EQ(repeats.next(), Say::Summary);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(repeats.next(), Say::Nothing);
    }
}

} // namespace
