// The "tray" command group: tray icons that pages make or ask for, held by id, each showing a
// page menu (see menu_node.hpp) if it has one.

#include "casement/core/tray.hpp"
#include "casement/gtk/plugins/menu_node.hpp"

namespace casement::gtk::plugins {

namespace {

using page_menu::is_container;

// Wraps a TrayIcon handle so it can sit in the shared object table under a page-held rid.
struct TrayObject : NativeObject {
    explicit TrayObject(TrayIcon icon_) : icon(std::move(icon_)) {}
    TrayIcon icon;
};

const char* event_kind_name(TrayIconEventKind kind) {
    // The returns after these switches run only for values outside the named enumerators, which
    // are then reported as "Click" and "Left".
    switch (kind) {
    case TrayIconEventKind::Click:
        return "Click";
    case TrayIconEventKind::DoubleClick:
        return "DoubleClick";
    case TrayIconEventKind::Enter:
        return "Enter";
    case TrayIconEventKind::Move:
        return "Move";
    case TrayIconEventKind::Leave:
        return "Leave";
    }
    return "Click";
}

const char* button_name(MouseButton button) {
    switch (button) {
    case MouseButton::Left:
        return "Left";
    case MouseButton::Right:
        return "Right";
    case MouseButton::Middle:
        return "Middle";
    }
    return "Left";
}

// A left click released gives {"type": "Click", "id": …, "position": {"x", "y"}, "rect": null or
// {position, size}, "button": "Left", "buttonState": "Up"}.
Json event_json(const TrayIconEvent& event) {
    Json out{{"type", event_kind_name(event.kind)},
             {"id", event.id},
             {"position", {{"x", event.position.x}, {"y", event.position.y}}},
             {"rect", nullptr}};
    if (event.rect) {
        out["rect"] = {{"position", {{"x", event.rect->x}, {"y", event.rect->y}}},
                       {"size", {{"width", event.rect->width}, {"height", event.rect->height}}}};
    }
    // Enter, Move and Leave carry no button. DoubleClick has a button but no button state.
    if (event.kind == TrayIconEventKind::Click || event.kind == TrayIconEventKind::DoubleClick) {
        out["button"] = button_name(event.button);
    }
    if (event.kind == TrayIconEventKind::Click) {
        out["buttonState"] = event.button_state == MouseButtonState::Up ? "Up" : "Down";
    }
    return out;
}

Result<std::shared_ptr<TrayObject>> tray_of(Call& c, CoreState& state) {
    auto rid = c.args.id("rid");
    if (!rid) {
        return rid.error();
    }
    // A rid that names some other kind of object fails here, and the message names "tray icon".
    auto tray = state.objects.get<TrayObject>(*rid, "tray icon");
    if (!tray) {
        return c.args.error(tray.error().message);
    }
    return tray;
}

// A page menu given for a tray icon: [rid, kind] of a menu or submenu, or null for none.
Result<std::shared_ptr<MenuNode>> tray_menu(Call& c, CoreState& state, const Json* value) {
    // An absent or null value means no menu, which is an empty pointer rather than an error.
    if (value == nullptr || value->is_null()) {
        return std::shared_ptr<MenuNode>();
    }
    auto node = node_of(state, *value);
    if (!node) {
        return c.args.error(node.error().message);
    }
    // A rid for a menu item rather than a menu or submenu is refused.
    if (!is_container((*node)->kind)) {
        return c.args.error("a tray icon's menu is a menu or submenu");
    }
    return node;
}

Result<std::optional<OwnedImage>> tray_image(Call& c, CoreState& state, const Json* value) {
    if (value == nullptr || value->is_null()) {
        return std::optional<OwnedImage>();
    }
    auto image = image_argument(state, *value);
    if (!image) {
        return c.args.error(image.error().message);
    }
    return std::optional<OwnedImage>(std::move(image).value());
}

Image view_of(const OwnedImage& image) {
    // The Image only borrows the OwnedImage's pixel buffer, so it is valid only while that
    // OwnedImage lives.
    return Image{image.width, image.height, {image.rgba.data(), image.rgba.size()}};
}

Result<Json> done(Call& c, const Result<Ok>& ok) {
    if (!ok) {
        return c.args.error(ok.error().message);
    }
    return Json(nullptr);
}

// The id the calling document holds for an icon: the same one each time it asks.
Result<std::uint64_t> held_id(Call& c, CoreState& state, const TrayIcon& icon) {
    // The calling document owns the rid, so it is let go of with that document.
    auto owner = caller(c);
    if (!owner) {
        return owner.error();
    }
    // The key given to add is the icon's implementation pointer, which every TrayIcon handle to
    // the same icon shares.
    auto rid = state.objects.add(*owner, std::make_shared<TrayObject>(icon), icon.impl().get());
    if (!rid) {
        return c.args.error(rid.error().message);
    }
    return rid;
}

Result<Json> new_tray(Call& c, CoreState& state) {
    auto options = c.args.object("options");
    if (!options) {
        return options.error();
    }
    TrayIconBuilder builder;
    auto id = options->optional_string("id");
    auto tooltip = options->optional_string("tooltip");
    auto title = options->optional_string("title");
    // All three strings are read first, and the first error in the order id, tooltip, title is the
    // one returned.
    for (const auto* text : {&id, &tooltip, &title}) {
        if (!*text) {
            return text->error();
        }
    }
    if (*id) {
        builder.id(**id);
    }
    if (*tooltip) {
        builder.tooltip(**tooltip);
    }
    if (*title) {
        builder.title(**title);
    }
    auto menu = tray_menu(c, state, options->find("menu"));
    if (!menu) {
        return menu.error();
    }
    if (*menu) {
        builder.menu(Menu{(*menu)->menu});
    }
    auto image = tray_image(c, state, options->find("icon"));
    if (!image) {
        return image.error();
    }
    if (*image) {
        builder.icon(view_of(**image)); // copied by build()
    }
    // The first key present wins, so "showMenuOnLeftClick" takes precedence. A key set to false
    // also counts and stops the loop, because the test is whether the value is present.
    for (const char* key : {"showMenuOnLeftClick", "menuOnLeftClick"}) {
        auto flag = options->optional_boolean(key);
        if (!flag) {
            return flag.error();
        }
        if (*flag) {
            builder.menu_on_left_click(**flag);
            break;
        }
    }
    // "iconAsTemplate" and "tempDirPath" change nothing here: templates are a macOS idea, and
    // icons go to the tray host as pixels, never through files.
    auto action = page_callback(c, "handler");
    if (!action) {
        return action.error();
    }
    // Only a live callback is hooked up. Without one, the icon's events go nowhere.
    if (!action->expired()) {
        builder.on_tray_icon_event(
            [callback = *action](TrayIcon& icon, const TrayIconEvent& event) {
                // When the application is already gone, icon.app() is empty and the event is
                // dropped.
                if (auto app = icon.app()) {
                    call_page(*app, callback, event_json(event));
                }
            });
    }
    auto built = std::move(builder).build(c.app);
    if (!built) {
        return c.args.error(built.error().message);
    }
    // The tray keeps the page menu's tree alive while it shows it.
    state.page_trays[built->id()] = *menu;
    auto rid = held_id(c, state, *built);
    if (!rid) {
        return rid.error();
    }
    // The page gets both its rid and the icon's id.
    return Json::array({*rid, built->id()});
}

// The page-made icon a command is about, or why it may not be touched.
Result<std::shared_ptr<TrayObject>> page_tray(Call& c, CoreState& state) {
    auto tray = tray_of(c, state);
    if (!tray) {
        return tray;
    }
    // The rid may outlive the icon, so commands on a removed icon are refused with its id in the
    // message.
    if ((*tray)->icon.removed()) {
        return c.args.error("the tray icon \"" + (*tray)->icon.id() + "\" was removed");
    }
    return tray;
}

using TrayCommand = std::function<Result<Json>(Call&, CoreState&, TrayIcon&)>;

Command on_tray(const std::shared_ptr<CoreState>& state, TrayCommand run) {
    // Each per-icon command first resolves "rid" and refuses a removed icon. Only then does it run
    // its own step.
    return [state, run = std::move(run)](Call& c) -> Result<Json> {
        auto tray = page_tray(c, *state);
        if (!tray) {
            return tray.error();
        }
        return run(c, *state, (*tray)->icon);
    };
}

} // namespace

Plugin tray_plugin(std::shared_ptr<CoreState> state) {
    CommandTable t;
    t["new"] = [state](Call& c) -> Result<Json> { return new_tray(c, *state); };
    t["get_by_id"] = [state](Call& c) -> Result<Json> {
        auto id = c.args.string("id");
        if (!id) {
            return id.error();
        }
        // An unknown id answers null rather than an error.
        const auto icon = tray_by_id(c.app, *id);
        if (!icon) {
            return Json(nullptr);
        }
        // The application's own icon ("main") is found by its id too: the main window's
        // pages are granted the tray commands for it.
        auto rid = held_id(c, *state, *icon);
        if (!rid) {
            return rid.error();
        }
        return Json(*rid);
    };
    t["remove_by_id"] = [state](Call& c) -> Result<Json> {
        auto id = c.args.string("id");
        if (!id) {
            return id.error();
        }
        // A missing icon answers null, so removing twice does nothing.
        if (!tray_by_id(c.app, *id)) {
            return Json(nullptr);
        }
        (void)remove_tray_by_id(c.app, *id);
        // Dropping the kept menu tree lets it be freed now that no icon shows it.
        state->page_trays.erase(*id);
        return Json(nullptr);
    };
    t["set_icon"] = on_tray(state, [](Call& c, CoreState& s, TrayIcon& icon) -> Result<Json> {
        // A null or absent "icon" clears the icon.
        auto image = tray_image(c, s, c.args.find("icon"));
        if (!image) {
            return image.error();
        }
        return done(c,
                    icon.set_icon(*image ? std::optional<Image>(view_of(**image)) : std::nullopt));
    });
    t["set_menu"] = on_tray(state, [](Call& c, CoreState& s, TrayIcon& icon) -> Result<Json> {
        auto menu = tray_menu(c, s, c.args.find("menu"));
        if (!menu) {
            return menu.error();
        }
        auto ok = icon.set_menu(*menu ? std::optional<Menu>(Menu{(*menu)->menu}) : std::nullopt);
        // The kept tree is replaced only when set_menu succeeded, so it always matches the menu
        // the icon shows.
        if (ok) {
            s.page_trays[icon.id()] = *menu;
        }
        return done(c, ok);
    });
    t["set_tooltip"] = on_tray(state, [](Call& c, CoreState&, TrayIcon& icon) -> Result<Json> {
        auto tooltip = c.args.optional_string("tooltip");
        if (!tooltip) {
            return tooltip.error();
        }
        return done(c, icon.set_tooltip(*tooltip));
    });
    t["set_title"] = on_tray(state, [](Call& c, CoreState&, TrayIcon& icon) -> Result<Json> {
        auto title = c.args.optional_string("title");
        if (!title) {
            return title.error();
        }
        return done(c, icon.set_title(*title));
    });
    t["set_visible"] = on_tray(state, [](Call& c, CoreState&, TrayIcon& icon) -> Result<Json> {
        auto visible = c.args.boolean("visible");
        if (!visible) {
            return visible.error();
        }
        return done(c, icon.set_visible(*visible));
    });
    t["set_show_menu_on_left_click"] =
        on_tray(state, [](Call& c, CoreState&, TrayIcon& icon) -> Result<Json> {
            auto on_left = c.args.boolean("onLeft");
            if (!on_left) {
                return on_left.error();
            }
            return done(c, icon.set_show_menu_on_left_click(*on_left));
        });
    // Icons are handed to the tray host as pixels; no file is ever written for them.
    t["set_temp_dir_path"] = on_tray(state, [](Call& c, CoreState&, TrayIcon&) -> Result<Json> {
        // The path is only type-checked, and then ignored.
        auto path = c.args.optional_string("path");
        if (!path) {
            return path.error();
        }
        return Json(nullptr);
    });
    // Both template commands answer with only_on naming macOS.
    t["set_icon_as_template"] = [](Call&) -> Result<Json> {
        return only_on("set_icon_as_template", "macOS");
    };
    t["set_icon_with_as_template"] = [](Call&) -> Result<Json> {
        return only_on("set_icon_with_as_template", "macOS");
    };
    // The empty string means the tray group has no page script of its own.
    return make_plugin("tray", "", std::move(t));
}

} // namespace casement::gtk::plugins
