// The "window" and "webview" command groups: a window's state and geometry, monitors, and the
// few operations pages are granted (close, minimise, focus, full screen).

#include "casement/gtk/plugins/common.hpp"

#include <cctype>
#include <string>

namespace casement::gtk::plugins {

namespace {

// Unwraps the toolkit window that every getter and operation below works on.
GtkWindow* gtk_of(WindowImpl& w) {
    return w.window.get();
}

// The integer factor that turns the toolkit's logical pixels into physical ones; every geometry
// answer in this file is multiplied by it, e.g. a window at logical x=100 with scale 2 reports
// x=200.
int scale_of(WindowImpl& w) {
    return gtk_widget_get_scale_factor(GTK_WIDGET(gtk_of(w)));
}

// A window that is not yet realized has no GdkWindow; it gets the empty state, so each is_* flag
// query answers false instead of failing.
GdkWindowState state_of(WindowImpl& w) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk_of(w)));
    return gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};
}

// The two JSON shapes shared by every geometry answer, {x, y} and {width, height}.
Json position(double x, double y) {
    return Json{{"x", x}, {"y", y}};
}
Json size(double width, double height) {
    return Json{{"width", width}, {"height", height}};
}

// Geometry in physical pixels: the toolkit's logical pixels times the window's scale.
Json inner_position(WindowImpl& w) {
    int x = 0, y = 0;
    // Once realized, GDK gives the on-screen origin of the window's client area; before that, the
    // position the toolkit holds for the window stands in.
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk_of(w)))) {
        gdk_window_get_origin(gdk, &x, &y);
    } else {
        gtk_window_get_position(gtk_of(w), &x, &y);
    }
    // Example: origin (50, 30) at scale 2 gives {x: 100, y: 60}.
    const int s = scale_of(w);
    return position(x * s, y * s);
}

// The outer rectangle in logical pixels, including window-manager decorations where there are any;
// callers scale it. An unrealized window has no frame yet, so the toolkit's own position and size
// stand in.
GdkRectangle frame_of(WindowImpl& w) {
    GdkRectangle r{};
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk_of(w)))) {
        gdk_window_get_frame_extents(gdk, &r);
    } else {
        gtk_window_get_position(gtk_of(w), &r.x, &r.y);
        gtk_window_get_size(gtk_of(w), &r.width, &r.height);
    }
    return r;
}

// Describes one monitor in physical pixels, scaled by the monitor's own factor rather than a
// window's: a 1920x1080 logical monitor at scale 2 reports 3840x2160, and its work area is scaled
// the same way. A null monitor becomes JSON null, so callers can pass a lookup straight through.
Json monitor_json(GdkMonitor* m) {
    if (m == nullptr) {
        return nullptr;
    }
    GdkRectangle g{};
    GdkRectangle work{};
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &work);
    const int s = gdk_monitor_get_scale_factor(m);
    // The model can be null; the name is then null as well.
    const char* model = gdk_monitor_get_model(m);
    return Json{{"name", model != nullptr ? Json(model) : Json(nullptr)},
                {"scaleFactor", s},
                {"position", position(g.x * s, g.y * s)},
                {"size", size(g.width * s, g.height * s)},
                {"workArea", Json{{"position", position(work.x * s, work.y * s)},
                                  {"size", size(work.width * s, work.height * s)}}}};
}

// Turns a missing default display into an error that commands can return directly; every monitor
// and cursor command starts here.
Result<GdkDisplay*> display() {
    GdkDisplay* d = gdk_display_get_default();
    if (d == nullptr) {
        return Error{"there is no display"};
    }
    return d;
}

// Dark when the application prefers a dark theme or the lower-cased theme name ends in "-dark" or
// ":dark" (so "Adwaita-Dark" counts); light otherwise, and light when there are no settings at
// all.
std::string theme() {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) {
        return "light";
    }
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &name, nullptr);
    // g_object_get hands over a newly allocated copy of the name, which is copied into a
    // std::string and then freed; g_free accepts null.
    std::string theme_name = name != nullptr ? name : "";
    g_free(name);
    for (auto& ch : theme_name) {
        // The cast to unsigned char keeps bytes above 127 from reaching std::tolower as negative
        // values, which it does not accept.
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    return prefer_dark || theme_name.ends_with("-dark") || theme_name.ends_with(":dark") ? "dark"
                                                                                         : "light";
}

