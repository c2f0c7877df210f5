/*
 * Checks that GlobPattern::compile turns a source into a pattern that matches window labels. The
 * whole label must match, and case counts. "*" spans any run of characters, including "/" and
 * nothing, and a backslash makes the next character literal. A NUL byte in a label never matches.
 * Compile refuses an empty source, a source containing NUL, and one ending in an unpaired
 * backslash, and each refusal carries a non-empty message.
 */
#include "casement/core/glob.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using casement::GlobPattern;

struct Case {
    std::string pattern;
    std::string label;
    bool matches;
};

TEST(GlobPattern, MatchesWholeLabelCaseSensitively) {
    const std::vector<Case> cases = {
        {"main", "main", true},
        {"main", "main2", false},
        {"main", "xmain", false},
        {"main", "Main", false},
        {"main", "", false},
        {"popout-*", "popout-1", true},
        {"popout-*", "popout-", true},
        {"popout-*", "popout-12/3", true}, // "/" is not special for labels
        {"popout-*", "popout-.x", true},
        {"popout-*", "Popout-1", false},
        {"popout-*", "xpopout-1", false},
        {"popout-*", "popout", false},
        {"*", "", true},
        {"a\\*", "a*", true},
        {"a\\*", "ab", false},
        {"a\\\\", "a\\", true},
        {"main", std::string("main\0x", 6), false},
        {"popout-*", std::string("popout-1\0", 9), false},
    };
    for (const auto& c : cases) {
        auto p = GlobPattern::compile(c.pattern);
        ASSERT_TRUE(p.ok()) << c.pattern << ": " << p.error().message;
        // source() gives back the text exactly as written, escapes included.
        EXPECT_EQ(p->source(), c.pattern);
        EXPECT_EQ(p->matches(c.label), c.matches) << c.pattern << " vs " << c.label;
    }
}

TEST(GlobPattern, RejectsUnusableSources) {
    const std::vector<std::string> bad = {"", std::string("ma\0in", 5), "main\\", "a\\\\\\"};
    for (const auto& source : bad) {
        auto p = GlobPattern::compile(source);
        EXPECT_FALSE(p.ok()) << source;
        if (!p.ok()) {
            EXPECT_FALSE(p.error().message.empty());
        }
    }
}

} // namespace
