#pragma once
// Desktop notifications: the application's notification service, shared by the framework's
// notification plugin and the program's own notices.

#include "casement/core/result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace casement {

class App;
struct NotificationsImpl; // backend

// What became of a notification: shown, or the service's error (a missing service is one).
using NotificationDone = std::function<void(Result<Ok>)>;
// A button of a notification: what it reports when chosen, and its label.
struct NotificationAction {
    std::string id;
    std::string label;
};
// Called on the main thread with the id of the action the user chose.
using NotificationActionHandler = std::function<void(const std::string& action)>;

// A notification that the desktop still shows.
struct ActiveNotification {
    std::int64_t id = 0;
    std::string title;
    std::string body;
};

class NotificationBuilder {
public:
    explicit NotificationBuilder(std::shared_ptr<NotificationsImpl> service)
        : service_(std::move(service)) {}

    NotificationBuilder& title(std::string value) {
        title_ = std::move(value);
        return *this;
    }
    NotificationBuilder& body(std::string value) {
        body_ = std::move(value);
        return *this;
    }
    // A file path or the name of a themed icon.
    NotificationBuilder& icon(std::string value) {
        icon_ = std::move(value);
        return *this;
    }
    // The caller's id for it; showing another with the same id replaces it. Without one the
    // service picks an id that no active notification has.
    NotificationBuilder& id(std::int64_t value) {
        id_ = value;
        return *this;
    }
    NotificationBuilder& actions(std::vector<NotificationAction> value) {
        actions_ = std::move(value);
        return *this;
    }
    NotificationBuilder& on_action(NotificationActionHandler handler) {
        on_action_ = std::move(handler);
        return *this;
    }
    // Hands the notification to the desktop and returns at once, from any thread; the
    // caller never waits for the desktop. `done`, when given, learns the outcome later on
    // the main thread. An error here means the notification was not even handed over.
    Result<Ok> show(NotificationDone done = {}) &&;

private:
    std::shared_ptr<NotificationsImpl> service_;
    std::optional<std::string> title_;
    std::optional<std::string> body_;
    std::optional<std::string> icon_;
    std::optional<std::int64_t> id_;
    std::vector<NotificationAction> actions_;
    NotificationActionHandler on_action_;
};

// The application's notification service; a handle, copied cheaply.
class Notifications {
public:
    explicit Notifications(std::shared_ptr<NotificationsImpl> impl) : impl_(std::move(impl)) {}
    // A notification with the service's default settings.
    NotificationBuilder builder() const { return NotificationBuilder(impl_); }
    // The notifications shown from here that the desktop has not closed, oldest first.
    std::vector<ActiveNotification> active() const;
    // Asks the desktop to close these notifications (all of them when none are named); returns
    // at once, like show().
    void close(std::optional<std::vector<std::int64_t>> ids) const;

private:
    std::shared_ptr<NotificationsImpl> impl_;
};

// The application's notification service (started on first use).
Notifications notifications(const App& app);

} // namespace casement
