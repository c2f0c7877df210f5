#include "casement/gtk/worker.hpp"

#include <exception>
#include <system_error>
#include <utility>

namespace casement::gtk {

namespace {

struct MainContextUnref {
    void operator()(GMainContext* context) const noexcept { g_main_context_unref(context); }
};
struct MainLoopUnref {
    void operator()(GMainLoop* loop) const noexcept { g_main_loop_unref(loop); }
};

struct SourceUnref {
    void operator()(GSource* source) const noexcept { g_source_unref(source); }
};

// Queues `task` on `context`, to run there after what is queued already; never at once, even
// on the thread that runs the context.
void invoke(GMainContext* context, std::function<void()> task) {
    const std::unique_ptr<GSource, SourceUnref> source{g_idle_source_new()};
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source.get(),
        [](gpointer data) -> gboolean {
            try {
                (*static_cast<std::function<void()>*>(data))();
            } catch (const std::exception&) {
                // A failing task ends alone; the worker goes on with the next.
            }
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source.get(), context); // the context keeps it until it has run
}

} // namespace

struct Worker::Shared {
    std::unique_ptr<GMainContext, MainContextUnref> context{g_main_context_new()};
    std::unique_ptr<GMainLoop, MainLoopUnref> loop{g_main_loop_new(context.get(), FALSE)};
    std::function<void()> start;
    std::function<void()> stop;
};

Worker::Worker(std::function<void()> start, std::function<void()> stop)
    : shared_(std::make_shared<Shared>()) {
    shared_->start = std::move(start);
    shared_->stop = std::move(stop);
    try {
        // The thread keeps the shared part, never this object.
        thread_ = std::thread([shared = shared_] {
            g_main_context_push_thread_default(shared->context.get());
            if (shared->start) {
                shared->start();
            }
            g_main_loop_run(shared->loop.get());
            if (shared->stop) {
                shared->stop();
            }
            g_main_context_pop_thread_default(shared->context.get());
        });
    } catch (const std::system_error&) {
        // No thread: running() says so, and posted tasks are dropped with the context.
    }
}

Worker::~Worker() {
    if (!thread_.joinable()) {
        return;
    }
    // Quit as a task: a quit before the loop has started running would be lost.
    invoke(shared_->context.get(), [loop = shared_->loop.get()] { g_main_loop_quit(loop); });
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach(); // it ends when the task that let go of us returns
    } else {
        thread_.join();
    }
}

void Worker::post(std::function<void()> task) {
    invoke(shared_->context.get(), std::move(task));
}

} // namespace casement::gtk
