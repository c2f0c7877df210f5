#include "casement/gtk/plugins/common.hpp"

#include "casement/gtk/plugins/plugins.hpp"

#include <exception>
#include <filesystem>
#include <system_error>

namespace casement::gtk::plugins {

Plugin make_plugin(std::string name, std::string page_script, CommandTable table) {
    auto commands = std::make_shared<const CommandTable>(std::move(table));
    Plugin plugin;
    plugin.name = std::move(name);
    plugin.page_script = std::move(page_script);
    plugin.handles = [commands](std::string_view command) {
        return commands->find(command) != commands->end();
    };
    plugin.handler = [commands](App& app, const CommandCall& call) -> Result<std::string> {
        const auto found = commands->find(call.command);
        if (found == commands->end()) {
            return Error{"Command " + std::string(call.command) + " not found"};
        }
        auto args = Args::parse(call.command, call.arguments_json);
        if (!args) {
            return args.error();
        }
        // Everything here touches the toolkit or the application's tables: main thread only.
        auto run = [&]() -> Result<std::string> {
            try {
                Call c{app, call, *args};
                auto answer = found->second(c);
                if (!answer) {
                    return answer.error();
                }
                return command::answer(*answer);
            } catch (const std::exception& e) {
                return Error{"command " + std::string(call.command) + " failed: " + e.what()};
            }
        };
        if (app.on_main_thread()) {
            return run();
        }
        return app.run_on_main_thread(run).get();
    };
    return plugin;
}

Error only_on(std::string_view command, std::string_view platforms) {
    return Error{std::string(command) + " is only available on " + std::string(platforms)};
}

Result<std::shared_ptr<WindowImpl>> target_window(Call& c) {
    auto label = c.args.optional_string("label");
    if (!label) {
        return label.error();
    }
    const std::string wanted = label->value_or(std::string(c.call.window_label));
    const auto window = c.app.get_window(wanted);
    if (!window || !window->impl() || window->impl()->destroyed) {
        return Error{"window \"" + wanted + "\" not found"};
    }
    return window->impl();
}

Result<std::optional<PageCallback>> page_callback(Call& c, std::string_view key) {
    auto handler = c.args.optional_id(key);
    if (!handler) {
        return handler.error();
    }
    if (!*handler) {
        return std::optional<PageCallback>();
    }
    auto window = c.app.get_window(c.call.window_label);
    if (!window || !window->impl()) {
        return c.args.error("the calling window is gone");
    }
    if (c.call.document.empty()) {
        return c.args.error("the calling document is unknown, so it could not be called back");
    }
    return std::optional<PageCallback>(PageCallback{std::string(c.call.window_label),
                                                    document_number(*window->impl()), **handler,
                                                    std::string(c.call.document)});
}

void call_page(App& app, const std::optional<PageCallback>& callback, const Json& payload) {
    if (!callback) {
        return;
    }
    const auto window = app.get_window(callback->window);
    if (!window || !window->impl() || window->impl()->destroyed ||
        document_number(*window->impl()) != callback->document) {
        return;
    }
    // The document that registered the callback, which may be any frame's: callback ids are
    // counted per document, so no other document may be called with this one.
    run_document_callback(*window->impl(), callback->sender, callback->handler,
                          command::answer(payload));
}

namespace {
constexpr const char* DOCUMENT_KEY = "casement-document-number";

void on_committed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_COMMITTED) {
        auto* n = static_cast<std::uint64_t*>(g_object_get_data(G_OBJECT(view), DOCUMENT_KEY));
        if (n != nullptr) {
            ++*n;
        }
    }
}
} // namespace

std::uint64_t document_number(WindowImpl& window) {
    GObject* view = G_OBJECT(window.webview.get());
    if (view == nullptr) {
        return 0;
    }
    auto* n = static_cast<std::uint64_t*>(g_object_get_data(view, DOCUMENT_KEY));
    if (n == nullptr) {
        // Counted from the first time anyone asks; the count lives and dies with the view.
        n = new std::uint64_t(1);
        g_object_set_data_full(view, DOCUMENT_KEY, n,
                               [](gpointer p) { delete static_cast<std::uint64_t*>(p); });
        g_signal_connect(view, "load-changed", G_CALLBACK(on_committed), nullptr);
    }
    return *n;
}

std::string resource_folder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? "" : exe.parent_path().string();
}

} // namespace casement::gtk::plugins

namespace casement::gtk {

std::vector<Plugin> core_plugins() {
    using namespace plugins;
    auto state = std::make_shared<CoreState>();
    std::vector<Plugin> out;
    out.push_back(app_plugin(state));
    out.push_back(event_plugin(state));
    out.push_back(image_plugin(state));
    out.push_back(menu_plugin(state));
    out.push_back(path_plugin(state));
    out.push_back(resources_plugin(state));
    out.push_back(tray_plugin(state));
    out.push_back(webview_plugin(state));
    out.push_back(window_plugin(state));
    return out;
}

} // namespace casement::gtk
