// The shell's window policies over parsed addresses.

#include "src/lib/policies.hpp"
#include "src/lib/shell.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace {

using casement::url::parse;

// Pairs an address with the expected answer of a policy that takes one parsed address.
struct Case {
    const char* address;
    bool expected;
};

// Records a failure when the address does not parse and then returns its value, so every case
// address must be one the parser accepts.
casement::url::Url parsed(const char* address) {
    auto url = parse(address);
    EXPECT_TRUE(url.ok()) << address;
    return url.value();
}

TEST(Policies, IsClubUrl) {
    const Case cases[] = {
        {"https://ovnguild.com/", true},
        {"https://member.ovnguild.com/trading?pro=1", true},
        {"https://a.b.c.ovnguild.com/x", true},
        {"https://MEMBER.OVNGUILD.COM/", true}, // the parser lower-cases hosts
        {"https://member.ovnguild.com:8443/", true},
        {"https://user:pw@member.ovnguild.com/", true},
        {"https://evilovnguild.com/", false}, // ends in the domain without a dot before it
        {"https://ovnguild.com.example.net/", false},
        {"https://member.ovnguild.com./", false}, // the parser keeps the trailing dot
        {"http://member.ovnguild.com/", false},
        {"wss://member.ovnguild.com/", false},
        {"https://guild.com/", false}, // shorter than the domain
        {"https://xn--ovnguild-.com/", false},
        {"data:text/html,ovnguild.com", false},
    };
    // Only https counts. The host must be the domain itself or end with a dot followed by the
    // domain, while the port and any credentials are ignored, so a host that only ends in the
    // domain's letters fails.
    for (const auto& c : cases) {
        EXPECT_EQ(ovn::is_club_url(parsed(c.address)), c.expected) << c.address;
    }
}

TEST(Policies, NavigationAllowed) {
    const Case cases[] = {
        {"https://member.ovnguild.com/trading", true},
        {"https://docs.ovnguild.com/help", true},
        {"about:srcdoc", true},
        {"about:blank", false}, // it would take the origin of whoever navigates to it
        {"about:blank#x", false},
        {"about:BLANK", false},
        {"data:text/html,<p>x", true},
        {"blob:https://member.ovnguild.com/0f1e", true},
        {"blob:https://a.b.ovnguild.com:8443/0f1e", true},
        {"blob:https://evil.example/0f1e", false},
        {"blob:https://evilovnguild.com/0f1e", false},
        {"blob:http://member.ovnguild.com/0f1e", false},
        {"blob:null/0f1e", false},
        {"blob:casement://localhost/0f1e", false},
        {"blob:blob:https://member.ovnguild.com/0f1e", false},
        {"casement://localhost/index.html", true},
        {"casement://elsewhere/x", true}, // the scheme alone lets it through
        {"http://localhost/", true},
        {"https://localhost:1420/index.html", true},
        {"http://member.ovnguild.com/trading", false},
        {"https://example.com/", false},
        {"mailto:desk@ovnguild.com", false},
        {"tel:+441234", false},
        {"file:///etc/passwd", false},
        {"https://localhost.example.com/", false},
        {"aboutx:blank", false},
    };
    // Each address is checked both parsed and as raw text, so the two overloads must agree on
    // every case.
    for (const auto& c : cases) {
        EXPECT_EQ(ovn::navigation_allowed(parsed(c.address)), c.expected) << c.address;
        EXPECT_EQ(ovn::navigation_allowed(std::string_view(c.address)), c.expected) << c.address;
    }
}

// Text the URL parser rejects is refused, whatever it looks like.
TEST(Policies, NavigationOfUnreadableAddressesIsRefused) {
    // The cases cover empty text, a port above 65535, a space in the host, an unclosed bracket, a
    // missing scheme and a bad percent escape. Each must first fail to parse, so the raw-text
    // overload is tested on its refusal path.
    for (const char* address : {"", "https://member.ovnguild.com:99999/", "https://exa mple.com/",
                                "https://[::1/", "member.ovnguild.com/trading", "https://%zz/"}) {
        ASSERT_FALSE(parse(address).ok()) << address;
        EXPECT_FALSE(ovn::navigation_allowed(std::string_view(address))) << address;
    }
}

