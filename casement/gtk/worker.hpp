#pragma once
// A thread of its own running its own GLib main context, for work that may block (a D-Bus
// call to a service that hangs) and must never hold up the main thread.
//
// The Worker object is the thread's one owner, and nothing run on the thread owns it: what the
// thread needs lives in a shared part that the thread keeps for itself. So letting go of the
// last owner never makes the thread wait for itself, wherever that happens: from another
// thread the thread is stopped and joined; from the thread itself (a task that dropped the
// last handle) it is stopped and left to end on its own, with what it needs.

#include <glib.h>

#include <functional>
#include <memory>
#include <thread>

namespace casement::gtk {

class Worker {
public:
    // Starts the thread: `start` runs on it first (the context is its thread default), then
    // the tasks as they are posted, then `stop` once the worker is let go. Whatever they hold
    // lives until the thread ends. Without a thread to run on, running() is false.
    Worker(std::function<void()> start, std::function<void()> stop);
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    bool running() const { return thread_.joinable(); }
    // Runs `task` on the thread, after the tasks posted before it; from any thread, never on
    // the calling one. Tasks still queued when the worker is let go are dropped unrun.
    void post(std::function<void()> task);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

} // namespace casement::gtk
