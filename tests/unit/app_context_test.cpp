/*
 * Checks the record that build_app_context assembles: its configuration, identity, icons,
 * permission tables and the asset source it is given. An asset source with no entries is passed
 * in, so the fields under test come from the builder itself and not from any pages. A second test
 * runs the same build through context_thread_body and spot-checks that it yields the same record.
 */
#include "context/context.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// An asset source with no pages, no entries and no security hashes, whose prepare does nothing.
class NoAssets final : public casement::Assets {
public:
    void prepare(casement::App&) override {}
    std::optional<std::vector<std::uint8_t>> lookup(std::string_view) const override {
        return std::nullopt;
    }
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>>
    all_entries() const override {
        return {};
    }
    std::vector<casement::CspHash> security_hashes(std::string_view) const override { return {}; }
};

TEST(AppContext, BuiltRecord) {
    auto assets = std::make_unique<NoAssets>();
    // Taken before the move, so the last check can show that the context owns this very object
    // rather than a new one.
    const casement::Assets* handed_in = assets.get();
    const casement::AppContext ctx = ovn::build_app_context(std::move(assets));

    const auto& c = ctx.configuration;
    EXPECT_EQ(c.identifier, "com.ovnguild.virizideder");
    EXPECT_EQ(c.product_name, "OVN Virizide Der");
    EXPECT_EQ(c.version, "1.2.0");
    EXPECT_FALSE(c.main_binary_name);
    EXPECT_EQ(c.frontend_dist_dir, "../splash");
    EXPECT_FALSE(c.dev_url);
    EXPECT_TRUE(c.windows.empty());
    EXPECT_TRUE(c.with_global_page_api);
    EXPECT_FALSE(c.csp);
    EXPECT_TRUE(c.csp_headers.empty());
    EXPECT_FALSE(c.freeze_prototype);
    EXPECT_FALSE(c.isolation);
    EXPECT_FALSE(c.asset_protocol);
    EXPECT_TRUE(c.plugins.empty());
    EXPECT_EQ(c.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                        "icons/128x128@2x.png", "icons/icon.icns",
                                                        "icons/icon.ico"}));
    EXPECT_EQ(c.bundle.macos_minimum_system_version, "10.13");
    EXPECT_EQ(c.bundle.ios_minimum_system_version, "14.0");
    EXPECT_EQ(c.bundle.android_min_sdk, 24u);
    EXPECT_EQ(c.bundle.linux_release, "1");
    EXPECT_EQ(c.bundle.dmg_window_width, 660u);
    EXPECT_EQ(c.bundle.dmg_window_height, 400u);

    const auto& id = ctx.identity;
    EXPECT_EQ(id.product_name, "OVN Virizide Der");
    EXPECT_EQ(id.version, (casement::SemVer{1, 2, 0, {}, {}}));
    EXPECT_EQ(id.maker, "Brisvale");
    EXPECT_EQ(id.description, "OVN Virizide Der: the club's trading terminal as a desktop app");
    EXPECT_EQ(id.package_name, "ovn-virizide-der");

    EXPECT_FALSE(ctx.app_icon);
    // ASSERT rather than EXPECT, because the lines after it dereference the icon; the rgba size is
    // 32 × 32 pixels × 4 bytes = 4096.
    ASSERT_TRUE(ctx.default_window_icon);
    EXPECT_EQ(ctx.default_window_icon->width, 32u);
    EXPECT_EQ(ctx.default_window_icon->height, 32u);
    EXPECT_EQ(ctx.default_window_icon->rgba.size(), 4096u);
    EXPECT_FALSE(ctx.tray_icon);

    const auto& perms = ctx.permissions;
    EXPECT_EQ(perms.manifests.size(), 12u);
    EXPECT_EQ(perms.allowed_commands.size(), 112u);
    EXPECT_TRUE(perms.denied_commands.empty());
    EXPECT_TRUE(perms.command_scopes.empty());
    EXPECT_TRUE(perms.global_scopes.empty());
    EXPECT_TRUE(perms.scope_store_a.empty());
    EXPECT_TRUE(perms.scope_store_b.empty());

    EXPECT_EQ(ctx.assets.get(), handed_in);
}

// A short version of the checks for context_thread_body: a field from the identity, the permission
// count and a non-null asset source show that it gives the same record.
TEST(AppContext, ThreadBodyGivesTheSameRecord) {
    const auto ctx = ovn::context_thread_body(std::make_unique<NoAssets>());
    EXPECT_EQ(ctx.identity.version.minor, 2u);
    EXPECT_EQ(ctx.permissions.allowed_commands.size(), 112u);
    EXPECT_NE(ctx.assets, nullptr);
}

} // namespace
