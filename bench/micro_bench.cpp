// Micro-benchmarks of the start-up and per-command paths. Figures and targets: RESULTS.md.

#include "casement/core/acl.hpp"
#include "casement/core/url.hpp"
#include "casement/core/urlpattern.hpp"
#include "context/asset_table.hpp"
#include "context/context.hpp"
#include "context/identity.hpp"
#include "context/permission_table.hpp"
#include "tests/support/wpt.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using casement::PageKind;
using casement::url::Url;

// Turns a fixed benchmark address into a Url or throws std::runtime_error naming the text. It runs
// while fixtures are built, so a rejected literal fails setup instead of letting a benchmark time
// an empty result.
Url parse_or_throw(std::string_view text) {
    auto parsed = casement::url::parse(text);
    if (!parsed) {
        throw std::runtime_error("bad benchmark URL " + std::string(text));
    }
    return std::move(parsed).value();
}

// --- Start-up ------------------------------------------------------------------------------

void BM_build_app_context(benchmark::State& state) {
    // Each iteration builds a whole context from a freshly made asset table. The figure therefore
    // includes both the table and the compiled page patterns. DoNotOptimize keeps the unused
    // context from being dropped.
    for (auto _ : state) {
        auto context =
            ovn::build_app_context(std::make_unique<ovn::AssetTable>(ovn::make_asset_table()));
        benchmark::DoNotOptimize(context);
    }
}
BENCHMARK(BM_build_app_context)->Unit(benchmark::kMicrosecond);

// The part of the context that costs: 116 remote page patterns, each compiled anew.
void BM_parse_remote_page_pattern(benchmark::State& state) {
    for (auto _ : state) {
        auto pattern = ovn::parse_remote_page_pattern();
        benchmark::DoNotOptimize(pattern);
    }
}
BENCHMARK(BM_parse_remote_page_pattern)->Unit(benchmark::kMicrosecond);

// --- Page-command permissions ------------------------------------------------------------

struct Judging {
    // Built once through judging() and shared by every grant benchmark, so neither the context
    // build nor the URL parsing falls inside a timed loop. The three addresses are a page under
    // the framework's own scheme, the member page and a page on another host.
    casement::AppContext context =
        ovn::build_app_context(std::make_unique<ovn::AssetTable>(ovn::make_asset_table()));
    Url own_page = parse_or_throw("casement://localhost/index.html");
    Url member_page = parse_or_throw("https://member.ovnguild.com/trading?pro=1");
    Url other_page = parse_or_throw("https://www.ovnguild.com/trading");

    // The one label is passed as both the webview and the window label, so a grant applies if
    // either of its label lists matches it. The page kind comes from page_kind_of on the same
    // address. The result is the number of applicable grants, and only whether it is zero matters
    // to callers.
    std::size_t grants(std::string_view key, std::string_view window, const Url& page) const {
        const auto& p = context.permissions;
        return casement::find_command_grant(p.allowed_commands, p.denied_commands, key, window,
                                            window, page, casement::page_kind_of(page))
            .size();
    }
};

// A function-local static: built on the first call, which may throw from parse_or_throw, and
// reused by every later call.
const Judging& judging() {
    static const Judging instance;
    return instance;
}

// Judges once before timing. If whether any grant applied differs from expect_grant, the benchmark
// is skipped with an error rather than timing a path other than the one its name describes.
void run_find(benchmark::State& state, std::string_view key, std::string_view window,
              const Url& page, bool expect_grant) {
    const Judging& j = judging();
    if ((j.grants(key, window, page) > 0) != expect_grant) {
        state.SkipWithError("unexpected judgement");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(j.grants(key, window, page));
    }
}

// The first two cases expect at least one applicable grant and the last three expect none. Each
// then times the same lookup repeatedly.
void BM_find_command_grant_allowed_own_page(benchmark::State& state) {
    run_find(state, "plugin:window|close", "main", judging().own_page, true);
}
void BM_find_command_grant_allowed_member_page(benchmark::State& state) {
    run_find(state, "plugin:window|close", "popout-3", judging().member_page, true);
}
void BM_find_command_grant_refused_unknown_key(benchmark::State& state) {
    run_find(state, "plugin:opener|open_url", "main", judging().member_page, false);
}
void BM_find_command_grant_refused_other_page(benchmark::State& state) {
    run_find(state, "plugin:window|close", "main", judging().other_page, false);
}
void BM_find_command_grant_refused_other_window(benchmark::State& state) {
    run_find(state, "plugin:app|version", "popout-1", judging().member_page, false);
}
BENCHMARK(BM_find_command_grant_allowed_own_page);
BENCHMARK(BM_find_command_grant_allowed_member_page);
BENCHMARK(BM_find_command_grant_refused_unknown_key);
BENCHMARK(BM_find_command_grant_refused_other_page);
BENCHMARK(BM_find_command_grant_refused_other_window);

