// The command bridge's in-process path for one page command, as the endpoint runs it through
// the core's pipeline: the request head read (method, address, bridge key, Origin, document
// token) and judged over the program's real permission table, then the body read as arguments
// (UTF-8, JSON, depth) and the command dispatched to a plugin's handler. The GTK side around it
// (the engine's scheme request, the response) is measured whole by command_roundtrip.py. Figures:
// ROUNDTRIP.md.

#include "casement/core/bridge_pipeline.hpp"
#include "context/asset_table.hpp"
#include "context/context.hpp"
#include "context/identity.hpp"

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Bridge {
    casement::AppContext context =
        ovn::build_app_context(std::make_unique<ovn::AssetTable>(ovn::make_asset_table()));
    std::string key = casement::bridge::make_bridge_key().value();
    std::string document = std::string(casement::bridge::DOCUMENT_TOKEN_SIZE, 'a');
    casement::RegisteredPlugins registered;
    std::vector<casement::Plugin> plugins;
    mutable casement::App app{nullptr};

    Bridge() {
        for (const char* name : {"core", "event", "path", "image", "resources", "menu", "tray",
                                 "window", "webview", "app", "notification", "opener"}) {
            registered.emplace(name, [](std::string_view) { return true; });
            casement::Plugin plugin;
            plugin.name = name;
            plugin.handler = [](casement::App&,
                                const casement::CommandCall&) -> casement::Result<std::string> {
                return std::string("\"1.2.0\"");
            };
            plugins.push_back(std::move(plugin));
        }
    }

    // One command from the member page through the endpoint, as the backend runs it: judged on
    // its head, then its body read and the command dispatched. The answer's body, or empty.
    std::string run(std::string_view uri, std::string_view body) const {
        casement::bridge::EndpointHead head{"POST", uri, key, ovn::MEMBER_ORIGIN};
        head.document_header = document;
        auto verdict = casement::bridge::judge_endpoint_request(
            head, {key, context.permissions, registered, "main"});
        const auto* granted = std::get_if<casement::bridge::GrantedCommand>(&verdict);
        if (granted == nullptr) {
            return {};
        }
        auto answer = casement::bridge::dispatch_command(*granted, body, app, plugins);
        return answer.ok() ? std::move(answer.body) : std::string();
    }
};

const Bridge& bridge() {
    static const Bridge instance;
    return instance;
}

void run_command(benchmark::State& state, std::string_view uri, std::string_view body) {
    const Bridge& b = bridge();
    if (b.run(uri, body).empty()) {
        state.SkipWithError("the command was not granted and run");
        return;
    }
    for (auto _ : state) {
        auto answer = b.run(uri, body);
        benchmark::DoNotOptimize(answer);
    }
}

void BM_bridge_app_version(benchmark::State& state) {
    run_command(state, "casement-ipc://localhost/plugin%3Aapp%7Cversion", "{}");
}
BENCHMARK(BM_bridge_app_version);

void BM_bridge_is_fullscreen(benchmark::State& state) {
    run_command(state, "casement-ipc://localhost/plugin%3Awindow%7Cis_fullscreen", "");
}
BENCHMARK(BM_bridge_is_fullscreen);

// A notification's options: a body of typical size with strings to check.
void BM_bridge_notify_arguments(benchmark::State& state) {
    run_command(state, "casement-ipc://localhost/plugin%3Anotification%7Cnotify",
                R"({"options":{"title":"Price alert","body":"BTC crossed 100k \u00e9",)"
                R"("icon":null,"tag":"alerts","silent":false}})");
}
BENCHMARK(BM_bridge_notify_arguments);

// The arguments read alone, for a 64 KiB body.
void BM_bridge_read_arguments_64k(benchmark::State& state) {
    std::string body = R"({"data":[)";
    while (body.size() < 64 * 1024) {
        body += R"({"price":101.25,"symbol":"BTC-USD","side":"buy"},)";
    }
    body.back() = ']';
    body += '}';
    for (auto _ : state) {
        auto read = casement::bridge::read_arguments(body);
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_bridge_read_arguments_64k)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
