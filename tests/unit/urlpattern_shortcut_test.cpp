// Plain-text and single-"*" components are matched without their regular expression when case
// matters. A case-insensitive pattern always uses the regular expression, so on text without
// letters the two must give the same answers and the same groups.

#include "casement/core/urlpattern.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using casement::urlpattern::Init;
using casement::urlpattern::Options;
using casement::urlpattern::UrlPattern;

UrlPattern pathname_pattern(const std::string& pathname, bool ignore_case) {
    Init init;
    init.pathname = pathname;
    auto pattern = UrlPattern::create(init, Options{ignore_case});
    EXPECT_TRUE(pattern.ok()) << pathname << ": " << pattern.error().message;
    return std::move(pattern).value();
}

TEST(UrlPatternShortcut, PlainAndWildcardComponentsMatchAsTheirRegularExpression) {
    // Plain text, text around one "*" (named or not), and a few that need the regex.
    const std::vector<std::string> patterns = {
        "/",         "/1/2",    "/*",        "*",           "/1/*",  "/*.9",   "/1*2",
        "/1/*/2",    "/(.*)",   "/:_(.*)-9", "/%E2%82%AC*", "/1/*?", "/1/:_9", "/1/*/*",
        "/1/(\\d+)", "{/1}?/*", "",          "/1%0A*"};
    const std::vector<std::string> inputs = {
        "/",     "",       "/1",           "/1/",      "/1/2",       "/1/2/",
        "/12",   "/1/.9",  "/.9",          "/1/2/3/2", "/%E2%82%AC", "/%E2%82%AC%0A",
        "/1%0A", "/1%0A2", "/1/%E2%80%A8", "/1/2-9",   "/-9",        "/1/22"};
    for (const auto& p : patterns) {
        const UrlPattern fast = pathname_pattern(p, false);
        const UrlPattern regex = pathname_pattern(p, true);
        for (const auto& in : inputs) {
            Init input;
            input.pathname = in;
            EXPECT_EQ(fast.test(input), regex.test(input)) << p << " on " << in;
            const auto a = fast.exec(input);
            const auto b = regex.exec(input);
            ASSERT_EQ(a.has_value(), b.has_value()) << p << " on " << in;
            if (a) {
                EXPECT_EQ(a->pathname.groups, b->pathname.groups) << p << " on " << in;
                EXPECT_EQ(a->pathname.input, b->pathname.input) << p << " on " << in;
            }
        }
    }
}

TEST(UrlPatternShortcut, WholeUrlsAgreeWithTheCaseInsensitiveForm) {
    // No letters may differ in case between pattern and input, so both forms agree.
    const char* const source = "https://member.ovnguild.com/*";
    const auto fast = UrlPattern::create(source);
    const auto regex = UrlPattern::create(source, std::nullopt, Options{true});
    ASSERT_TRUE(fast.ok() && regex.ok());
    for (const char* url :
         {"https://member.ovnguild.com/", "https://member.ovnguild.com/a?b#c",
          "https://member.ovnguild.com:443/x", "https://member.ovnguild.com:8443/",
          "https://u:p@member.ovnguild.com/", "http://member.ovnguild.com/",
          "https://www.ovnguild.com/", "https://member.ovnguild.com.evil/",
          "https://member.ovnguild.com/%E2%80%A8"}) {
        EXPECT_EQ(fast->test(url), regex->test(url)) << url;
    }
    EXPECT_TRUE(fast->test("https://member.ovnguild.com/trading?pro=1"));
    EXPECT_FALSE(fast->test("https://member.ovnguild.com:8443/trading"));
}

} // namespace