// The bridge's decode-judge-dispatch path, in process. Until the bridge's request decoding and
// dispatch land this measures the judge alone (Origin header read, page kind, grant lookup,
// plugin check); the decode and dispatch steps are to be added around it here.
void BM_bridge_decode_judge_dispatch(benchmark::State& state) {
    const Judging& j = judging();
    const casement::RegisteredPlugins plugins = {
        {"window", [](std::string_view command) { return command == "close"; }}};
    // The source is an endpoint request, so every iteration also parses the Origin header into an
    // address before the grant lookup and plugin check. Unlike run_find, nothing checks the
    // judgement before timing, so the figure follows whichever path the permission table sends
    // this request down.
    const casement::CommandRequest request{"plugin:window|close", "main", "main",
                                           casement::EndpointRequest{ovn::MEMBER_ORIGIN}};
    for (auto _ : state) {
        auto judged = casement::judge_command(j.context.permissions, plugins, request);
        benchmark::DoNotOptimize(judged);
    }
}
BENCHMARK(BM_bridge_decode_judge_dispatch);

// --- Assets --------------------------------------------------------------------------------

void BM_asset_lookup(benchmark::State& state) {
    // The table is built outside the loop, so only the lookup is timed. The second benchmark below
    // times the same lookup with a key that is absent from the table.
    const ovn::AssetTable table = ovn::make_asset_table();
    for (auto _ : state) {
        auto page = table.lookup(ovn::SPLASH_ASSET_KEY);
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_asset_lookup)->Unit(benchmark::kMicrosecond);

void BM_asset_lookup_missing(benchmark::State& state) {
    const ovn::AssetTable table = ovn::make_asset_table();
    for (auto _ : state) {
        auto page = table.lookup("/missing.html");
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_asset_lookup_missing);

// --- URL parsing and URL patterns --------------------------------------------------------

struct UrlCase {
    std::string input;
    std::optional<std::string> base;
};

const std::vector<UrlCase>& url_cases() {
    // Loaded once from the conformance file on the first call. Entries that are not objects are
    // skipped. A base is kept only when present and a string, otherwise it stays nullopt and the
    // input is later parsed without one.
    static const std::vector<UrlCase> cases = [] {
        std::vector<UrlCase> out;
        for (const auto& t : ovn::wpt::load(OVN_CONFORMANCE_DIR "/urltestdata.json")) {
            if (!t.is_object()) {
                continue;
            }
            UrlCase c{t.at("input").get<std::string>(), std::nullopt};
            if (t.contains("base") && t.at("base").is_string()) {
                c.base = t.at("base").get<std::string>();
            }
            out.push_back(std::move(c));
        }
        return out;
    }();
    return cases;
}

// Every input of the conformance data, with its base; the figure is per input.
void BM_url_parse_conformance_inputs(benchmark::State& state) {
    const auto& cases = url_cases();
    // No cases means the data yielded nothing usable; the benchmark reports that instead of timing
    // an empty loop.
    if (cases.empty()) {
        state.SkipWithError("no conformance data at " OVN_CONFORMANCE_DIR);
        return;
    }
    for (auto _ : state) {
        for (const UrlCase& c : cases) {
            auto parsed =
                c.base ? casement::url::parse(c.input, *c.base) : casement::url::parse(c.input);
            benchmark::DoNotOptimize(parsed);
        }
    }
    // Iterations times the number of inputs, so the reported rate is per parsed input rather than
    // per pass over the whole set.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cases.size()));
}
BENCHMARK(BM_url_parse_conformance_inputs)->Unit(benchmark::kMicrosecond);

void BM_url_parse_start_url(benchmark::State& state) {
    for (auto _ : state) {
        auto parsed = casement::url::parse(ovn::START_URL);
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(BM_url_parse_start_url);

const casement::urlpattern::UrlPattern& remote_pattern() {
    // Compiled once on the first call. A failed parse throws with the parser's message, so every
    // pattern benchmark fails on the first call instead of testing against nothing. The static
    // keeps the pattern alive, which keeps the returned reference valid.
    static const auto pattern = [] {
        auto p = ovn::parse_remote_page_pattern();
        if (!p) {
            throw std::runtime_error(p.error().message);
        }
        return p->pattern;
    }();
    return *pattern;
}

void BM_urlpattern_test_parsed_match(benchmark::State& state) {
    // A match case with a fragment on the address; the miss below differs only in host. The text
    // variant further down passes a string, so its figure also covers reading that string as a URL
    // on each call.
    const Url page = parse_or_throw("https://member.ovnguild.com/trading?pro=1#chart");
    for (auto _ : state) {
        benchmark::DoNotOptimize(remote_pattern().test(page));
    }
}
void BM_urlpattern_test_parsed_miss(benchmark::State& state) {
    const Url page = parse_or_throw("https://www.ovnguild.com/trading?pro=1");
    for (auto _ : state) {
        benchmark::DoNotOptimize(remote_pattern().test(page));
    }
}
void BM_urlpattern_test_text(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(remote_pattern().test(ovn::START_URL));
    }
}
BENCHMARK(BM_urlpattern_test_parsed_match);
BENCHMARK(BM_urlpattern_test_parsed_miss);
BENCHMARK(BM_urlpattern_test_text);

} // namespace

BENCHMARK_MAIN();
