#pragma once
// What the plugins share: the command table form, the main-thread hop, the target window of a
// command, and the native-object table.

#include "casement/core/app.hpp"
#include "casement/core/command_args.hpp"
#include "casement/core/page_events.hpp"
#include "casement/gtk/app_impl.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

namespace casement::gtk::plugins {

using command::Args;
using command::Json;

struct Call {
    App& app;
    const CommandCall& call;
    const Args& args;
};
using Command = std::function<Result<Json>(Call&)>;
using CommandTable = std::map<std::string, Command, std::less<>>;

// A plugin whose commands are this table's; each runs on the main thread with its
// arguments read, and answers its JSON.
Plugin make_plugin(std::string name, std::string page_script, CommandTable table);

// "<command> is only available on <platforms>"
Error only_on(std::string_view command, std::string_view platforms);

// The window a command names with "label", or the calling window.
Result<std::shared_ptr<WindowImpl>> target_window(Call& c);

// Native objects that pages hold by id (images, menus, menu items, tray icons).
struct NativeObject {
    virtual ~NativeObject() = default;
};

class ObjectTable {
public:
    static constexpr std::size_t MAX_OBJECTS = 100000;
    Result<std::uint64_t> add(std::shared_ptr<NativeObject> object);
    template <class T> Result<std::shared_ptr<T>> get(std::uint64_t rid, std::string_view what) {
        std::lock_guard guard(lock_);
        const auto found = objects_.find(rid);
        if (found != objects_.end()) {
            if (auto typed = std::dynamic_pointer_cast<T>(found->second)) {
                return typed;
            }
        }
        return Error{"no " + std::string(what) + " with id " + std::to_string(rid)};
    }
    bool close(std::uint64_t rid);

private:
    std::mutex lock_;
    std::map<std::uint64_t, std::shared_ptr<NativeObject>> objects_;
    std::uint64_t next_ = 1;
};

// What the core plugins share.
struct CoreState {
    ObjectTable objects;
    events::Registry events;
};

// Calls a page's callback in the top document of a window.
void run_page_callback(App& app, std::string_view window_label, std::uint64_t callback,
                       const Json& payload);

// The number of the document that a window's web view shows now; it changes with every
// committed top-level navigation.
std::uint64_t document_number(WindowImpl& window);

Plugin app_plugin(std::shared_ptr<CoreState> state);
Plugin event_plugin(std::shared_ptr<CoreState> state);
Plugin image_plugin(std::shared_ptr<CoreState> state);
Plugin menu_plugin(std::shared_ptr<CoreState> state);
Plugin path_plugin(std::shared_ptr<CoreState> state);
Plugin resources_plugin(std::shared_ptr<CoreState> state);
Plugin tray_plugin(std::shared_ptr<CoreState> state);
Plugin webview_plugin(std::shared_ptr<CoreState> state);
Plugin window_plugin(std::shared_ptr<CoreState> state);

} // namespace casement::gtk::plugins
