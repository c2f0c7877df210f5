// The error page: what it names and says, and that nothing of the address or the engine's text
// can add markup to it.

#include "casement/core/error_page.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using casement::error_page::Failure;
using casement::error_page::PageFailure;
namespace ep = casement::error_page;

// Builds a PageFailure with only the kind and the address set; every other field keeps its
// default, so each test sets http_status, reload_seconds or detail itself where it needs one.
PageFailure failure(Failure kind, std::string address) {
    PageFailure f;
    f.kind = kind;
    f.address = std::move(address);
    return f;
}

TEST(ErrorPage, NamesTheHostAndTheReasonAndOffersTryAgain) {
    struct Case {
        Failure kind;
        const char* says;
    };
    // Every connection failure kind is rendered with the same address and brand. Each page must
    // show the host alone in its own paragraph, the kind's own phrase, a Try again button and the
    // full address in a data-address attribute.
    for (const auto& c :
         {Case{Failure::NameNotFound, "name could not be found"},
          Case{Failure::Refused, "refused the connection"},
          Case{Failure::Unreachable, "cannot be reached"}, Case{Failure::TimedOut, "too long"},
          Case{Failure::ConnectionLost, "closed before the page arrived"},
          Case{Failure::Certificate, "certificate is not trusted"}}) {
        const auto page =
            ep::render(failure(c.kind, "https://member.ovnguild.com/trading?pro=1"), "OVN Der");
        EXPECT_NE(page.find("<p class=\"ovn-error-host\">member.ovnguild.com</p>"),
                  std::string::npos);
        EXPECT_NE(page.find(c.says), std::string::npos) << c.says;
        EXPECT_NE(page.find(">Try again</button>"), std::string::npos);
        EXPECT_NE(page.find("data-address=\"https://member.ovnguild.com/trading?pro=1\""),
                  std::string::npos);
        // The brand text is split at its space: the first word goes in bold and the rest in a
        // span.
        EXPECT_NE(page.find("<b>OVN</b><span>Der</span>"), std::string::npos);
    }
    auto http = failure(Failure::HttpError, "https://member.ovnguild.com/");
    http.http_status = 503;
    // For HttpError the reason shows the status with its standard phrase when one is known (503
    // gives "Service Unavailable"). 599 has no phrase, so only the number is shown.
    EXPECT_EQ(ep::reason(http),
              "The site answered with an error (HTTP 503 Service Unavailable) and sent no page.");
    http.http_status = 599;
    EXPECT_EQ(ep::reason(http), "The site answered with an error (HTTP 599) and sent no page.");
}

TEST(ErrorPage, AStoppedPageSaysWhenItIsLoadedAgainAndHasNoButton) {
    auto stopped = failure(Failure::Stopped, "https://member.ovnguild.com/trading");
    // One second reads "1 second", and 60 reads "60 seconds": the unit follows the count.
    stopped.reload_seconds = 1;
    EXPECT_EQ(ep::reason(stopped), "The page stopped working. It is loaded again in 1 second.");
    stopped.reload_seconds = 60;
    const auto page = ep::render(stopped, "OVN Der");
    EXPECT_NE(page.find("loaded again in 60 seconds."), std::string::npos);
    EXPECT_NE(page.find("This page stopped"), std::string::npos);
    // A stopped page reloads by itself, so it offers no button at all.
    EXPECT_EQ(page.find("<button"), std::string::npos);
}

TEST(ErrorPage, ReloadsAfterAnEndedProcessWaitLongerUpToAMinute) {
    // The delay for attempt n is 2^(n-1) seconds, capped at 60. Attempt 7 would give 64, so it
    // gives 60. A huge attempt count must also give 60, so the doubling must not overflow.
    const int expected[] = {1, 2, 4, 8, 16, 32, 60, 60};
    for (int n = 1; n <= 8; ++n) {
        EXPECT_EQ(ep::reload_delay_seconds(n), expected[n - 1]) << n;
    }
    EXPECT_EQ(ep::reload_delay_seconds(1000000), 60);
}

TEST(ErrorPage, AddressAndEngineTextCannotAddMarkup) {
    // No host: the address itself is named, escaped and shortened on a character boundary.
    auto data = failure(Failure::Other, "data:text/html,<script>alert(1)</script>\"'&");
    data.detail = "<img src=x onerror=alert(2)>";
    const auto page = ep::render(data, "<b>OVN</b> Der");
    EXPECT_EQ(page.find("<script>alert"), std::string::npos);
    EXPECT_EQ(page.find("<img"), std::string::npos);
    // The brand's own markup is escaped as well, so a bold tag in it never nests inside the page's
    // bold tag.
    EXPECT_EQ(page.find("<b><b>"), std::string::npos);
    EXPECT_NE(page.find("data:text/html,&lt;script&gt;alert(1)&lt;/script&gt;&quot;&#39;&amp;"),
              std::string::npos);
    EXPECT_NE(page.find("could not be loaded: &lt;img src=x onerror=alert(2)&gt;"),
              std::string::npos);
    // Only the button's own script, and the address it loads stays inside its attribute.
    EXPECT_EQ(page.find("\"'"), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);

    // The input is 6 + 78 ASCII characters plus one two-byte "é", 85 characters in all. host_of
    // keeps the first 80 characters and adds an ellipsis, so the multibyte character is dropped
    // whole and never split.
    const std::string long_address = "about:" + std::string(78, 'a') + "é";
    EXPECT_EQ(ep::host_of(long_address), "about:" + std::string(74, 'a') + "…");
    // The scheme, port and path are dropped, and the host is lower-cased.
    EXPECT_EQ(ep::host_of("https://Member.OVNGuild.com:8443/x"), "member.ovnguild.com");
}

} // namespace