using Getter = std::function<Json(WindowImpl&)>;

// Adapts a plain getter into a command: resolves the call's target window, returns its error
// unchanged, and otherwise answers with the getter's JSON.
Command on_window(Getter get) {
    return [get = std::move(get)](Call& c) -> Result<Json> {
        auto w = target_window(c);
        if (!w) {
            return w.error();
        }
        return get(**w);
    };
}

// Like on_window, but for actions: the operation gets a Window handle built from the target plus
// the call for its arguments; its error is passed back, and success answers null.
Command window_op(std::function<Result<Ok>(Window&, Call&)> op) {
    return [op = std::move(op)](Call& c) -> Result<Json> {
        auto w = target_window(c);
        if (!w) {
            return w.error();
        }
        Window window{*w};
        auto done = op(window, c);
        if (!done) {
            return done.error();
        }
        return Json(nullptr);
    };
}

} // namespace

Plugin window_plugin(std::shared_ptr<CoreState>) {
    CommandTable t;
    // Needs no target window; lists each window's label in the order the application returns them.
    t["get_all_windows"] = [](Call& c) -> Result<Json> {
        Json labels = Json::array();
        for (const auto& w : c.app.windows()) {
            labels.push_back(w.label());
        }
        return labels;
    };
    t["scale_factor"] = on_window([](WindowImpl& w) { return Json(scale_of(w)); });
    t["inner_position"] = on_window([](WindowImpl& w) { return inner_position(w); });
    // Outer geometry comes from the frame rectangle, so it includes decorations, unlike
    // inner_position and inner_size.
    t["outer_position"] = on_window([](WindowImpl& w) {
        const auto r = frame_of(w);
        const int s = scale_of(w);
        return position(r.x * s, r.y * s);
    });
    t["inner_size"] = on_window([](WindowImpl& w) {
        const int s = scale_of(w);
        GtkWidget* widget = GTK_WIDGET(gtk_of(w));
        // A realized window reports the size it was actually allocated; before that, the toolkit's
        // requested window size stands in.
        if (gtk_widget_get_realized(widget)) {
            return size(gtk_widget_get_allocated_width(widget) * s,
                        gtk_widget_get_allocated_height(widget) * s);
        }
        int width = 0, height = 0;
        gtk_window_get_size(gtk_of(w), &width, &height);
        return size(width * s, height * s);
    });
    t["outer_size"] = on_window([](WindowImpl& w) {
        const auto r = frame_of(w);
        const int s = scale_of(w);
        return size(r.width * s, r.height * s);
    });
    // Makes one getter per state bit, true when that bit is set; an unrealized window's empty
    // state makes each of these false.
    const auto state_flag = [](GdkWindowState flag) {
        return on_window([flag](WindowImpl& w) { return Json((state_of(w) & flag) != 0); });
    };
    t["is_fullscreen"] = state_flag(GDK_WINDOW_STATE_FULLSCREEN);
    t["is_minimized"] = state_flag(GDK_WINDOW_STATE_ICONIFIED);
    t["is_maximized"] = state_flag(GDK_WINDOW_STATE_MAXIMIZED);
    t["is_always_on_top"] = state_flag(GDK_WINDOW_STATE_ABOVE);
    t["is_focused"] =
        on_window([](WindowImpl& w) { return Json(gtk_window_is_active(gtk_of(w)) != 0); });
    t["is_decorated"] =
        on_window([](WindowImpl& w) { return Json(gtk_window_get_decorated(gtk_of(w)) != 0); });
    t["is_resizable"] =
        on_window([](WindowImpl& w) { return Json(gtk_window_get_resizable(gtk_of(w)) != 0); });
    // The toolkit has no maximise switch of its own: a resizable window can be maximised.
    t["is_maximizable"] =
        on_window([](WindowImpl& w) { return Json(gtk_window_get_resizable(gtk_of(w)) != 0); });
    // Ordinary top-level windows can always be minimised by the window manager.
    t["is_minimizable"] = on_window([](WindowImpl& w) {
        return Json(gtk_window_get_type_hint(gtk_of(w)) == GDK_WINDOW_TYPE_HINT_NORMAL);
    });
    t["is_closable"] =
        on_window([](WindowImpl& w) { return Json(gtk_window_get_deletable(gtk_of(w)) != 0); });
    t["is_visible"] = on_window(
        [](WindowImpl& w) { return Json(gtk_widget_is_visible(GTK_WIDGET(gtk_of(w))) != 0); });
    t["is_enabled"] = on_window(
        [](WindowImpl& w) { return Json(gtk_widget_get_sensitive(GTK_WIDGET(gtk_of(w))) != 0); });
    // A window without a title answers an empty string rather than null.
    t["title"] = on_window([](WindowImpl& w) {
        const char* title = gtk_window_get_title(gtk_of(w));
        return Json(title != nullptr ? title : "");
    });
    // The answer does not depend on the window, but the target is still resolved, so a call naming
    // no existing window fails like the other getters.
    t["theme"] = on_window([](WindowImpl&) { return Json(theme()); });
    // These commands belong to other platforms and always answer with the error only_on builds
    // from the command name and that platform.
    t["activity_name"] = [](Call&) -> Result<Json> { return only_on("activity_name", "Android"); };
    t["scene_identifier"] = [](Call&) -> Result<Json> {
        return only_on("scene_identifier", "iOS");
    };

    t["current_monitor"] = on_window([](WindowImpl& w) {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(gtk_of(w)));
        GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(gtk_of(w)));
        // An unrealized window is on no monitor yet and answers null; otherwise GDK picks the
        // monitor holding the largest part of the window.
        return gdk != nullptr ? monitor_json(gdk_display_get_monitor_at_window(d, gdk))
                              : Json(nullptr);
    });
    t["primary_monitor"] = [](Call&) -> Result<Json> {
        auto d = display();
        if (!d) {
            return d.error();
        }
        GdkMonitor* m = gdk_display_get_primary_monitor(*d);
        if (m == nullptr && gdk_display_get_n_monitors(*d) > 0) {
            m = gdk_display_get_monitor(*d, 0); // no primary named: the first stands in
        }
        // Null only when the display has no monitors at all.
        return monitor_json(m);
    };
    t["available_monitors"] = [](Call&) -> Result<Json> {
        auto d = display();
        if (!d) {
            return d.error();
        }
        Json list = Json::array();
        // Every monitor, in the display's own order.
        for (int i = 0; i < gdk_display_get_n_monitors(*d); ++i) {
            list.push_back(monitor_json(gdk_display_get_monitor(*d, i)));
        }
        return list;
    };
    t["monitor_from_point"] = [](Call& c) -> Result<Json> {
        auto x = c.args.number("x");
        auto y = c.args.number("y");
        // Both arguments are read before either is checked, and a bad x is reported ahead of a bad
        // y.
        if (!x) {
            return x.error();
        }
        if (!y) {
            return y.error();
        }
        auto d = display();
        if (!d) {
            return d.error();
        }
        for (int i = 0; i < gdk_display_get_n_monitors(*d); ++i) {
            GdkMonitor* m = gdk_display_get_monitor(*d, i);
            GdkRectangle g{};
            gdk_monitor_get_geometry(m, &g);
            const int s = gdk_monitor_get_scale_factor(m);
            // The point is in physical pixels, so each monitor's logical rectangle is scaled by
            // that monitor's factor first; left and top edges are inside, right and bottom
            // outside. Example: a monitor at logical (1920, 0) sized 1920x1080 at scale 2 covers x
            // from 3840 up to but not including 7680. A point on no monitor answers null.
            if (*x >= g.x * s && *x < (g.x + g.width) * s && *y >= g.y * s &&
                *y < (g.y + g.height) * s) {
                return monitor_json(m);
            }
        }
        return Json(nullptr);
    };
    t["cursor_position"] = [](Call&) -> Result<Json> {
        auto d = display();
        if (!d) {
            return d.error();
        }
        GdkSeat* seat = gdk_display_get_default_seat(*d);
        GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
        if (pointer == nullptr) {
            return Error{"there is no pointer device"};
        }
        int x = 0, y = 0;
        // The pointer's position is in logical screen coordinates; the screen out-parameter is not
        // wanted.
        gdk_device_get_position(pointer, nullptr, &x, &y);
        GdkMonitor* m = gdk_display_get_monitor_at_point(*d, x, y);
        // Scaled by the monitor under the pointer; with none found the factor is 1.
        const int s = m != nullptr ? gdk_monitor_get_scale_factor(m) : 1;
        return position(x * s, y * s);
    };

    // close and set_focus delegate to the Window handle, whose errors are passed back to the page.
    t["close"] = window_op([](Window& w, Call&) { return w.close(); });
    t["set_focus"] = window_op([](Window& w, Call&) { return w.set_focus(); });
    t["minimize"] = window_op([](Window& w, Call&) -> Result<Ok> {
        // Success is answered as soon as iconifying is requested; the window state, and so
        // is_minimized, changes only when the window manager acts on it.
        gtk_window_iconify(gtk_of(*w.impl()));
        return Ok{};
    });
    t["set_fullscreen"] = window_op([](Window& w, Call& c) -> Result<Ok> {
        // A missing or non-boolean value fails before the window is touched.
        auto value = c.args.boolean("value");
        if (!value) {
            return value.error();
        }
        if (*value) {
            gtk_window_fullscreen(gtk_of(*w.impl()));
        } else {
            gtk_window_unfullscreen(gtk_of(*w.impl()));
        }
        return Ok{};
    });
    // A double click on a page's drag region: maximise or restore, where resizing is allowed.
    t["internal_toggle_maximize"] = window_op([](Window& w, Call&) -> Result<Ok> {
        GtkWindow* gw = gtk_of(*w.impl());
        // A non-resizable window is left as it is, and the call still succeeds.
        if (gtk_window_get_resizable(gw)) {
            if (gtk_window_is_maximized(gw)) {
                gtk_window_unmaximize(gw);
            } else {
                gtk_window_maximize(gw);
            }
        }
        return Ok{};
    });
    return make_plugin("window", "", std::move(t));
}

