// The "app", "event", "path" and "resources" command groups.

#include "casement/core/path_ops.hpp"
#include "casement/gtk/bundle_type.hpp"
#include "casement/gtk/plugins/common.hpp"

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace casement::gtk::plugins {

// --- app -----------------------------------------------------------------------------------

Plugin app_plugin(std::shared_ptr<CoreState>) {
    CommandTable t;
    // An unset version or name is answered as an empty string, not null.
    t["version"] = [](Call& c) -> Result<Json> {
        return Json(c.app.context().configuration.version.value_or(""));
    };
    t["name"] = [](Call& c) -> Result<Json> {
        return Json(c.app.context().configuration.product_name.value_or(""));
    };
    t["identifier"] = [](Call& c) -> Result<Json> {
        return Json(c.app.context().configuration.identifier);
    };
    // The package this executable was built for; null when it was built for none.
    t["bundle_type"] = [](Call&) -> Result<Json> {
        return BUNDLE_TYPE.empty() ? Json(nullptr) : Json(std::string(BUNDLE_TYPE));
    };
    // The command name comes from FRAMEWORK_VERSION_COMMAND, not from a fixed string.
    t[std::string(FRAMEWORK_VERSION_COMMAND)] = [](Call&) -> Result<Json> {
        return Json(std::string(FRAMEWORK_VERSION));
    };
    t["supports_multiple_windows"] = [](Call&) -> Result<Json> { return Json(true); };
    // Application events (the system's back button) do not happen on desktops: a listener is
    // accepted and simply never called.
    t["register_listener"] = [](Call& c) -> Result<Json> {
        // Both arguments are read before either is checked; when both are bad, the event's error
        // is the one returned.
        auto event = c.args.string("event");
        auto handler = c.args.id("handler");
        if (!event) {
            return event.error();
        }
        if (!handler) {
            return handler.error();
        }
        // Nothing is stored.
        return Json(nullptr);
    };
    t["remove_listener"] = [](Call& c) -> Result<Json> {
        auto event = c.args.string("event");
        if (!event) {
            return event.error();
        }
        return Json(nullptr);
    };
    return make_plugin("app", "", std::move(t));
}

// --- event ---------------------------------------------------------------------------------

namespace {
// Runs each reached listener's callback in the document that registered it. Listeners go with
// their documents (CoreState::forget), never here.
Result<Json> deliver(Call& c, const std::shared_ptr<CoreState>& state, const events::Target& to) {
    // A missing "event" argument or an invalid event name fails the whole call before any listener
    // is reached.
    auto event = c.args.string("event");
    if (!event) {
        return event.error();
    }
    if (!events::is_valid_event_name(*event)) {
        return c.args.error("invalid event name \"" + *event + "\"");
    }
    // Without a "payload" argument, listeners get a null payload.
    const Json* payload = c.args.find("payload");
    for (const auto& d : state->events.reached(*event, to)) {
        const auto window = c.app.get_window(d.window_label);
        // A listener whose window is missing or destroyed is skipped, and delivery goes on to the
        // rest.
        if (!window || !window->impl() || window->impl()->destroyed) {
            continue;
        }
        // Each listener gets its own event id in the message it receives.
        const std::string message =
            command::answer(Json{{"event", *event},
                                 {"id", d.event_id},
                                 {"payload", payload ? *payload : Json(nullptr)}});
        run_document_callback(*window->impl(), d.document, d.handler, message);
    }
    return Json(nullptr);
}
} // namespace

Plugin event_plugin(std::shared_ptr<CoreState> state) {
    CommandTable t;
    // Checks run in a fixed order: arguments, target, calling window, calling document. Only then
    // is the listener registered, and its new id is the answer.
    t["listen"] = [state](Call& c) -> Result<Json> {
        auto event = c.args.string("event");
        auto handler = c.args.id("handler");
        if (!event) {
            return event.error();
        }
        if (!handler) {
            return handler.error();
        }
        const Json* target_json = c.args.find("target");
        // A missing target is parsed as null, whereas emit_to rejects a missing one.
        auto target = events::parse_target(target_json ? *target_json : Json(nullptr));
        if (!target) {
            return c.args.error(target.error().message);
        }
        if (!c.app.get_window(c.call.window_label)) {
            return c.args.error("the calling window is gone");
        }
        // A command on its way while its document went: nothing is kept for it.
        if (state->objects.gone({std::string(c.call.window_label), std::string(c.call.document)})) {
            return c.args.error("the calling document is gone");
        }
        auto id =
            state->events.listen(*event, c.call.window_label, c.call.document, *target, *handler);
        if (!id) {
            return c.args.error(id.error().message);
        }
        return Json(*id);
    };
    t["unlisten"] = [state](Call& c) -> Result<Json> {
        auto event = c.args.string("event");
        auto id = c.args.id("eventId");
        if (!event) {
            return event.error();
        }
        if (!id) {
            return id.error();
        }
        // The answer is null in every case; unlisten's outcome is not reported.
        state->events.unlisten(*event, *id, c.call.window_label, c.call.document);
        return Json(nullptr);
    };
    // emit delivers with a default-constructed Target, while emit_to delivers with the parsed
    // target.
    t["emit"] = [state](Call& c) -> Result<Json> { return deliver(c, state, events::Target{}); };
    t["emit_to"] = [state](Call& c) -> Result<Json> {
        const Json* target_json = c.args.find("target");
        if (target_json == nullptr) {
            return c.args.error("missing argument \"target\"");
        }
        auto target = events::parse_target(*target_json);
        if (!target) {
            return c.args.error(target.error().message);
        }
        return deliver(c, state, *target);
    };
    return make_plugin("event", "", std::move(t));
}

// --- path ----------------------------------------------------------------------------------

namespace {

// An unset special directory becomes an empty string instead of a null pointer.
std::string special(GUserDirectory which) {
    const char* dir = g_get_user_special_dir(which);
    return dir != nullptr ? dir : "";
}

path::SystemDirectories system_directories() {
    path::SystemDirectories d;
    d.home = g_get_home_dir();
    d.cache = g_get_user_cache_dir();
    d.config = g_get_user_config_dir();
    d.data = g_get_user_data_dir();
    // GLib falls back to the cache directory; the runtime directory is only the real one.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    d.runtime = runtime != nullptr ? runtime : "";
    d.temp = g_get_tmp_dir();
    // The executable directory is taken from resource_folder().
    d.executable = resource_folder();
    d.audio = special(G_USER_DIRECTORY_MUSIC);
    d.document = special(G_USER_DIRECTORY_DOCUMENTS);
    d.download = special(G_USER_DIRECTORY_DOWNLOAD);
    d.picture = special(G_USER_DIRECTORY_PICTURES);
    d.public_share = special(G_USER_DIRECTORY_PUBLIC_SHARE);
    d.video = special(G_USER_DIRECTORY_VIDEOS);
    d.desktop = special(G_USER_DIRECTORY_DESKTOP);
    d.templates = special(G_USER_DIRECTORY_TEMPLATES);
    return d;
}

// Reads the required "path" argument and passes it to op; if the argument is missing, op never
// runs.
Result<Json> with_path(Call& c, const std::function<Result<Json>(const std::string&)>& op) {
    auto p = c.args.string("path");
    if (!p) {
        return p.error();
    }
    return op(*p);
}

// Turns a string result into a JSON string and passes any error through unchanged.
Result<Json> json_of(Result<std::string> r) {
    if (!r) {
        return r.error();
    }
    return Json(std::move(r).value());
}
} // namespace

Plugin path_plugin(std::shared_ptr<CoreState>) {
    CommandTable t;
    t["join"] = [](Call& c) -> Result<Json> {
        auto parts = c.args.strings("paths");
        if (!parts) {
            return parts.error();
        }
        return Json(path::join(*parts));
    };
    t["resolve"] = [](Call& c) -> Result<Json> {
        auto parts = c.args.strings("paths");
        if (!parts) {
            return parts.error();
        }
        // Relative parts are resolved against the process's current directory. GCharPtr frees the
        // string from g_get_current_dir.
        const GCharPtr cwd(g_get_current_dir());
        return Json(path::resolve(cwd.get(), *parts));
    };
    t["normalize"] = [](Call& c) {
        return with_path(
            c, [](const std::string& p) -> Result<Json> { return Json(path::normalize(p)); });
    };
    t["dirname"] = [](Call& c) {
        return with_path(c, [](const std::string& p) { return json_of(path::dirname(p)); });
    };
    t["basename"] = [](Call& c) -> Result<Json> {
        // The outer Result fails on a badly typed "ext". The inner optional is empty when "ext" is
        // absent, and then basename keeps any extension.
        auto ext = c.args.optional_string("ext");
        if (!ext) {
            return ext.error();
        }
        return with_path(c, [&](const std::string& p) {
            return json_of(*ext ? path::basename(p, std::string_view(**ext)) : path::basename(p));
        });
    };
    t["extname"] = [](Call& c) {
        return with_path(
            c, [](const std::string& p) -> Result<Json> { return Json(path::extname(p)); });
    };
    t["is_absolute"] = [](Call& c) {
        return with_path(
            c, [](const std::string& p) -> Result<Json> { return Json(path::is_absolute(p)); });
    };
    t["resolve_directory"] = [](Call& c) -> Result<Json> {
        auto number = c.args.id("directory");
        if (!number) {
            return number.error();
        }
        // The numeric "directory" argument picks the base directory; numbers it does not know give
        // an error that quotes the number.
        const auto kind = path::base_directory(static_cast<long long>(*number));
        if (!kind) {
            return c.args.error("unknown base directory " + std::to_string(*number));
        }
        auto sub = c.args.optional_string("path");
        if (!sub) {
            return sub.error();
        }
        // An absolute sub-path is rejected, because it is meant to be relative to the base
        // directory.
        if (*sub && path::is_absolute(**sub)) {
            return c.args.error("the path must be relative to the base directory");
        }
        // The system directories are looked up again on each call. The identifier is passed along
        // with them.
        auto base = path::base_directory_path(*kind, system_directories(),
                                              c.app.context().configuration.identifier);
        if (!base) {
            return base.error();
        }
        // With no sub-path, the base directory itself is the answer.
        return Json(*sub ? path::join({*base, **sub}) : *base);
    };
    return make_plugin("path", "", std::move(t));
}

// --- resources -----------------------------------------------------------------------------

Plugin resources_plugin(std::shared_ptr<CoreState> state) {
    CommandTable t;
    t["close"] = [state](Call& c) -> Result<Json> {
        auto rid = c.args.id("rid");
        if (!rid) {
            return rid.error();
        }
        // Fails when close returns false, reporting that no resource has that id.
        if (!state->objects.close(*rid)) {
            return c.args.error("no resource with id " + std::to_string(*rid));
        }
        return Json(nullptr);
    };
    return make_plugin("resources", "", std::move(t));
}

} // namespace casement::gtk::plugins
