// The command bridge's in-process path for one page command, as the endpoint runs it: the
// request head read (method, address, bridge key, Origin, document token), the body read as
// arguments (UTF-8, JSON, depth), the judge over the program's real permission table, and the
// dispatch to a plugin's handler. The GTK side around it (the engine's scheme request, the
// response) is measured whole by command_roundtrip.py. Figures: ROUNDTRIP.md.

#include "casement/core/acl.hpp"
#include "casement/core/bridge.hpp"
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

// A plugin as the GTK bridge holds it: a name and a handler for its commands.
struct BenchPlugin {
    std::string name;
    std::function<std::string(std::string_view command, const std::string& arguments)> handler;
};

struct Bridge {
    casement::AppContext context =
        ovn::build_app_context(std::make_unique<ovn::AssetTable>(ovn::make_asset_table()));
    std::string key = casement::bridge::make_bridge_key().value();
    std::string document = std::string(casement::bridge::DOCUMENT_TOKEN_SIZE, 'a');
    casement::RegisteredPlugins registered;
    std::vector<BenchPlugin> plugins;

    Bridge() {
        for (const char* name : {"core", "event", "path", "image", "resources", "menu", "tray",
                                 "window", "webview", "app", "notification", "opener"}) {
            registered.emplace(name, [](std::string_view) { return true; });
            plugins.push_back({name, [](std::string_view, const std::string&) {
                                   return std::string("\"1.2.0\"");
                               }});
        }
    }

    // One command from the member page through the endpoint; the answer's body, or empty.
    std::string run(std::string_view uri, std::string_view body) const {
        casement::bridge::EndpointHead head{"POST", uri, key, ovn::MEMBER_ORIGIN};
        head.document_header = document;
        auto envelope = casement::bridge::read_endpoint_head(head, key);
        const auto* admitted = std::get_if<casement::bridge::Admitted>(&envelope);
        if (admitted == nullptr) {
            return {};
        }
        auto arguments = casement::bridge::read_arguments(body);
        if (!arguments) {
            return {};
        }
        const casement::CommandRequest request{admitted->command_key, "main", "main",
                                               casement::EndpointRequest{ovn::MEMBER_ORIGIN}};
        auto judged = casement::judge_command(context.permissions, registered, request);
        if (!judged) {
            return {};
        }
        const auto* granted = std::get_if<casement::CommandGranted>(&*judged);
        if (granted == nullptr) {
            return {};
        }
        for (const auto& plugin : plugins) {
            if (plugin.name == granted->plugin) {
                return plugin.handler(granted->command, *arguments);
            }
        }
        return {};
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
