// Desktop notifications through libnotify, on a thread of their own.
//
// libnotify shows a notification with a synchronous D-Bus call, which waits up to the bus's
// timeout for a notification service that hangs, and it keeps process-wide state that is not
// safe to share between threads. So one worker thread owns every libnotify call: it runs its
// own main context, in which each notification is shown and in which libnotify's own D-Bus
// signal handlers run. Callers hand a notification over and go on; the outcome comes back to
// the main thread. A missing or failing service only ever costs the worker time.
//
// The handles own the worker (gtk::Worker), and the worker owns only the service's state:
// whichever thread lets go of the last handle, the thread never waits for itself.

#include "casement/gtk/desktop_impl.hpp"
#include "casement/gtk/worker.hpp"

#include <libnotify/notify.h>

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

namespace casement {

namespace {

struct Job {
    std::optional<std::string> title;
    std::optional<std::string> body;
    std::optional<std::string> icon;
    std::int64_t id = 0;
    std::vector<NotificationAction> actions;
    NotificationActionHandler on_action;
    NotificationDone done;
};

// Notifications tracked as active at most; beyond it the oldest is forgotten (not closed).
constexpr std::size_t MAX_ACTIVE = 256;

// Runs `task` on the main thread's context.
void to_main_thread(std::function<void()> task) {
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The service's state, kept by its worker thread for as long as that runs.
struct NotificationService {
    std::string app_name;
    std::string desktop_entry;
    std::shared_ptr<gtk::Reports> reports;

    NotificationService(std::string name, std::string entry)
        : app_name(std::move(name)), desktop_entry(std::move(entry)) {}
    NotificationService(const NotificationService&) = delete;
    NotificationService& operator=(const NotificationService&) = delete;

    // On the worker, first and last.
    void start() { notify_init(app_name.c_str()); }
    void stop() {
        shown.clear(); // libnotify's objects go on the thread that made them
        notify_uninit();
    }

    // What callers may read from any thread: the active notifications, oldest first.
    mutable std::mutex lock;
    std::vector<ActiveNotification> active;
    std::int64_t next_id = 1;
    // The worker's own: the libnotify objects of the active notifications. Each must live for
    // its action callbacks and its "closed" signal to arrive.
    std::map<std::int64_t, gtk::GObjectPtr<NotifyNotification>> shown;

    std::int64_t pick_id(std::optional<std::int64_t> given) {
        const std::lock_guard guard(lock);
        if (given) {
            return *given;
        }
        while (std::any_of(active.begin(), active.end(),
                           [&](const auto& a) { return a.id == next_id; })) {
            ++next_id;
        }
        return next_id++;
    }

    void forget(std::int64_t id) {
        shown.erase(id);
        const std::lock_guard guard(lock);
        std::erase_if(active, [&](const auto& a) { return a.id == id; });
    }

    // On the worker.
    void show(const Job& job) {
        const char* icon = job.icon ? job.icon->c_str() : nullptr;
        const std::string title = job.title.value_or(std::string());
        const char* body = job.body ? job.body->c_str() : nullptr;
        gtk::GObjectPtr<NotifyNotification> notification;
        if (const auto found = shown.find(job.id); found != shown.end()) {
            // Shown again under its id: the desktop replaces it in place.
            notification = gtk::GObjectPtr<NotifyNotification>::retain(found->second.get());
            notify_notification_update(notification.get(), title.c_str(), body, icon);
            notify_notification_clear_actions(notification.get());
        } else {
            notification = gtk::GObjectPtr<NotifyNotification>::adopt(
                notify_notification_new(title.c_str(), body, icon));
            struct Closed {
                NotificationService* service; // kept by the worker, which these run on
                std::int64_t id;
            };
            gtk::connect_owned(notification.get(), "closed",
                               G_CALLBACK(+[](NotifyNotification*, gpointer data) {
                                   const auto* closed = static_cast<Closed*>(data);
                                   closed->service->forget(closed->id);
                               }),
                               new Closed{this, job.id});
        }
        // The desktop attributes the notification to the application by its identifier.
        notify_notification_set_hint_string(notification.get(), "desktop-entry",
                                            desktop_entry.c_str());
        for (const auto& action : job.actions) {
            if (!job.on_action) {
                break;
            }
            notify_notification_add_action(
                notification.get(), action.id.c_str(), action.label.c_str(),
                +[](NotifyNotification*, char* chosen, gpointer data) {
                    const auto handler = *static_cast<NotificationActionHandler*>(data);
                    to_main_thread([handler, chosen = std::string(chosen)] { handler(chosen); });
                },
                new NotificationActionHandler(job.on_action),
                [](gpointer data) { delete static_cast<NotificationActionHandler*>(data); });
        }
        GError* raw = nullptr;
        notify_notification_show(notification.get(), &raw);
        gtk::GErrorPtr error{raw};
        if (error && reports) {
            reports->once("notifications",
                          std::string("desktop notifications cannot be shown: ") + error->message);
        }
        if (!error) {
            shown[job.id] = std::move(notification);
            const std::lock_guard guard(lock);
            std::erase_if(active, [&](const auto& a) { return a.id == job.id; });
            active.push_back(ActiveNotification{job.id, title, job.body.value_or(std::string())});
            if (active.size() > MAX_ACTIVE) {
                shown.erase(active.front().id);
                active.erase(active.begin());
            }
        }
        if (!job.done) {
            return;
        }
        Result<Ok> outcome = Ok{};
        if (error) {
            outcome = Error{std::string("desktop notification not shown: ") + error->message};
        }
        to_main_thread([done = job.done, outcome = std::move(outcome)] { done(outcome); });
    }

    // On the worker.
    void close(const std::optional<std::vector<std::int64_t>>& ids) {
        std::vector<std::int64_t> closing;
        if (ids) {
            closing = *ids;
        } else {
            for (const auto& [id, n] : shown) {
                closing.push_back(id);
            }
        }
        for (const auto id : closing) {
            const auto found = shown.find(id);
            if (found == shown.end()) {
                continue;
            }
            const auto notification =
                gtk::GObjectPtr<NotifyNotification>::retain(found->second.get());
            GError* raw = nullptr;
            notify_notification_close(notification.get(), &raw);
            gtk::GErrorPtr error{raw}; // a desktop that already closed it is no matter
            forget(id);
        }
    }
};

} // namespace

struct NotificationsImpl {
    std::shared_ptr<NotificationService> service;
    gtk::Worker worker; // last: stopped before the rest goes