TEST(Policies, NewWindowVerdict) {
    using ovn::NewWindowVerdict;
    constexpr auto Popout = NewWindowVerdict::Popout;
    constexpr auto HandOver = NewWindowVerdict::HandOver;
    constexpr auto Refuse = NewWindowVerdict::Refuse;
    constexpr auto TooMany = NewWindowVerdict::TooManyPopouts;
    constexpr std::size_t full = ovn::MAX_OPEN_POPOUTS;
    const char* popout = "https://member.ovnguild.com/trading?popout=1";
    const char* other = "https://example.com/";
    // The cases fix the order of checks. A pop-out address needs a club requester or a user
    // gesture, then fewer than MAX_OPEN_POPOUTS already open: with full - 1 open it is Popout, and
    // with full it is TooManyPopouts. Lacking both refuses before the count is looked at. Other
    // addresses with either condition are handed over whatever the count.
    const struct {
        const char* address;
        bool club_requester;
        bool gesture;
        std::size_t open;
        NewWindowVerdict expected;
    } cases[] = {
        {popout, true, false, 0, Popout},
        {popout, false, true, 0, Popout},
        {popout, true, true, full - 1, Popout},
        {popout, false, false, 0, Refuse}, // another site's document, no gesture
        {popout, true, true, full, TooMany},
        {popout, true, false, full + 3, TooMany},
        {popout, false, false, full, Refuse}, // no gesture comes first
        {other, true, false, 0, HandOver},
        {other, false, true, full, HandOver}, // the cap counts pop-outs only
        {other, false, false, 0, Refuse},
        {"mailto:desk@ovnguild.com", false, false, 0, Refuse},
        {"about:blank", true, false, 0, HandOver}, // and the opener's scope drops it
    };
    for (const auto& c : cases) {
        // The braces build the request context in the order club requester, gesture, open pop-out
        // count.
        EXPECT_EQ(ovn::new_window_verdict(parsed(c.address), {c.club_requester, c.gesture, c.open}),
                  c.expected)
            << c.address << " club=" << c.club_requester << " gesture=" << c.gesture
            << " open=" << c.open;
    }
}

TEST(Policies, HandOffBudget) {
    using namespace std::chrono_literals;
    const auto start = std::chrono::steady_clock::time_point{} + 100s;
    ovn::HandOffBudget budget;
    // A burst, then nothing at the same moment.
    for (int i = 0; i < static_cast<int>(ovn::HANDOFF_BURST); ++i) {
        EXPECT_TRUE(budget.take(start)) << i;
    }
    EXPECT_FALSE(budget.take(start));
    EXPECT_FALSE(budget.take(start + 999ms));
    // One more per interval, refused asks or not: two and a half intervals on, two.
    EXPECT_TRUE(budget.take(start + 2500ms));
    EXPECT_TRUE(budget.take(start + 2500ms));
    EXPECT_FALSE(budget.take(start + 2500ms));
    EXPECT_TRUE(budget.take(start + 3500ms));
    // A quiet spell earns the burst back, no more.
    const auto later = start + 1h;
    // An hour of quiet refills only up to HANDOFF_BURST, so the ask after the burst is refused.
    for (int i = 0; i < static_cast<int>(ovn::HANDOFF_BURST); ++i) {
        EXPECT_TRUE(budget.take(later)) << i;
    }
    EXPECT_FALSE(budget.take(later));
    // A clock that goes back earns nothing.
    EXPECT_FALSE(budget.take(later - 10s));
}

TEST(Policies, PopoutRequest) {
    const Case cases[] = {
        {"https://member.ovnguild.com/trading?popout=1", true},
        {"https://member.ovnguild.com/trading?popout", true},
        {"https://member.ovnguild.com/trading?popout=", true},
        {"https://member.ovnguild.com/trading?x=1&popout=0", true},
        {"https://member.ovnguild.com/trading?&&popout", true},
        {"https://member.ovnguild.com/trading?%70opout=1", true},
        {"https://member.ovnguild.com/trading?pop%6Fut", true},
        {"https://www.ovnguild.com/trading?popout=1", true}, // any host of the club
        {"https://member.ovnguild.com/trading", false},
        {"https://member.ovnguild.com/trading?", false},
        {"https://member.ovnguild.com/trading?POPOUT=1", false},
        {"https://member.ovnguild.com/trading?popouts=1", false},
        {"https://member.ovnguild.com/trading?pop+out=1", false},
        {"https://member.ovnguild.com/trading#popout", false},
        {"https://member.ovnguild.com/trading?x=1#popout", false},
        {"https://member.ovnguild.com/trading/?popout=1", false},
        {"https://member.ovnguild.com/Trading?popout=1", false},
        {"https://member.ovnguild.com/trading/x?popout=1", false},
        {"http://member.ovnguild.com/trading?popout=1", false},
        {"https://example.com/trading?popout=1", false},
        {"about:blank", false},
    };
    // The path must be exactly /trading, with the same case and no trailing slash. The query must
    // hold a field named popout after percent-decoding, with any value or none. The name is
    // case-sensitive, a fragment does not count, and any https club host qualifies.
    for (const auto& c : cases) {
        EXPECT_EQ(ovn::is_popout_request(parsed(c.address)), c.expected) << c.address;
    }
}

TEST(Shell, IdentityTexts) {
    EXPECT_EQ(ovn::main_user_agent(),
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/153.0.0.0 Safari/537.36 OVNVirizideDer/1.2.0");
    // defineProperty with writable and configurable false means page scripts cannot reassign or
    // redefine the marker, and the frozen object keeps its fields fixed.
    EXPECT_EQ(ovn::desktop_marker_script(),
              "Object.defineProperty(window, '__OVN_DESKTOP__', { value: Object.freeze({ shell: "
              "'casement', version: '1.2.0', start: 'https://member.ovnguild.com/trading?pro=1' "
              "}), writable: false, configurable: false });");
}

} // namespace
