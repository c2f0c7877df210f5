// The link opener's URL scope as its manifest declares it: what may be handed to other
// programs.

#include "casement/core/url_scope.hpp"
#include "context/manifests.hpp"

#include <gtest/gtest.h>

namespace {

using casement::default_url_scope_allows;
using casement::JsonValue;
using casement::PermissionManifestMap;

casement::url::Url parsed(const char* address) {
    auto url = casement::url::parse(address);
    EXPECT_TRUE(url.ok()) << address;
    return url.value();
}

TEST(UrlScope, TheOpenersDefaultScopeHoldsWebMailAndPhoneAddressesOnly) {
    const PermissionManifestMap manifests = ovn::build_permission_manifests();
    const struct {
        const char* address;
        bool expected;
    } cases[] = {
        {"https://elsewhere.example/path?q=1#f", true},
        {"http://elsewhere.example/", true},
        {"mailto:desk@ovnguild.com?subject=Hi", true},
        {"tel:+441234567890", true},
        {"HTTPS://ELSEWHERE.EXAMPLE/", true}, // the parser lower-cases the scheme
        {"file:///etc/passwd", false},
        {"ssh://user@host.example", false},
        {"smb://host.example/share", false},
        {"steam://run/1", false},
        {"javascript:alert(1)", false},
        {"about:blank", false},
        {"data:text/html,x", false},
        {"blob:https://elsewhere.example/0f1e", false},
        {"https-x://elsewhere.example/", false},
        {"mailtox:desk@ovnguild.com", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(default_url_scope_allows(manifests, "opener", parsed(c.address)), c.expected)
            << c.address;
    }
    // Another plugin's manifest declares no URLs; a missing one allows nothing.
    EXPECT_FALSE(default_url_scope_allows(manifests, "notification", parsed("https://a.example/")));
    EXPECT_FALSE(default_url_scope_allows(manifests, "missing", parsed("https://a.example/")));
}

TEST(UrlScope, DeniedEntriesWinAndOnlyDefaultMembersCount) {
    PermissionManifestMap manifests;
    auto& manifest = manifests["opener"];
    manifest.default_set = casement::ManifestPermissionSet{"default", "", {"web", "no-evil"}};
    const auto scope = [](const char* glob) {
        return std::vector<JsonValue>{
            JsonValue{JsonValue::Object{{"url", JsonValue{std::string(glob)}}}}};
    };
    manifest.permissions["web"].allowed_scope = scope("https://*");
    manifest.permissions["no-evil"].denied_scope = scope("https://evil.example/*");
    manifest.permissions["not-a-member"].allowed_scope = scope("ssh://*");
    // Entries of other shapes are no scope at all.
    manifest.permissions["web"].allowed_scope->push_back(JsonValue{std::string("ftp://*")});
    EXPECT_TRUE(default_url_scope_allows(manifests, "opener", parsed("https://a.example/")));
    EXPECT_FALSE(default_url_scope_allows(manifests, "opener", parsed("https://evil.example/x")));
    EXPECT_FALSE(default_url_scope_allows(manifests, "opener", parsed("ssh://a.example")));
    EXPECT_FALSE(default_url_scope_allows(manifests, "opener", parsed("ftp://a.example/")));
}

} // namespace
