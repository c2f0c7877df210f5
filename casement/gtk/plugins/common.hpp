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

// What the core plugins share.
struct CoreState {
    ObjectTable objects;
    events::Registry events;
    // The tray icons that pages made (pages may change or remove only those), each with the
    // page menu it shows, kept alive while it does.
    std::map<std::string, std::shared_ptr<NativeObject>, std::less<>> page_trays;
    std::uint64_t next_menu_id = 1; // for menu items made without an id
};

// A page's callback, and the document it belongs to: a later document of the window never
// gets calls meant for an earlier one.
struct PageCallback {
    std::string window;
    std::uint64_t document = 0; // the window's top document number when it was registered
    std::uint64_t handler = 0;
    std::string sender; // the registering document, any frame's (CommandCall::document)
};
// The callback id under `key` (absent or null: none), for the calling page.
Result<std::optional<PageCallback>> page_callback(Call& c, std::string_view key);
// Calls it with `payload` in the document that registered it, if that is still shown.
void call_page(App& app, const std::optional<PageCallback>& callback, const Json& payload);

// The number of the document that a window's web view shows now; it changes with every
// committed top-level navigation.
std::uint64_t document_number(WindowImpl& window);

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
