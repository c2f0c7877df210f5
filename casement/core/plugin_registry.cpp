/*
 * Builds the name-to-check table from the plugin list, giving plugins with no handles check one
 * that accepts every command, and fails at the first repeated name.
 */
#include "casement/core/plugin_registry.hpp"

namespace casement {

Result<RegisteredPlugins> register_plugins(const std::vector<Plugin>& plugins) {
    RegisteredPlugins registered;
    for (const auto& plugin : plugins) {
        PluginCommandCheck check = [](std::string_view) { return true; };
        if (plugin.handles) {
            check = plugin.handles;
        }
        // emplace reports false for an existing name and keeps the first entry.
        if (!registered.emplace(plugin.name, std::move(check)).second) {
            return Error{"plugin \"" + plugin.name + "\" is registered twice"};
        }
    }
    return registered;
}

} // namespace casement
