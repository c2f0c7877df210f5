// The registered plugins: "notification" (desktop notifications from pages) and "opener"
// (addresses and files handed to the system's default handlers).

#include "casement/core/notification.hpp"
#include "casement/core/url.hpp"
#include "casement/core/url_scope.hpp"
#include "casement/gtk/app_impl.hpp"
#include "casement/gtk/plugins/common.hpp"
#include "casement/gtk/plugins/plugins.hpp"

#include <gio/gio.h>

#include <algorithm>

namespace casement::gtk {

namespace {
// The plugin's name is used both to register the opener plugin and to key the manifest whose URL
// scope in_opener_scope checks, so the two always name the same plugin.
constexpr std::string_view OPENER_PLUGIN = "opener";
} // namespace

// The URL scope that the opener's manifest declares is what may leave the program: every
// other scheme (file, ssh, smb, a game launcher's, javascript) would run whatever program
// the desktop has registered for it, with a page's choice of arguments.
bool in_opener_scope(const App& app, const url::Url& address) {
    // Without an application implementation there is no manifest to consult, so the answer is
    // false and nothing leaves the program.
    return app.impl() &&
           default_url_scope_allows(app.context().permissions.manifests, OPENER_PLUGIN, address);
}

// No scope check happens here. open_url and the App overload check the scope before calling.
// open_path and the reveal fallback pass file URIs that file_uri built.
Result<Ok> open_with_default_handler(std::string_view address) {
    const std::string uri(address);
    // An embedded NUL would end the C string early, and GIO would then launch a handler for a
    // shorter address than the one the caller checked. So a NUL is refused, and so is an empty
    // address.
    if (uri.empty() || uri.find('\0') != std::string::npos) {
        return Error{"not an address: \"" + uri + "\""};
    }
    GError* raw = nullptr;
    // With a null launch context GIO uses its default one. A zero return means failure, and raw
    // may then hold the reason.
    const bool launched = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw) != 0;
    // Wrapping raw at once frees the GError on every path out, including success, where it stays
    // null.
    GErrorPtr error(raw);
    if (!launched) {
        // GIO may fail without setting an error, so the message then says "no handler".
        return Error{"cannot open " + uri + ": " + (error ? error->message : "no handler")};
    }
    return Ok{};
}

// Used for hand-overs that the application starts itself. The steps are parse, check the scope,
// then open the parsed href. A text that does not parse is refused in the same way as one outside
// the scope.
Result<Ok> open_with_default_handler(const App& app, std::string_view address) {
    const auto parsed = url::parse(address);
    if (!parsed || !in_opener_scope(app, *parsed)) {
        // One line a run: a page that tries many addresses must not fill the log.
        if (app.impl()) {
            // The key is constant, so only the first refusal in a run is written, whatever the
            // address was. Every caller still gets an Error back.
            report_once(*app.impl(), "default-handler-scope",
                        "addresses outside the link opener's URL scope (http, https, mailto, "
                        "tel) are not handed to other programs; they are dropped");
        }
        return Error{"the address is outside the link opener's URL scope"};
    }
    // href() is the parsed form, so the handler receives exactly the address that the scope check
    // judged, not the raw text.
    auto opened = open_with_default_handler(parsed->href());
    // The key includes the scheme. A failing mailto and a failing tel each get one line, but a
    // second mailto failure writes nothing.
    if (!opened && app.impl()) {
        // The address itself stays out of the report; its scheme says enough.
        report_once(*app.impl(), "default-handler:" + parsed->scheme(),
                    "no program opens " + parsed->scheme() +
                        " addresses; they are not handed over");
    }
    return opened;
}

