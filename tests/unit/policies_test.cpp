// The shell's window policies over parsed addresses.

#include "src/lib/policies.hpp"
#include "src/lib/shell.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using casement::url::parse;

struct Case {
    const char* address;
    bool expected;
};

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
    for (const auto& c : cases) {
        EXPECT_EQ(ovn::is_club_url(parsed(c.address)), c.expected) << c.address;
    }
}

TEST(Policies, NavigationAllowed) {
    const Case cases[] = {
        {"https://member.ovnguild.com/trading", true},
        {"https://docs.ovnguild.com/help", true},
        {"about:blank", true},
        {"about:srcdoc", true},
        {"data:text/html,<p>x", true},
        {"blob:https://member.ovnguild.com/0f1e", true},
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
    for (const auto& c : cases) {
        EXPECT_EQ(ovn::navigation_allowed(parsed(c.address)), c.expected) << c.address;
    }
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
    for (const auto& c : cases) {
        EXPECT_EQ(ovn::is_popout_request(parsed(c.address)), c.expected) << c.address;
    }
}

TEST(Shell, IdentityTexts) {
    EXPECT_EQ(ovn::main_user_agent(),
              "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/153.0.0.0 Safari/537.36 OVNVirizideDer/1.2.0");
    EXPECT_EQ(ovn::desktop_marker_script(),
              "Object.defineProperty(window, '__OVN_DESKTOP__', { value: Object.freeze({ shell: "
              "'casement', version: '1.2.0', start: 'https://member.ovnguild.com/trading?pro=1' "
              "}), writable: false, configurable: false });");
}

} // namespace
