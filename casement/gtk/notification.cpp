// Desktop notifications through libnotify, on a thread of their own.
//
// libnotify shows a notification with a synchronous D-Bus call, which waits up to the bus's
// timeout for a notification service that hangs, and it keeps process-wide state that is not
// safe to share between threads. So one worker thread owns every libnotify call: it runs its
// own main context, in which each notification is shown and in which libnotify's own D-Bus
// signal handlers run. Callers hand a notification over and go on; the outcome comes back to
// the main thread. A missing or failing service only ever costs the worker time.

#include "casement/gtk/desktop_impl.hpp"

#include <libnotify/notify.h>

#include <exception>
#include <system_error>
#include <thread>

namespace casement {

namespace {

struct MainContextUnref {
    void operator()(GMainContext* context) const noexcept { g_main_context_unref(context); }
};
struct MainLoopUnref {
    void operator()(GMainLoop* loop) const noexcept { g_main_loop_unref(loop); }
};

struct Job {
    std::optional<std::string> title;
    std::optional<std::string> body;
    NotificationDone done;
};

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

} // namespace

struct NotificationsImpl {
    std::string app_name;
    std::string desktop_entry;
    std::unique_ptr<GMainContext, MainContextUnref> context{g_main_context_new()};
    std::unique_ptr<GMainLoop, MainLoopUnref> loop{g_main_loop_new(context.get(), FALSE)};
    std::thread worker;

    NotificationsImpl(std::string name, std::string entry)
        : app_name(std::move(name)), desktop_entry(std::move(entry)) {}
    NotificationsImpl(const NotificationsImpl&) = delete;
    NotificationsImpl& operator=(const NotificationsImpl&) = delete;
    ~NotificationsImpl() {
        if (worker.joinable()) {
            g_main_loop_quit(loop.get());
            worker.join();
        }
    }

    void run() {
        g_main_context_push_thread_default(context.get());
        notify_init(app_name.c_str());
        g_main_loop_run(loop.get());
        notify_uninit();
        g_main_context_pop_thread_default(context.get());
    }

    // On the worker.
    void show(const Job& job) const {
        gtk::GObjectPtr<NotifyNotification> notification =
            gtk::GObjectPtr<NotifyNotification>::adopt(
                notify_notification_new(job.title.value_or(std::string()).c_str(),
                                        job.body ? job.body->c_str() : nullptr, nullptr));
        // The desktop attributes the notification to the application by its identifier.
        notify_notification_set_hint_string(notification.get(), "desktop-entry",
                                            desktop_entry.c_str());
        GError* raw = nullptr;
        notify_notification_show(notification.get(), &raw);
        gtk::GErrorPtr error{raw};
        if (!job.done) {
            return;
        }
        Result<Ok> outcome = Ok{};
        if (error) {
            outcome = Error{std::string("desktop notification not shown: ") + error->message};
        }
        to_main_thread([done = job.done, outcome = std::move(outcome)] { done(outcome); });
    }
};

Result<Ok> NotificationBuilder::show(NotificationDone done) && {
    if (!service_ || !service_->worker.joinable()) {
        return Error{"the notification service is not running"};
    }
    struct Task {
        std::weak_ptr<NotificationsImpl> service; // the worker never holds its own last owner
        Job job;
    };
    auto* task = new Task{service_, Job{std::move(title_), std::move(body_), std::move(done)}};
    // Queued on the worker's context; never run on the calling thread.
    g_main_context_invoke_full(
        service_->context.get(), G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            const auto* t = static_cast<Task*>(data);
            if (const auto service = t->service.lock()) {
                service->show(t->job);
            }
            return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<Task*>(data); });
    return Ok{};
}

Notifications notifications(const App& app) {
    auto& state = gtk::desktop_state(*app.impl());
    const std::lock_guard guard(state.notifications_lock);
    if (!state.notifications) {
        const auto& configuration = app.context().configuration;
        auto service = std::make_shared<NotificationsImpl>(
            configuration.product_name.value_or(configuration.identifier),
            configuration.identifier);
        try {
            NotificationsImpl* raw = service.get();
            service->worker = std::thread([raw] { raw->run(); });
        } catch (const std::system_error&) {
            // No thread: every show() reports the service as not running.
        }
        state.notifications = std::move(service);
    }
    return Notifications{state.notifications};
}

} // namespace casement
