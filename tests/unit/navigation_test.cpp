// How the web-process extension tells a main-frame navigation from the rest, and judges it.

#include "casement/core/navigation.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

using casement::OutgoingRequest;
using Text = std::optional<std::string_view>;

constexpr std::string_view PAGE = "https://member.ovnguild.com/trading?pro=1";
constexpr std::string_view AWAY = "https://elsewhere.example/x";
constexpr std::string_view PLAIN = "http://member.ovnguild.com/x";

// A request to an https or a local address: it names its mode and destination.
OutgoingRequest secure(std::string_view address, Text page, Text mode, Text destination,
                       Text from = std::nullopt) {
    // The fields in order are the request address, the address it was redirected from, the current
    // page address, the fetch mode, the fetch destination and the Upgrade-Insecure-Requests value.
    return {address, from, page, mode, destination, std::nullopt};
}

// A request to a plain http host: no Sec-Fetch-*, Upgrade-Insecure-Requests on navigations.
OutgoingRequest plain(std::string_view address, Text page, Text upgrade = "1",
                      Text from = std::nullopt) {
    return {address, from, page, std::nullopt, std::nullopt, upgrade};
}

TEST(Navigation, TellsTheMainFramesNavigationFromFramesAndSubresources) {
    struct Case {
        const char* what;
        OutgoingRequest request;
        bool main_frame;
    };
    // With fetch metadata, mode "navigate" plus destination "document" decides the case, whatever
    // the page address is. Without metadata, a request counts only when its address equals the
    // page address (fragment ignored) and it carries the upgrade header, or when it was redirected
    // from the page address. With no page address it never counts.
    const Case cases[] = {
        {"document", secure(AWAY, AWAY, "navigate", "document"), true},
        {"document, page address not yet set", secure(AWAY, PAGE, "navigate", "document"), true},
        {"frame at the page's address", secure(AWAY, AWAY, "navigate", "iframe"), false},
        {"object", secure(AWAY, PAGE, "navigate", "object"), false},
        {"fetch of the page's address", secure(PAGE, PAGE, "cors", "empty"), false},
        {"mode without a destination", secure(AWAY, AWAY, "navigate", std::nullopt), false},
        {"redirect of the main frame",
         secure(AWAY, "https://member.ovnguild.com/b", "navigate", "document",
                "https://member.ovnguild.com/b"),
         true},
        {"plain main frame", plain(PLAIN, PLAIN), true},
        {"plain main frame, page with a fragment", plain(PLAIN, "http://member.ovnguild.com/x#t"),
         true},
        {"plain frame", plain(PLAIN, PAGE), false},
        {"plain subresource at the page's address", plain(PLAIN, PLAIN, std::nullopt), false},
        {"plain redirect of the main frame", plain(PLAIN, PAGE, std::nullopt, PAGE), true},
        {"plain redirect of a frame",
         plain(PLAIN, PAGE, std::nullopt, "https://elsewhere.example/f"), false},
        {"plain, before the first load", plain(PLAIN, std::nullopt), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(casement::is_main_frame_navigation(c.request), c.main_frame) << c.what;
    }
}

bool only_https(const casement::url::Url& address) {
    return address.scheme() == "https";
}

TEST(Navigation, RefusesWhatTheVerdictRefusesAndWhatItCannotRead) {
    // refuses is true when the verdict rejects the address, and also when the address cannot be
    // parsed, such as a host with a space or an empty string.
    EXPECT_FALSE(casement::refuses(only_https, "https://member.ovnguild.com/"));
    EXPECT_TRUE(casement::refuses(only_https, "http://member.ovnguild.com/"));
    EXPECT_TRUE(casement::refuses(only_https, "https://exa mple.com/"));
    EXPECT_TRUE(casement::refuses(only_https, ""));
}

TEST(Navigation, CarriesTheRefusedAddressThroughTheRefusingOne) {
    for (const std::string_view address :
         {"https://elsewhere.example/a?b=c&d=%41#e", "http://member.ovnguild.com/x y", "",
          "mailto:desk@ovnguild.com?subject=a+b"}) {
        // The original address goes into the query of a casement-refused address.
        const std::string refusing = casement::refusing_address(address);
        EXPECT_TRUE(refusing.starts_with("casement-refused://navigation/?")) << refusing;
        // From index 30, which is the question mark, on, no '#', '/', ':' or '&' may appear, so
        // the original must be fully encoded.
        EXPECT_EQ(refusing.find_first_of("#/:&", 30), std::string::npos) << refusing;
        EXPECT_EQ(casement::refused_address(refusing), std::string(address));
    }
    // Any other address is not a refusing address and gives nullopt. The bare prefix with no query
    // gives an empty address.
    EXPECT_EQ(casement::refused_address("https://elsewhere.example/"), std::nullopt);
    EXPECT_EQ(casement::refused_address("casement-refused://navigation/"), "");
}

} // namespace