    explicit NotificationsImpl(std::shared_ptr<NotificationService> s)
        : service(std::move(s)),
          worker([s = service] { s->start(); }, [s = service] { s->stop(); }) {}

    // Runs `task` on the worker with the service; tasks run only while the worker keeps it.
    void post(std::function<void(NotificationService&)> task) {
        worker.post([service = service.get(), task = std::move(task)] { task(*service); });
    }
};

Result<Ok> NotificationBuilder::show(NotificationDone done) && {
    if (!service_ || !service_->worker.running()) {
        return Error{"the notification service is not running"};
    }
    Job job{std::move(title_),   std::move(body_),
            std::move(icon_),    service_->service->pick_id(id_),
            std::move(actions_), std::move(on_action_),
            std::move(done)};
    // Queued on the worker's context; never run on the calling thread.
    service_->post([job = std::move(job)](NotificationService& service) { service.show(job); });
    return Ok{};
}

std::vector<ActiveNotification> Notifications::active() const {
    const std::lock_guard guard(impl_->service->lock);
    return impl_->service->active;
}

void Notifications::close(std::optional<std::vector<std::int64_t>> ids) const {
    if (impl_->worker.running()) {
        impl_->post([ids = std::move(ids)](NotificationService& service) { service.close(ids); });
    }
}

Notifications notifications(const App& app) {
    auto& state = gtk::desktop_state(*app.impl());
    const std::lock_guard guard(state.notifications_lock);
    if (!state.notifications) {
        const auto& configuration = app.context().configuration;
        auto service = std::make_shared<NotificationService>(
            configuration.product_name.value_or(configuration.identifier),
            configuration.identifier);
        service->reports = app.impl()->reports;
        // Without a thread, every show() reports the service as not running.
        state.notifications = std::make_shared<NotificationsImpl>(std::move(service));
    }
    return Notifications{state.notifications};
}

} // namespace casement
