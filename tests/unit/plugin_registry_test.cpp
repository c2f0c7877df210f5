/*
 * Checks that register_plugins maps each plugin name to its command filter and refuses a name
 * given twice. The helper named builds a plugin with either no handles filter or one that accepts
 * only the command get. A plugin with no filter answers true for any command.
 */
#include "casement/core/plugin_registry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using casement::Plugin;
using casement::register_plugins;

Plugin named(std::string name, bool only_get = false) {
    Plugin plugin;
    plugin.name = std::move(name);
    if (only_get) {
        plugin.handles = [](std::string_view command) { return command == "get"; };
    }
    return plugin;
}

TEST(PluginRegistry, EachPluginUnderItsNameWithItsCommands) {
    const auto registered = register_plugins({named("menu"), named("tray", true)});
    ASSERT_TRUE(registered);
    ASSERT_EQ(registered->size(), 2U);
    EXPECT_TRUE(registered->at("menu")("anything")); // no check: every command
    EXPECT_TRUE(registered->at("tray")("get"));
    EXPECT_FALSE(registered->at("tray")("set"));
    EXPECT_TRUE(register_plugins({}));
}

TEST(PluginRegistry, ANameGivenTwiceIsRefused) {
    // The second one may be the program's own plugin taking a framework name.
    for (const auto& plugins :
         std::vector<std::vector<Plugin>>{{named("opener"), named("opener")},
                                          {named("menu"), named("tray"), named("menu", true)}}) {
        // In both lists the first plugin's name is also the repeated one, so the expected message
        // can be built from it.
        const auto registered = register_plugins(plugins);
        ASSERT_FALSE(registered);
        EXPECT_EQ(registered.error().message,
                  "plugin \"" + plugins.front().name + "\" is registered twice");
    }
}

} // namespace
