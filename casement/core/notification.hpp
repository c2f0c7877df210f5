#pragma once
// Desktop notifications: the application's notification service, shared by the framework's
// notification plugin and the program's own notices.

#include "casement/core/result.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace casement {

class App;
struct NotificationsImpl; // backend

// What became of a notification: shown, or the service's error (a missing service is one).
using NotificationDone = std::function<void(Result<Ok>)>;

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
    // Hands the notification to the desktop and returns at once, from any thread; the
    // caller never waits for the desktop. `done`, when given, learns the outcome later on
    // the main thread. An error here means the notification was not even handed over.
    Result<Ok> show(NotificationDone done = {}) &&;

private:
    std::shared_ptr<NotificationsImpl> service_;
    std::optional<std::string> title_;
    std::optional<std::string> body_;
};

// The application's notification service; a handle, copied cheaply.
class Notifications {
public:
    explicit Notifications(std::shared_ptr<NotificationsImpl> impl) : impl_(std::move(impl)) {}
    // A notification with the service's default settings.
    NotificationBuilder builder() const { return NotificationBuilder(impl_); }

private:
    std::shared_ptr<NotificationsImpl> impl_;
};

// The application's notification service (started on first use).
Notifications notifications(const App& app);

} // namespace casement
