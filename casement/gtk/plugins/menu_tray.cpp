// The "menu" and "tray" command groups. Page-made menus and tray icons are not carried to
// native ones yet: each such command answers why; the platform-specific ones say which
// platform has them.

#include "casement/core/tray.hpp"
#include "casement/gtk/plugins/common.hpp"

#include <initializer_list>

namespace casement::gtk::plugins {

namespace {

Command not_yet(std::string what) {
    return [what = std::move(what)](Call& c) -> Result<Json> {
        return c.args.error(what + " made by pages are not supported by this framework yet");
    };
}

void add(CommandTable& t, std::initializer_list<const char*> names, const Command& command) {
    for (const char* name : names) {
        t[name] = command;
    }
}

} // namespace

Plugin menu_plugin(std::shared_ptr<CoreState>) {
    CommandTable t;
    add(t,
        {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
         "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_checked", "set_enabled",
         "set_icon", "set_text", "text"},
        not_yet("menus"));
    // Windows here hold only their web view: there is no menu bar to set.
    t["set_as_app_menu"] = [](Call& c) -> Result<Json> {
        return c.args.error("windows on Linux have no application menu bar to set");
    };
    t["set_as_window_menu"] = t["set_as_app_menu"];
    t["set_as_windows_menu_for_nsapp"] = [](Call&) -> Result<Json> {
        return only_on("set_as_windows_menu_for_nsapp", "macOS");
    };
    t["set_as_help_menu_for_nsapp"] = [](Call&) -> Result<Json> {
        return only_on("set_as_help_menu_for_nsapp", "macOS");
    };
    return make_plugin("menu", "", std::move(t));
}

Plugin tray_plugin(std::shared_ptr<CoreState>) {
    CommandTable t;
    add(t,
        {"new", "remove_by_id", "set_icon", "set_menu", "set_show_menu_on_left_click", "set_title",
         "set_tooltip", "set_visible"},
        not_yet("tray icons"));
    // Whether the application shows a tray icon under this id (the program's own included);
    // pages hold no native object for it.
    t["get_by_id"] = [](Call& c) -> Result<Json> {
        auto id = c.args.string("id");
        if (!id) {
            return id.error();
        }
        if (!tray_by_id(c.app, *id)) {
            return Json(nullptr);
        }
        return c.args.error("the tray icon \"" + *id +
                            "\" belongs to the application, not to pages");
    };
    // Icons are handed to the tray host as pixels; no file is ever written for them.
    t["set_temp_dir_path"] = [](Call&) -> Result<Json> { return Json(nullptr); };
    t["set_icon_as_template"] = [](Call&) -> Result<Json> {
        return only_on("set_icon_as_template", "macOS");
    };
    t["set_icon_with_as_template"] = [](Call&) -> Result<Json> {
        return only_on("set_icon_with_as_template", "macOS");
    };
    return make_plugin("tray", "", std::move(t));
}

} // namespace casement::gtk::plugins