namespace {

using plugins::Args;
using plugins::Call;
using plugins::CommandTable;
using plugins::Json;

// --- notification --------------------------------------------------------------------------

// What pages registered: their action types and their listeners. Commands and desktop reports
// both come to the main thread, so no lock is needed.
struct NotificationPages {
    // Keyed by action-type id. std::less<> lets find take a string_view without building a string.
    // Registering an id again replaces its actions.
    std::map<std::string, std::vector<NotificationAction>, std::less<>> action_types;
    // Each goes with the document that registered it (its callback is that document's).
    struct Listener {
        // Matched exactly in tell. Only "notification" and "actionPerformed" are ever fired, so
        // listeners for other names are stored but never called.
        std::string event;
        // A weak reference to the page's callback. It expires when its document goes, and add then
        // drops the entry.
        plugins::PageCallbackRef callback;
    };
    // Kept in registration order, and tell calls matching listeners in that order.
    std::vector<Listener> listeners;
    // The limit is per owning document, not overall: two documents may each hold 1000 listeners.
    static constexpr std::size_t MAX_PER_DOCUMENT = 1000;

    void tell(App& app, std::string_view event, const Json& payload) {
        // Looping over a copy keeps the iteration valid if a callback adds a listener, since
        // push_back may reallocate. Listeners added during this call are not called for this
        // event.
        const auto copy = listeners; // a callback may register more
        for (const auto& l : copy) {
            if (l.event == event) {
                plugins::call_page(app, l.callback, payload);
            }
        }
    }

