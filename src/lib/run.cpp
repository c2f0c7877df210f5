// Start-up: plugins, setup step and window events on the builder, the application context
// made on a thread of its own, then the event loop, which never gives the thread back.

#include "casement/gtk/plugins/plugins.hpp"
#include "casement/js/scripts.hpp"
#include "context/asset_table.hpp"
#include "context/context.hpp"
#include "src/lib/shell.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace ovn {

namespace {

// The notification script's platform switch: permission reads "denied" until a page asks.
constexpr std::string_view NOTIFICATION_PLATFORM_SWITCH = "true";

// The report names the context thread's stack size in words; it holds while the size does.
constexpr std::string_view THREAD_FAILURE_TEXT = "unable to create thread with 8MiB stack";
static_assert(CONTEXT_THREAD_STACK_SIZE == std::size_t{8} * 1024 * 1024,
              "THREAD_FAILURE_TEXT names the context thread's stack size");

[[noreturn]] void fail_start(const std::string& report) {
    std::fprintf(stderr, "%s\n", report.c_str());
    std::fflush(stderr);
    std::abort();
}

struct ContextThreadStart {
    std::unique_ptr<casement::Assets> assets;
    std::optional<casement::AppContext> result;
};

void* context_thread_main(void* data) noexcept {
    // Linux keeps 15 bytes of a thread name; the full name stays the constant's.
    const std::string name(CONTEXT_THREAD_NAME.substr(0, 15));
    pthread_setname_np(pthread_self(), name.c_str());
    auto& start = *static_cast<ContextThreadStart*>(data);
    // Any failure in here (an exhausted allocation included) ends the process from this
    // thread: noexcept turns an escaping exception into std::terminate.
    start.result.emplace(context_thread_body(std::move(start.assets)));
    return nullptr;
}

casement::AppContext make_context_on_thread() {
    ContextThreadStart start{std::make_unique<AssetTable>(make_asset_table()), std::nullopt};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int rc = pthread_attr_setstacksize(&attributes, CONTEXT_THREAD_STACK_SIZE);
    pthread_t thread{};
    if (rc == 0) {
        rc = pthread_create(&thread, &attributes, context_thread_main, &start);
    }
    pthread_attr_destroy(&attributes);
    if (rc != 0) {
        fail_start(std::string(THREAD_FAILURE_TEXT) + ": " + std::strerror(rc));
    }
    rc = pthread_join(thread, nullptr);
    if (rc != 0 || !start.result) {
        fail_start(std::string("context thread: ") + std::strerror(rc));
    }
    return std::move(*start.result);
}

} // namespace

void run() {
    casement::AppBuilder builder;
    builder.plugin(casement::gtk::opener_plugin(std::string(casement::js::OPENER_SCRIPT)))
        .plugin(casement::gtk::notification_plugin(
            casement::js::fill_notification_template(NOTIFICATION_PLATFORM_SWITCH)))
        .setup(setup_shell)
        .on_window_event(handle_window_event);

    auto app = std::move(builder).build(make_context_on_thread());
    if (!app) {
        fail_start(std::string(PRODUCT_NAME) + " could not start: " + app.error().message);
    }
    app->run([](casement::App&, const casement::RunEvent&) {});
}

void program_entry() {
    run();
}

} // namespace ovn
