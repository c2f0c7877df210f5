/*
 * Builds plugins from command tables and holds the helpers the core plugins share. make_plugin
 * wraps a table in two closures that share one const copy of it. handles reports whether a command
 * exists. handler looks the command up, parses its arguments, runs it on the main thread, and
 * turns its JSON reply or a thrown std::exception into a Result. The other helpers find the target
 * window and the calling document, keep page callbacks in the shared CoreState object table, and
 * call them back later. core_plugins makes that CoreState, stores it on the application, hooks its
 * forget into document teardown, and builds every core plugin from it.
 */
#include "casement/gtk/plugins/common.hpp"

#include "casement/gtk/plugins/plugins.hpp"

#include <exception>
#include <filesystem>
#include <system_error>

namespace casement::gtk::plugins {

Plugin make_plugin(std::string name, std::string page_script, CommandTable table) {
    // The table is moved into one shared const copy, so both closures below can outlive this call
    // and see the same commands without copying the map.
    auto commands = std::make_shared<const CommandTable>(std::move(table));
    Plugin plugin;
    plugin.name = std::move(name);
    plugin.page_script = std::move(page_script);
    // CommandTable uses std::less<>, so a string_view finds its entry without building a
    // std::string.
    plugin.handles = [commands](std::string_view command) {
        return commands->find(command) != commands->end();
    };
    plugin.handler = [commands](App& app, const CommandCall& call) -> Result<std::string> {
        const auto found = commands->find(call.command);
        if (found == commands->end()) {
            return Error{"Command " + std::string(call.command) + " not found"};
        }
        // Arguments are parsed before any hop to the main thread, so a malformed call fails on the
        // calling thread with the parser's error.
        auto args = Args::parse(call.command, call.arguments_json);
        if (!args) {
            return args.error();
        }
        // Everything here touches the toolkit or the application's tables: main thread only.
        auto run = [&]() -> Result<std::string> {
            try {
                Call c{app, call, *args};
                // A command's own Error is passed up unchanged. Its JSON goes through
                // command::answer into the string result.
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

// For example, only_on("set_as_help_menu_for_nsapp", "macOS") gives "set_as_help_menu_for_nsapp is
// only available on macOS".
Error only_on(std::string_view command, std::string_view platforms) {
    return Error{std::string(command) + " is only available on " + std::string(platforms)};
}

// A malformed "label" argument fails first. An absent one falls back to the calling window's
// label. A window that is missing, has no impl, or is marked destroyed is reported as not found.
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

// Objects kept for a caller are owned by the window label plus the document token. An empty token
// is refused with an argument error, so nothing is kept without a document.
Result<resources::Owner> caller(Call& c) {
    if (c.call.document.empty()) {
        return c.args.error("the calling document is unknown, so nothing could be kept for it");
    }
    return resources::Owner{std::string(c.call.window_label), std::string(c.call.document)};
}

// Objects go first, then events. An empty document means the whole window went, so all of its
// event registrations go. Otherwise only that document's registrations go.
void CoreState::forget(std::string_view window, std::string_view document) {
    objects.release(window, document);
    if (document.empty()) {
        events.forget(window);
    } else {
        events.forget_document(window, document);
    }
}

// Reads the state that core_plugins stored on the application's impl. It dereferences it without a
// check.
CoreState& core_state(const App& app) {
    return *app.impl()->core;
}

// There are three outcomes. A malformed id is an error. An absent or null id gives an empty weak
// reference, and call_page then does nothing with it. A present id gives a PageCallback kept for
// the caller.
Result<PageCallbackRef> page_callback(Call& c, std::string_view key) {
    auto handler = c.args.optional_id(key);
    if (!handler) {
        return handler.error();
    }
    if (!*handler) {
        return PageCallbackRef();
    }
    auto owner = caller(c);
    if (!owner) {
        return owner.error();
    }
    auto callback = std::make_shared<PageCallback>();
    callback->owner = std::move(*owner);
    callback->handler = **handler;
    // A failure to keep the callback is reported as an argument error carrying the table's
    // message. On success the caller gets only a weak reference.
    if (auto kept = core_state(c.app).objects.add(callback->owner, callback); !kept) {
        return c.args.error(kept.error().message);
    }
    return PageCallbackRef(callback);
}

// Does nothing when the callback has been released or its window is missing or destroyed, so a
// late call after teardown is dropped.
void call_page(App& app, const PageCallbackRef& callback, const Json& payload) {
    const auto live = callback.lock();
    if (!live) {
        return; // its document is gone
    }
    const auto window = app.get_window(live->owner.window);
    if (!window || !window->impl() || window->impl()->destroyed) {
        return;
    }
    // The document that left the callback, which may be any frame's: callback ids are
    // counted per document, so no other document may be called with this one.
    run_document_callback(*window->impl(), live->owner.document, live->handler,
                          command::answer(payload));
}

// Reads the /proc/self/exe link, e.g. /opt/app/bin/app gives /opt/app/bin. Any error reading the
// link gives the empty string.
std::string resource_folder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? "" : exe.parent_path().string();
}

} // namespace casement::gtk::plugins

namespace casement::gtk {

// Every plugin below is built from the same CoreState, in the order listed.
std::vector<Plugin> core_plugins(AppImpl& app) {
    using namespace plugins;
    auto state = std::make_shared<CoreState>();
    // Stored on the application so that core_state can reach it from any command's App.
    app.core = state;
    // The one way what pages made and left goes: with its document or its window.
    const std::weak_ptr<CoreState> weak = state;
    app.on_document_gone.push_back([weak](std::string_view window, std::string_view document) {
        if (const auto s = weak.lock()) {
            s->forget(window, document);
        }
    });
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