    // Adds a listener unless its document holds too many; listeners of gone documents go.
    Result<Ok> add(std::string event, const plugins::PageCallbackRef& callback) {
        // Expired entries are purged first, so gone documents neither count toward the limit nor
        // keep growing the vector.
        std::erase_if(listeners, [](const Listener& l) { return l.callback.expired(); });
        const auto owner = callback.lock();
        // An expired or empty callback reference is reported as a missing "handler" argument.
        if (!owner) {
            return Error{"missing argument \"handler\""};
        }
        const auto same_document = [&](const Listener& l) {
            const auto other = l.callback.lock();
            // Listeners are grouped by the owner of their locked callback. One that expired
            // between the purge and here counts for no document.
            return other && other->owner == owner->owner;
        };
        // The test is count >= limit: with 999 listeners already held, the 1000th is accepted;
        // with 1000 held, the next is refused.
        if (static_cast<std::size_t>(std::count_if(listeners.begin(), listeners.end(),
                                                   same_document)) >= MAX_PER_DOCUMENT) {
            return Error{"too many notification listeners in this page"};
        }
        listeners.push_back({std::move(event), callback});
        return Ok{};
    }
};

// A text the desktop is given: it would end the text at a NUL and show the rest cut.
Result<std::optional<std::string>> desktop_text(const Json& options, const char* key,
                                                const char* what) {
    // The caller has already checked that options is an object. An absent or null key means "not
    // given", which differs from an empty string; an empty string is accepted here.
    const auto found = options.find(key);
    if (found == options.end() || found->is_null()) {
        return std::optional<std::string>();
    }
    if (!found->is_string()) {
        return Error{std::string("a notification's ") + what + " must be a string"};
    }
    auto text = found->get<std::string>();
    if (text.find('\0') != std::string::npos) {
        return Error{std::string("a notification's ") + what + " must not contain NUL characters"};
    }
    // The text is returned whole. Length and content are left for the notification service to
    // judge.
    return std::optional<std::string>(std::move(text));
}

// A notification read from a page's options with every argument checked; nothing is shown
// yet, so bad input anywhere shows nothing. Errors are the bare reason.
struct ReadNotification {
    // Fully configured but not shown. It is consumed by show, which moves it out.
    NotificationBuilder builder;
    // A copy of the options exactly as the page gave them. Listeners receive this copy, not
    // anything the builder normalised.
    Json options;
};

Result<ReadNotification> read_notification(Call& c, const std::shared_ptr<NotificationPages>& pages,
                                           const Json& options) {
    // A list or a string is refused here, before any field is read.
    if (!options.is_object()) {
        return Error{"a notification's options must be an object"};
    }
    auto title = desktop_text(options, "title", "title");
    if (!title) {
        return title.error();
    }
    // The title was absent or null. An empty string "" passes this check, unlike an empty icon.
    if (!*title) {
        return Error{"a notification needs a title"};
    }
    auto body = desktop_text(options, "body", "body");
    if (!body) {
        return body.error();
    }
    // Any non-null schedule refuses the whole notification rather than showing it at once.
    if (const auto schedule = options.find("schedule");
        schedule != options.end() && !schedule->is_null()) {
        return Error{"scheduled notifications are not supported on Linux; show it when it is due"};
    }
    // The builder is only taken once title, body and schedule have passed, so input that fails
    // early never touches the notification service.
    auto builder = notifications(c.app).builder();
    builder.title(std::move(**title));
    if (*body) {
        builder.body(std::move(**body));
    }
    if (const auto icon = options.find("icon"); icon != options.end() && !icon->is_null()) {
        // For the icon, an empty string is refused as well as a non-string or a NUL, since an
        // empty string names no file and no icon.
        if (!icon->is_string() || icon->get<std::string>().empty() ||
            icon->get<std::string>().find('\0') != std::string::npos) {
            return Error{"a notification's icon is a file path or an icon name"};
        }
        builder.icon(icon->get<std::string>());
    }
    if (const auto id = options.find("id"); id != options.end() && !id->is_null()) {
        // Only JSON integers pass: 3 is accepted, while 3.0 and "3" are refused.
        if (!id->is_number_integer()) {
            return Error{"a notification's id must be a whole number"};
        }
        builder.id(id->get<std::int64_t>());
    }
    if (const auto type = options.find("actionTypeId"); type != options.end() && !type->is_null()) {
        if (!type->is_string()) {
            return Error{"\"actionTypeId\" must be a string"};
        }
        // The action type must already be registered. Registering it later does not make an
        // earlier notify succeed.
        const auto found = pages->action_types.find(type->get<std::string>());
        if (found == pages->action_types.end()) {
            return Error{"no action type \"" + type->get<std::string>() + "\" was registered"};
        }
        builder.actions(found->second);
        // Weak references are used because the desktop may report an action after the plugin's
        // state or the application is gone. Locking both and doing nothing when either is missing
        // avoids calling into freed state.
        std::weak_ptr<NotificationPages> weak = pages;
        std::weak_ptr<AppImpl> app = c.app.impl();
        // options is captured by value, so the payload carries the page's options even after this
        // call returns.
        builder.on_action([weak, app, options](const std::string& action) {
            const auto p = weak.lock();
            const auto a = app.lock();
            if (p && a) {
                App handle{a};
                // For example, choosing "reply" gives {"actionId": "reply", "notification":
                // {"title": …}} to every "actionPerformed" listener.
                p->tell(handle, "actionPerformed",
                        Json{{"actionId", action}, {"notification", options}});
            }
        });
    }
    return ReadNotification{std::move(builder), options};
}

// Taking ReadNotification by value lets the builder be moved out and consumed by its show.
Result<Ok> show(Call& c, const std::shared_ptr<NotificationPages>& pages,
                ReadNotification notification) {
    std::weak_ptr<NotificationPages> weak = pages;
    std::weak_ptr<AppImpl> app = c.app.impl();
    // Failures after the hand-over (no service on the bus) are the service's to report.
    return std::move(notification.builder)
        .show([weak, app, options = std::move(notification.options)](Result<Ok> shown) {
            const auto p = weak.lock();
            const auto a = app.lock();
            // "notification" listeners fire only when the service reports that it showed the
            // notification and both weak references still lock.
            if (shown && p && a) {
                App handle{a};
                p->tell(handle, "notification", options);
            }
        });
}

// Three permission commands share this function, and it always answers the string "granted".
Result<Json> granted(Call&) {
    return Json("granted");
}

// Notification ids as pages give them: numbers, or objects with an "id"; absent for all.
Result<std::optional<std::vector<std::int64_t>>> ids_of(Call& c) {
    const Json* list = c.args.find("notifications");
    // An absent argument gives an empty optional, meaning all. A present empty list gives an empty
    // vector, meaning none.
    if (list == nullptr) {
        return std::optional<std::vector<std::int64_t>>();
    }
    if (!list->is_array()) {
        return c.args.error("argument \"notifications\" must be a list");
    }
    std::vector<std::int64_t> ids;
    for (const auto& entry : *list) {
        const Json* id = &entry;
        if (entry.is_object()) {
            const auto found = entry.find("id");
            // An object without "id" ends up as nullptr and fails below. So [3, {"id": 4}] gives
            // {3, 4}, while [2.5] or [{"name": "x"}] fails the whole list.
            id = found == entry.end() ? nullptr : &*found;
        }
        if (id == nullptr || !id->is_number_integer()) {
            return c.args.error("a notification is named by its whole-number id");
        }
        ids.push_back(id->get<std::int64_t>());
    }
    return std::optional<std::vector<std::int64_t>>(std::move(ids));
}

Result<Json> register_action_types(Call& c, NotificationPages& pages) {
    const Json* types = c.args.find("types");
    if (types == nullptr || !types->is_array()) {
        return c.args.error("argument \"types\" must be a list of action types");
    }
    // All types are read into this map first and merged only after every entry passes, so one bad
    // entry leaves the registered types as they were.
    decltype(pages.action_types) read;
    for (const auto& type : *types) {
        // Non-objects get end() without calling find, so an entry like "x" or 5 falls into the
        // error below.
        const auto id = type.is_object() ? type.find("id") : type.end();
        const auto actions = type.is_object() ? type.find("actions") : type.end();
        if (id == type.end() || !id->is_string() || actions == type.end() || !actions->is_array()) {
            return c.args.error("an action type is {id, actions: [{id, title}]}");
        }
        std::vector<NotificationAction> list;
        for (const auto& action : *actions) {
            const auto aid = action.is_object() ? action.find("id") : action.end();
            const auto title = action.is_object() ? action.find("title") : action.end();
            // An action id must be non-empty, but an empty title is allowed.
            if (aid == action.end() || !aid->is_string() || aid->get<std::string>().empty() ||
                title == action.end() || !title->is_string()) {
                return c.args.error("an action is {id, title} with a non-empty id");
            }
            // The desktop would show a label cut at a NUL, and report a cut id.
            if (aid->get<std::string>().find('\0') != std::string::npos ||
                title->get<std::string>().find('\0') != std::string::npos) {
                return c.args.error("an action's id and title must not contain NUL characters");
            }
            list.push_back({aid->get<std::string>(), title->get<std::string>()});
        }
        // Within one call, a repeated type id keeps its last entry.
        read[id->get<std::string>()] = std::move(list);
    }
    // The merge only overwrites the ids given in this call. Types registered earlier and not named
    // here keep their actions.
    for (auto& [id, list] : read) {
        pages.action_types[id] = std::move(list);
    }
    return Json(nullptr);
}

} // namespace

