#pragma once
// What the plugins share: the command table form, the main-thread hop, the target window of a
// command, and the native-object table.

#include "casement/core/app.hpp"
#include "casement/core/command_args.hpp"
#include "casement/core/page_events.hpp"
#include "casement/core/resources.hpp"
#include "casement/core/tray.hpp"
#include "casement/gtk/app_impl.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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
using NativeObject = resources::Resource;
using ObjectTable = resources::Table;

// The document a command came from (a window and the token the bridge gave the document).
Result<resources::Owner> caller(Call& c);

// A page's callback: kept in the object table under the document that left it, so it goes
// when that document does; whatever may call it holds it weakly.
struct PageCallback : NativeObject {
    resources::Owner owner;
    std::uint64_t handler = 0; // the page's callback id, counted per document
};
using PageCallbackRef = std::weak_ptr<const PageCallback>;

// What the core plugins share.
struct CoreState {
    ObjectTable objects;
    events::Registry events;
    // The tray icons that pages made (pages may change or remove only those), each with the
    // page menu it shows, kept alive while it does: an icon outlives the document that made
    // it, until it is removed or the program ends.
    std::map<std::string, std::shared_ptr<NativeObject>, std::less<>> page_trays;
    std::uint64_t next_menu_id = 1; // for menu items made without an id

    // What a document made and left goes with it; with no document named, with the window.
    void forget(std::string_view window, std::string_view document);
};

// The core plugins' state of the application.
CoreState& core_state(const App& app);

// The callback id under `key` (absent or null: none), kept for the calling document.
Result<PageCallbackRef> page_callback(Call& c, std::string_view key);
// Calls it with `payload` in the document that left it, while that document is there.
void call_page(App& app, const PageCallbackRef& callback, const Json& payload);

// The program's own resource folder: the folder its executable is in ("" when unknown).
std::string resource_folder();

// An icon as pages give one: the id of an image, a file path inside resource_folder(), or the
// bytes of an encoded image (PNG and the other formats the image decoder reads).
Result<OwnedImage> image_argument(CoreState& state, const Json& value);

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
