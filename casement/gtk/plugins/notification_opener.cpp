// The registered plugins: "notification" (desktop notifications from pages) and "opener"
// (addresses and files handed to the system's default handlers).

#include "casement/core/notification.hpp"
#include "casement/core/url.hpp"
#include "casement/gtk/plugins/common.hpp"
#include "casement/gtk/plugins/plugins.hpp"

#include <gio/gio.h>

namespace casement::gtk {

Result<Ok> open_with_default_handler(std::string_view address) {
    const std::string uri(address);
    if (uri.empty() || uri.find('\0') != std::string::npos) {
        return Error{"not an address: \"" + uri + "\""};
    }
    GError* raw = nullptr;
    const bool launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw) != 0;
    GErrorPtr error(raw);
    if (!launched) {
        return Error{"cannot open " + uri + ": " + (error ? error->message : "no handler")};
    }
    return Ok{};
}

namespace {

using plugins::Call;
using plugins::CommandTable;
using plugins::Json;

// --- notification --------------------------------------------------------------------------

Result<Ok> show(Call& c, const Json& options) {
    if (!options.is_object()) {
        return c.args.error("a notification's options must be an object");
    }
    const auto title = options.find("title");
    if (title == options.end() || !title->is_string()) {
        return c.args.error("a notification needs a title");
    }
    auto builder = notifications(c.app).builder();
    builder.title(title->get<std::string>());
    if (const auto body = options.find("body"); body != options.end() && body->is_string()) {
        builder.body(body->get<std::string>());
    }
    // Failures after the hand-over (no service on the bus) are the service's to report.
    return std::move(builder).show();
}

Result<Json> granted(Call&) {
    return Json("granted");
}

} // namespace

Plugin notification_plugin(std::string page_script) {
    CommandTable t;
    t["notify"] = [](Call& c) -> Result<Json> {
        const Json* options = c.args.find("options");
        if (options == nullptr) {
            return c.args.error("missing argument \"options\"");
        }
        auto done = show(c, *options);
        if (!done) {
            return done.error();
        }
        return Json(nullptr);
    };
    t["show"] = t["notify"];
    t["batch"] = [](Call& c) -> Result<Json> {
        const Json* list = c.args.find("notifications");
        if (list == nullptr || !list->is_array()) {
            return c.args.error("argument \"notifications\" must be a list");
        }
        for (const auto& options : *list) {
            auto done = show(c, options);
            if (!done) {
                return done.error();
            }
        }
        return Json(nullptr);
    };
    // The desktop asks no permission for notifications: they are always allowed.
    t["is_permission_granted"] = [](Call&) -> Result<Json> { return Json(true); };
    t["request_permission"] = granted;
    t["permission_state"] = granted;
    t["check_permissions"] = granted;
    // Nothing is ever scheduled for later, and shown notifications belong to the desktop.
    t["get_pending"] = [](Call&) -> Result<Json> { return Json::array(); };
    t["get_active"] = [](Call&) -> Result<Json> { return Json::array(); };
    t["cancel"] = [](Call&) -> Result<Json> { return Json(nullptr); };
    t["remove_active"] = [](Call&) -> Result<Json> { return Json(nullptr); };
    // Nothing on the desktop reports notification events back: a listener is never called.
    t["register_listener"] = [](Call& c) -> Result<Json> {
        auto event = c.args.string("event");
        if (!event) {
            return event.error();
        }
        return Json(nullptr);
    };
    t["register_action_types"] = [](Call&) -> Result<Json> {
        return plugins::only_on("register_action_types", "Android and iOS");
    };
    t["create_channel"] = [](Call&) -> Result<Json> {
        return plugins::only_on("create_channel", "Android");
    };
    t["delete_channel"] = [](Call&) -> Result<Json> {
        return plugins::only_on("delete_channel", "Android");
    };
    t["list_channels"] = [](Call&) -> Result<Json> {
        return plugins::only_on("list_channels", "Android");
    };
    return plugins::make_plugin("notification", std::move(page_script), std::move(t));
}

// --- opener --------------------------------------------------------------------------------

namespace {

Result<std::string> file_uri(const std::string& path) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
        return Error{"\"" + path + "\" is not an absolute path"};
    }
    auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(path.c_str()));
    GCharPtr uri(g_file_get_uri(file.get()));
    return std::string(uri.get());
}

Result<Ok> no_named_program(Call& c) {
    auto with = c.args.optional_string("with");
    if (!with) {
        return with.error();
    }
    if (*with) {
        return c.args.error("opening with a named program is not supported; the system's "
                            "default handler opens it");
    }
    return Ok{};
}

// The file manager shows the items selected; without one, the folder opens by itself.
Result<Ok> reveal(const std::vector<std::string>& paths) {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    std::string first_parent;
    for (const auto& p : paths) {
        auto uri = file_uri(p);
        if (!uri) {
            g_variant_builder_clear(&uris);
            return uri.error();
        }
        g_variant_builder_add(&uris, "s", uri->c_str());
        if (first_parent.empty()) {
            const auto slash = p.find_last_of('/');
            first_parent = slash == 0 ? "/" : p.substr(0, slash);
        }
    }
    GError* raw = nullptr;
    auto bus =
        GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    GErrorPtr bus_error(raw);
    if (bus) {
        raw = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw);
        GErrorPtr call_error(raw);
        if (reply != nullptr) {
            g_variant_unref(reply);
            return Ok{};
        }
    } else {
        g_variant_builder_clear(&uris);
    }
    auto folder = file_uri(first_parent);
    if (!folder) {
        return folder.error();
    }
    return open_with_default_handler(*folder);
}

} // namespace

Plugin opener_plugin(std::string page_script) {
    CommandTable t;
    t["open_url"] = [](Call& c) -> Result<Json> {
        auto address = c.args.string("url");
        if (!address) {
            return address.error();
        }
        if (auto ok = no_named_program(c); !ok) {
            return ok.error();
        }
        const auto parsed = url::parse(*address);
        if (!parsed) {
            return c.args.error("\"" + *address + "\" is not a valid address");
        }
        auto done = open_with_default_handler(parsed->href());
        if (!done) {
            return done.error();
        }
        return Json(nullptr);
    };
    t["open_path"] = [](Call& c) -> Result<Json> {
        auto path = c.args.string("path");
        if (!path) {
            return path.error();
        }
        if (auto ok = no_named_program(c); !ok) {
            return ok.error();
        }
        auto uri = file_uri(*path);
        if (!uri) {
            return c.args.error(uri.error().message);
        }
        auto done = open_with_default_handler(*uri);
        if (!done) {
            return done.error();
        }
        return Json(nullptr);
    };
    t["reveal_item_in_dir"] = [](Call& c) -> Result<Json> {
        std::vector<std::string> paths;
        if (c.args.find("paths") != nullptr) {
            auto list = c.args.strings("paths");
            if (!list) {
                return list.error();
            }
            paths = std::move(*list);
        } else {
            auto one = c.args.string("path");
            if (!one) {
                return one.error();
            }
            paths.push_back(std::move(*one));
        }
        if (paths.empty()) {
            return c.args.error("no item to reveal");
        }
        auto done = reveal(paths);
        if (!done) {
            return done.error();
        }
        return Json(nullptr);
    };
    return plugins::make_plugin("opener", std::move(page_script), std::move(t));
}

} // namespace casement::gtk
