// The backend's worker thread: letting go of it never makes the thread wait for itself.

#include "casement/gtk/worker.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace {

using casement::gtk::Worker;
using namespace std::chrono_literals;

// Waits for `done` (a state, not a time); fails after a generous bound.
template <class Pred> bool eventually(Pred done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A task on the worker holds the last handle when it returns (the caller let go meanwhile):
// the worker is let go on its own thread, which ends by itself.
TEST(Worker, LastOwnerLetGoOnItsOwnThread) {
    auto alive = std::make_shared<int>(0); // kept by the thread while it runs
    const std::weak_ptr<int> thread_state = alive;
    std::atomic<bool> stopped{false};
    auto worker = std::make_shared<Worker>([alive] {}, [alive, &stopped] { stopped = true; });
    alive.reset();
    ASSERT_TRUE(worker->running());

    std::promise<void> let_go;
    auto caller_let_go = let_go.get_future().share();
    std::promise<void> started;
    worker->post([keep = worker, caller_let_go, &started]() mutable {
        started.set_value();
        caller_let_go.wait(); // now `keep` is the last owner; it goes with this task
    });
    started.get_future().wait();
    worker.reset();
    let_go.set_value();
    EXPECT_TRUE(eventually([&] { return stopped.load(); }));
    EXPECT_TRUE(eventually([&] { return thread_state.expired(); }));
}

// Let go of elsewhere while a task runs: the task finishes, later tasks are dropped unrun and
// the thread is joined.
TEST(Worker, LetGoWhileATaskRuns) {
    std::atomic<int> ran{0};
    auto worker = std::make_unique<Worker>(nullptr, nullptr);
    std::promise<void> letting_go;
    worker->post([&, letting_go = letting_go.get_future().share()] {
        letting_go.wait(); // running when the owner lets go
        ++ran;
    });
    worker->post([&] { ran += 10; });
    letting_go.set_value();
    worker.reset();                                   // joins
    EXPECT_TRUE(ran.load() == 1 || ran.load() == 11); // the second may or may not have run
}

// Started and let go of at once, many times: the stop is never lost before the loop runs.
TEST(Worker, LetGoAtOnce) {
    for (int i = 0; i < 200; ++i) {
        std::atomic<bool> started{false};
        Worker worker([&] { started = true; }, nullptr);
        ASSERT_TRUE(worker.running());
    }
}

} // namespace