Plugin notification_plugin(std::string page_script) {
    // One NotificationPages is shared by every command through its shared_ptr. The desktop
    // callbacks hold only weak references to it.
    auto pages = std::make_shared<NotificationPages>();
    CommandTable t;
    t["notify"] = [pages](Call& c) -> Result<Json> {
        const Json* options = c.args.find("options");
        if (options == nullptr) {
            return c.args.error("missing argument \"options\"");
        }
        auto read = read_notification(c, pages, *options);
        if (!read) {
            return c.args.error(read.error().message);
        }
        auto done = show(c, pages, std::move(read).value());
        if (!done) {
            return done.error();
        }
        return Json(nullptr);
    };
    // Copying the function object makes "show" behave exactly like "notify", sharing the same
    // pages.
    t["show"] = t["notify"];
    t["batch"] = [pages](Call& c) -> Result<Json> {
        const Json* list = c.args.find("notifications");
        if (list == nullptr || !list->is_array()) {
            return c.args.error("argument \"notifications\" must be a list");
        }
        // All are read before any is shown: one bad entry shows none.
        std::vector<ReadNotification> read;
        // read.size() + 1 is the 1-based position of the failing entry: if the first two pass and
        // the third fails, the message says "notification 3".
        for (const auto& options : *list) {
            auto one = read_notification(c, pages, options);
            if (!one) {
                return c.args.error("notification " + std::to_string(read.size() + 1) +
                                    " of the batch: " + one.error().message);
            }
            read.push_back(std::move(one).value());
        }
        // A show failure stops the loop. Notifications already handed over stay shown, and the
        // rest are never shown.
        for (auto& notification : read) {
            auto done = show(c, pages, std::move(notification));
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
    // Nothing is ever scheduled for later here, so nothing is pending or to cancel.
    t["get_pending"] = [](Call&) -> Result<Json> { return Json::array(); };
    // The ids are checked for form so that malformed input still errors, but nothing is cancelled
    // because nothing is ever pending.
    t["cancel"] = [](Call& c) -> Result<Json> {
        auto ids = ids_of(c);
        if (!ids) {
            return ids.error();
        }
        return Json(nullptr);
    };
    t["get_active"] = [](Call& c) -> Result<Json> {
        Json out = Json::array();
        // Reports what the application's notification service lists as active, as id, title and
        // body only.
        for (const auto& a : notifications(c.app).active()) {
            out.push_back(Json{{"id", a.id}, {"title", a.title}, {"body", a.body}});
        }
        return out;
    };
    t["remove_active"] = [](Call& c) -> Result<Json> {
        auto ids = ids_of(c);
        if (!ids) {
            return ids.error();
        }
        // An absent "notifications" list reaches close as an empty optional, which ids_of treats
        // as meaning all.
        notifications(c.app).close(std::move(*ids));
        return Json(nullptr);
    };
    t["register_action_types"] = [pages](Call& c) -> Result<Json> {
        return register_action_types(c, *pages);
    };
    // "actionPerformed": the user chose an action of a notification; "notification": one was
    // shown.
    t["register_listener"] = [pages](Call& c) -> Result<Json> {
        // Any event name is accepted. Only the two above are ever delivered.
        auto event = c.args.string("event");
        if (!event) {
            return event.error();
        }
        auto callback = plugins::page_callback(c, "handler");
        if (!callback) {
            return callback.error();
        }
        // Errors from add go through c.args.error, as do the other argument errors.
        if (auto added = pages->add(std::move(*event), *callback); !added) {
            return c.args.error(added.error().message);
        }
        return Json(nullptr);
    };
    // Channels are an Android concept, so both channel commands answer with only_on.
    t["create_channel"] = [](Call&) -> Result<Json> {
        return plugins::only_on("create_channel", "Android");
    };
    t["delete_channel"] = [](Call&) -> Result<Json> {
        return plugins::only_on("delete_channel", "Android");
    };
    // No channels exist here; a page that lists them before making one finds none.
    t["list_channels"] = [](Call&) -> Result<Json> { return Json::array(); };
    // All the commands above are registered under the plugin name "notification".
    return plugins::make_plugin("notification", std::move(page_script), std::move(t));
}

// --- opener --------------------------------------------------------------------------------

namespace {

Result<std::string> file_uri(const std::string& path) {
    // Only absolute paths pass: "docs/a.txt" is refused, as is a path containing a NUL, which the
    // C calls would cut short.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
        return Error{"\"" + path + "\" is not an absolute path"};
    }
    auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(path.c_str()));
    GCharPtr uri(g_file_get_uri(file.get()));
    return std::string(uri.get());
}

Result<Ok> no_named_program(Call& c) {
    // A "with" value is refused rather than silently ignored, so a page never believes a named
    // program was used.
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

// Opens the folder when the file manager could not show the items.
struct Reveal {
    // The file URI of the first item's parent folder. It is opened when the file manager does not
    // answer.
    std::string folder_uri;
};

void reveal_fallback(const Reveal& reveal) {
    // This runs from a bus callback after the command has answered, so a failure can only be
    // warned about.
    auto opened = open_with_default_handler(reveal.folder_uri);
    if (!opened) {
        g_warning("%s", opened.error().message.c_str());
    }
}

void on_shown(GObject* source, GAsyncResult* result, gpointer data) {
    // Owning the Reveal from the first line frees it on every path out of this callback.
    const std::unique_ptr<Reveal> reveal(static_cast<Reveal*>(data));
    GError* raw = nullptr;
    // A null reply covers every failure, such as no file manager on the bus or the 5000 ms timeout
    // expiring. Each of them leads to opening the folder instead.
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
    GErrorPtr error(raw);
    if (reply != nullptr) {
        g_variant_unref(reply);
        return;
    }
    reveal_fallback(*reveal);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    // Takes ownership of the pair allocated in reveal, so it is freed whichever way this callback
    // ends.
    std::unique_ptr<std::pair<Reveal, GVariant*>> pending(
        static_cast<std::pair<Reveal, GVariant*>*>(data));
    GError* raw = nullptr;
    auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, &raw));
    GErrorPtr error(raw);
    GVariant* uris = pending->second; // floating until a call takes it
    if (!bus) {
        // No call took the floating list, so ref_sink followed by unref releases it.
        g_variant_unref(g_variant_ref_sink(uris));
        reveal_fallback(pending->first);
        return;
    }
    // The "@as" format consumes the floating list. The empty string is the startup id. A new
    // Reveal passes to on_shown, which frees it.
    g_dbus_connection_call(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(@ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_shown, new Reveal(std::move(pending->first)));
}

// The file manager shows the items selected; without one, the folder opens by itself. Both
// happen after the command has answered: the file manager may take seconds to start, and
// the main thread never waits for it.
Result<Ok> reveal(const std::vector<std::string>& paths) {
    // Every path is converted before anything is sent, so one relative path refuses the whole
    // request.
    std::vector<std::string> uris;
    for (const auto& p : paths) {
        auto uri = file_uri(p);
        if (!uri) {
            return uri.error();
        }
        uris.push_back(std::move(*uri));
    }
    // Only the first item's folder is used for the fallback, and the caller guarantees at least
    // one path. "/home/u/a.txt" gives "/home/u", and "/a.txt", whose slash is at 0, gives "/".
    const auto& first = paths.front();
    const auto slash = first.find_last_of('/');
    auto folder = file_uri(slash == 0 ? "/" : first.substr(0, slash));
    if (!folder) {
        return folder.error();
    }
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& uri : uris) {
        g_variant_builder_add(&list, "s", uri.c_str());
    }
    // The session bus is fetched asynchronously, and ownership of the pair passes to on_bus.
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr, on_bus,
        new std::pair<Reveal, GVariant*>(Reveal{std::move(*folder)}, g_variant_builder_end(&list)));
    // Ok only means the request was started; the outcome comes later and is never reported to the
    // page.
    return Ok{};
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
        // Unlike the App overload, errors here name the address and go to the page, and nothing is
        // written to the log.
        const auto parsed = url::parse(*address);
        if (!parsed) {
            return c.args.error("\"" + *address + "\" is not a valid address");
        }
        if (!in_opener_scope(c.app, *parsed)) {
            return c.args.error("\"" + parsed->href() +
                                "\" is outside the link opener's URL scope");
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
        // A file URI does not go through the URL scope. file_uri's absolute-path rule is the only
        // check applied here.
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
        // When both "paths" and "path" are given, "paths" wins and "path" is ignored.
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
        // reveal reads paths.front(), so an empty "paths" list must stop here.
        if (paths.empty()) {
            return c.args.error("no item to reveal");
        }
        auto done = reveal(paths);
        if (!done) {
            return done.error();
        }
        return Json(nullptr);
    };
    // OPENER_PLUGIN is the name that in_opener_scope uses to find the manifest.
    return plugins::make_plugin(std::string(OPENER_PLUGIN), std::move(page_script), std::move(t));
}

} // namespace casement::gtk