Plugin webview_plugin(std::shared_ptr<CoreState>) {
    CommandTable t;
    // Every window holds one web view under its own label.
    t["get_all_webviews"] = [](Call& c) -> Result<Json> {
        Json list = Json::array();
        for (const auto& w : c.app.windows()) {
            list.push_back(Json{{"label", w.label()}, {"windowLabel", w.label()}});
        }
        return list;
    };
    // The web view's allocation within the window, scaled by the window's factor like the other
    // geometry.
    t["webview_position"] = on_window([](WindowImpl& w) {
        GtkAllocation a{};
        gtk_widget_get_allocation(GTK_WIDGET(w.webview.get()), &a);
        const int s = scale_of(w);
        return position(a.x * s, a.y * s);
    });
    t["webview_size"] = on_window([](WindowImpl& w) {
        GtkAllocation a{};
        gtk_widget_get_allocation(GTK_WIDGET(w.webview.get()), &a);
        const int s = scale_of(w);
        return size(a.width * s, a.height * s);
    });
    t["internal_toggle_devtools"] = on_window([](WindowImpl& w) {
        WebKitWebView* view = w.webview.get();
        // Developer extras are switched on first so the inspector can be shown; an inspector that
        // already has a view of its own is open and gets closed, otherwise it is opened.
        webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), TRUE);
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
        if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
            webkit_web_inspector_close(inspector);
        } else {
            webkit_web_inspector_show(inspector);
        }
        return Json(nullptr);
    });
    return make_plugin("webview", "", std::move(t));
}

} // namespace casement::gtk::plugins
