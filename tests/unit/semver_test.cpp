/*
 * Table-driven tests of parse_semver. One table lists strings that must parse to exact SemVer
 * values: major, minor and patch, then the pre-release identifiers, then the build identifiers.
 * The other lists strings that must fail with a message that contains a given fragment and starts
 * with a fixed prefix. ASSERT inside a loop ends the whole test at the first case that breaks, so
 * later cases stay unchecked until that one passes.
 */
#include "casement/core/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using casement::parse_semver;
using casement::SemVer;

struct Accepted {
    std::string text;
    SemVer expected;
};

// 18446744073709551615 is the largest 64-bit value, and the rejected table checks one above it.
// Leading zeros are accepted in alphanumeric pre-release identifiers ("0a", "00a") and in build
// identifiers ("001", "010"), but not in purely numeric pre-release identifiers.
TEST(SemVer, AcceptsTheGrammar) {
    const std::vector<Accepted> cases = {
        {"1.2.0", {1, 2, 0, {}, {}}},
        {"0.0.0", {0, 0, 0, {}, {}}},
        {"10.20.30", {10, 20, 30, {}, {}}},
        {"18446744073709551615.0.0", {18446744073709551615ULL, 0, 0, {}, {}}},
        {"1.0.0-alpha", {1, 0, 0, {"alpha"}, {}}},
        {"1.0.0-0.3.7", {1, 0, 0, {"0", "3", "7"}, {}}},
        {"1.0.0-x.7.z.92", {1, 0, 0, {"x", "7", "z", "92"}, {}}},
        {"1.0.0-x-y-z.--", {1, 0, 0, {"x-y-z", "--"}, {}}},
        {"1.2.0-0a", {1, 2, 0, {"0a"}, {}}},
        {"1.2.0-00a", {1, 2, 0, {"00a"}, {}}},
        {"1.0.0+001", {1, 0, 0, {}, {"001"}}},
        {"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}}},
        {"1.0.0-rc.1+build-7.010", {1, 0, 0, {"rc", "1"}, {"build-7", "010"}}},
    };
    for (const auto& c : cases) {
        auto v = parse_semver(c.text);
        // ASSERT rather than EXPECT, so the *v on the next line is reached only for a successful
        // result.
        ASSERT_TRUE(v.ok()) << c.text << ": " << v.error().message;
        EXPECT_EQ(*v, c.expected) << c.text;
    }
}

struct Rejected {
    std::string text;
    std::string reason; // a part of the error text
};

// Leading or trailing spaces, a "v" prefix and an embedded NUL each fail at the first point the
// grammar breaks. The NUL string is built with an explicit length of 6 so that it keeps the NUL.
TEST(SemVer, RejectsWithAClearReason) {
    const std::vector<Rejected> cases = {
        {"", "major number is missing"},
        {"v1.2.0", "major number is missing"},
        {"1.2", "after the minor number"},
        {"1", "after the major number"},
        {"1..0", "minor number is missing"},
        {"01.2.0", "major number has a leading zero"},
        {"1.02.0", "minor number has a leading zero"},
        {"1.2.00", "patch number has a leading zero"},
        {"18446744073709551616.0.0", "major number does not fit in 64 bits"},
        {"1.99999999999999999999.0", "minor number does not fit in 64 bits"},
        {"1.2.0-", "pre-release identifier is empty"},
        {"1.2.0+", "build identifier is empty"},
        {"1.2.0-a..b", "pre-release identifier is empty"},
        {"1.2.0-a.", "pre-release identifier is empty"},
        {"1.2.0-+b", "pre-release identifier is empty"},
        {"1.2.0+a..b", "build identifier is empty"},
        {"1.2.0-01", "numeric pre-release identifier has a leading zero"},
        {"1.2.0-rc.00", "numeric pre-release identifier has a leading zero"},
        {"1.2.0-a_b", "pre-release identifier holds a character"},
        {"1.2.0+a b", "build identifier holds a character"},
        {"1.2.0+a+b", "build identifier holds a character"},
        {"1.2.0-\xc3\xa9", "pre-release identifier holds a character"},
        {"1.2.0.0", "unexpected text after the version"},
        {"1.2.0x", "unexpected text after the version"},
        {"1.2.0 ", "unexpected text after the version"},
        {" 1.2.0", "major number is missing"},
        {std::string("1.2.0\0", 6), "unexpected text after the version"},
    };
    for (const auto& c : cases) {
        auto v = parse_semver(c.text);
        ASSERT_FALSE(v.ok()) << c.text;
        EXPECT_NE(v.error().message.find(c.reason), std::string::npos)
            << c.text << " gave: " << v.error().message;
        // rfind from position 0 can only match at the very start, so this checks the prefix
        // without scanning the rest of the message.
        EXPECT_EQ(v.error().message.rfind("invalid semantic version", 0), 0u);
    }
}

} // namespace
