// The bridge's judge -> dispatch -> answer pipeline over the program's real permissions, as
// tables of requests and the answers they get. A refused command is answered from its head
// alone: its body is never looked at.

#include "casement/core/bridge_pipeline.hpp"
#include "context/asset_table.hpp"
#include "context/context.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace casement;
using namespace casement::bridge;

// The run's bridge key given to the judge; the one case that sends a different key goes
// unanswered.
constexpr std::string_view RUN_KEY = "0123456789abcdefghij";
// The document id sent with every request; a granted command carries it unchanged.
constexpr std::string_view DOCUMENT = "00112233445566778899aabbccddeeff";
// MEMBER is granted the app plugin's commands in the main window, ELSEWHERE is refused, and OWN is
// the program's own origin.
constexpr std::string_view MEMBER = "https://member.ovnguild.com";
constexpr std::string_view ELSEWHERE = "https://elsewhere.example";
constexpr std::string_view OWN = "casement://localhost";

// Stand-ins for the program's plugins: "app" answers with the arguments it was given,
// "window" fails in its handler or throws, "notification" has no handler at all.
struct Fixture {
    // Built from the real asset table, so the permissions being judged are the program's own.
    AppContext context =
        ovn::build_app_context(std::make_unique<ovn::AssetTable>(ovn::make_asset_table()));
    std::vector<Plugin> plugins;
    RegisteredPlugins registered;
    // The app is made from nullptr; none of the handlers here touch the App they are given.
    App app{nullptr};

    Fixture() {
        add("app", [](App&, const CommandCall& call) -> Result<std::string> {
            return std::string(call.arguments_json);
        });
        add("window", [](App&, const CommandCall& call) -> Result<std::string> {
            if (call.command == "set_focus") {
                throw std::runtime_error("no focus");
            }
            return Error{"the window is not there"};
        });
        add("notification", nullptr);
    }

    // Registers the plugin under its name with a check that accepts every command name.
    void add(std::string name, CommandHandler handler) {
        Plugin plugin;
        plugin.name = std::move(name);
        plugin.handler = std::move(handler);
        registered.emplace(plugin.name, [](std::string_view) { return true; });
        plugins.push_back(std::move(plugin));
    }

    // The judge's inputs for one window: the run key, the real permissions, the registered plugins
    // and the window label, which decides grants such as those refused to pop-outs.
    JudgeContext judge(std::string_view window) const {
        return {RUN_KEY, context.permissions, registered, window};
    }
};

// One fixture shared by all tests, built on first use, so the context is built once.
const Fixture& fixture() {
    static const Fixture instance;
    return instance;
}

// The verdict's answer, or the dispatched command's when it was granted. "unanswered" and
// "preflight" stand for those outcomes.
Answer answer_of(Verdict verdict, std::string_view body) {
    // The two outcomes that carry no answer become status 0 with a marker text, so the cases can
    // list them like any other answer.
    if (std::holds_alternative<Unanswered>(verdict)) {
        return {0, "unanswered"};
    }
    if (std::holds_alternative<Preflight>(verdict)) {
        return {0, "preflight"};
    }
    if (auto* answer = std::get_if<Answer>(&verdict)) {
        return std::move(*answer);
    }
    // dispatch_command needs a non-const app and plugin list, hence the cast on the shared
    // fixture.
    auto& f = const_cast<Fixture&>(fixture());
    // Only a GrantedCommand can be left at this point, so std::get does not throw.
    return dispatch_command(std::get<GrantedCommand>(verdict), body, f.app, f.plugins);
}

// The refusal text for a command the permissions do not allow; key is the decoded
// "plugin:name|command" form.
std::string acl(std::string_view key) {
    return "Command " + std::string(key) + " not allowed by ACL";
}

// With a limit L, OVERSIZED is L - 1 characters plus two quotes, L + 1 bytes, one over the limit;
// AT_LIMIT has one character fewer, exactly L bytes.
const std::string OVERSIZED = "\"" + std::string(MAX_ARGUMENTS_BYTES - 1, 'a') + "\"";
const std::string AT_LIMIT = "\"" + std::string(MAX_ARGUMENTS_BYTES - 2, 'a') + "\"";

// Each case is judged and, only when it is granted, dispatched; body_read records whether a
// GrantedCommand came back. Refused cases carry oversized or broken bodies to show that the body
// played no part in their answer.
TEST(BridgePipeline, EndpointRequestsAndTheirAnswers) {
    struct Case {
        const char* what;
        std::string_view method;
        std::string_view command; // encoded, after the endpoint's "/"
        std::optional<std::string_view> key;
        std::optional<std::string_view> origin;
        std::string_view window;
        std::string_view body;
        int status;
        std::string answer;
        bool body_read = false; // whether the answer needed the body
    };
    // plugin:app|version percent-encoded, as it appears in the endpoint path; the refusal message
    // shows it decoded.
    const std::string version = "plugin%3Aapp%7Cversion";
    // The 413 and 400 answers come from dispatch reading the body, and an empty body is answered
    // as the empty JSON object.
    const Case cases[] = {
        {"granted", "POST", version, RUN_KEY, MEMBER, "main", R"({"a":1})", 200, R"({"a":1})",
         true},
        {"granted, empty body", "POST", version, RUN_KEY, MEMBER, "main", "", 200, "{}", true},
        {"granted at the limit", "POST", version, RUN_KEY, MEMBER, "main", AT_LIMIT, 200, AT_LIMIT,
         true},
        {"granted, oversized", "POST", version, RUN_KEY, MEMBER, "main", OVERSIZED, 413,
         "command arguments are larger than 16 MiB", true},
        {"granted, malformed body", "POST", version, RUN_KEY, MEMBER, "main", "\"\xFF\"", 400,
         "command arguments are not valid UTF-8", true},
        {"refused: another site", "POST", version, RUN_KEY, ELSEWHERE, "main", OVERSIZED, 403,
         acl("plugin:app|version")},
        {"refused: another club host", "POST", version, RUN_KEY, "https://other.ovnguild.com",
         "main", "{not json", 403, acl("plugin:app|version")},
        {"refused: not granted to pop-outs", "POST", version, RUN_KEY, MEMBER, "popout-1",
         OVERSIZED, 403, acl("plugin:app|version")},
        {"refused: another port", "POST", version, RUN_KEY, "https://member.ovnguild.com:8443",
         "main", "", 403, acl("plugin:app|version")},
        {"unknown command", "POST", "plugin%3Awindow%7Cno_such", RUN_KEY, MEMBER, "main", "", 403,
         acl("plugin:window|no_such")},
        {"unknown application command, own page", "POST", "my_command", RUN_KEY, OWN, "main",
         OVERSIZED, 403, "Command my_command not found"},
        {"channel fetch", "POST", "plugin%3A__CASEMENT__%7Cchan_fetch", RUN_KEY, MEMBER, "main", "",
         404, "no data is waiting on that channel"},
        {"handler fails", "POST", "plugin%3Awindow%7Cis_fullscreen", RUN_KEY, MEMBER, "main", "",
         500, "the window is not there", true},
        {"handler throws", "POST", "plugin%3Awindow%7Cset_focus", RUN_KEY, MEMBER, "main", "", 500,
         "Command set_focus failed: no focus", true},
        {"no handler", "POST", "plugin%3Anotification%7Cnotify", RUN_KEY, MEMBER, "main", "", 404,
         "Command notify not found", true},
        {"malformed: escape", "POST", "plugin%zz", RUN_KEY, MEMBER, "main", "", 400,
         "command request has a malformed escape in its command"},
        {"malformed: no command", "POST", "", RUN_KEY, MEMBER, "main", "", 400,
         "command request names no command"},
        {"malformed: no key", "POST", version, std::nullopt, MEMBER, "main", "", 400,
         "command request carries no bridge key"},
        {"malformed: no Origin", "POST", version, RUN_KEY, std::nullopt, "main", "", 400,
         "command request has no Origin header"},
        {"malformed: opaque Origin", "POST", version, RUN_KEY, "null", "main", "", 400,
         "command request has an unreadable Origin header"},
        {"malformed: method", "GET", version, RUN_KEY, MEMBER, "main", "", 405,
         "command requests are sent with POST"},
        {"wrong key", "POST", version, "00000000000000000000", MEMBER, "main", "", 0, "unanswered"},
        {"preflight", "OPTIONS", version, std::nullopt, ELSEWHERE, "main", "", 0, "preflight"},
    };
    for (const auto& c : cases) {
        // The command goes, still encoded, after the endpoint root; the head itself carries no
        // body.
        const std::string uri = "casement-ipc://localhost/" + std::string(c.command);
        const EndpointHead head{c.method, uri, c.key, c.origin, DOCUMENT};
        auto verdict = judge_endpoint_request(head, fixture().judge(c.window));
        EXPECT_EQ(std::holds_alternative<GrantedCommand>(verdict), c.body_read) << c.what;
        const auto answer = answer_of(std::move(verdict), c.body);
        EXPECT_EQ(answer.status, c.status) << c.what;
        EXPECT_EQ(answer.body, c.answer) << c.what;
    }
}

TEST(BridgePipeline, GrantedCommandsCarryWhatTheyWereJudgedBy) {
    // Of the Origin header only scheme, host and port count.
    const EndpointHead head{"POST", "casement-ipc://localhost/plugin%3Aapp%7Cversion", RUN_KEY,
                            "https://u:p@member.ovnguild.com:443/ignored?path#f", DOCUMENT};
    const auto verdict = judge_endpoint_request(head, fixture().judge("main"));
    ASSERT_TRUE(std::holds_alternative<GrantedCommand>(verdict));
    const auto& granted = std::get<GrantedCommand>(verdict);
    EXPECT_EQ(granted.plugin, "app");
    EXPECT_EQ(granted.command, "version");
    EXPECT_EQ(granted.window_label, "main");
    EXPECT_EQ(granted.document, DOCUMENT);
    // The default port 443, the credentials, the path, the query and the fragment are dropped,
    // leaving the origin with a root path.
    EXPECT_EQ(granted.page_address, "https://member.ovnguild.com/");
}

// Messages from inside a page carry the document's address and origin in place of headers: the
// address must parse, and the origin must be a real one that matches the address.
TEST(BridgePipeline, PageMessagesAndTheirAnswers) {
    struct Case {
        const char* what;
        std::string_view key;
        std::string_view command;
        std::string_view address;
        std::string_view origin;
        std::string_view body;
        int status;
        std::string answer;
    };
    const Case cases[] = {
        {"granted", RUN_KEY, "plugin:app|version", "https://member.ovnguild.com/trading?pro=1",
         MEMBER, "[1]", 200, "[1]"},
        {"granted, malformed body", RUN_KEY, "plugin:app|version", "https://member.ovnguild.com/x",
         MEMBER, "\"\xFF\"", 400, "command arguments are not valid UTF-8"},
        {"refused: another site", RUN_KEY, "plugin:app|version", "https://elsewhere.example/x",
         ELSEWHERE, OVERSIZED, 403, acl("plugin:app|version")},
        {"refused: about:blank is judged by its own address", RUN_KEY, "plugin:app|version",
         "about:blank", MEMBER, OVERSIZED, 403, acl("plugin:app|version")},
        {"refused: opaque origin", RUN_KEY, "plugin:app|version", "https://member.ovnguild.com/x",
         "null", OVERSIZED, 403, "the document that sent the command has an opaque origin"},
        {"refused: origin not its address's", RUN_KEY, "plugin:app|version",
         "https://member.ovnguild.com/x", ELSEWHERE, OVERSIZED, 403,
         "the document that sent the command has an origin other than its address's"},
        {"malformed: address", RUN_KEY, "plugin:app|version", "not an address", "null", "", 400,
         "the document that sent the command has no readable address"},
        {"malformed: command", RUN_KEY, "\xFF", "https://member.ovnguild.com/x", MEMBER, "", 400,
         "command name is not valid UTF-8 text"},
        {"wrong key", "00000000000000000000", "plugin:app|version", "https://member.ovnguild.com/x",
         MEMBER, "", 0, "unanswered"},
    };
    // Every message here is judged as coming from the main window.
    for (const auto& c : cases) {
        const CommandMessage message{c.key, c.command, DOCUMENT, c.address, c.origin};
        const auto answer = answer_of(judge_message(message, fixture().judge("main")), c.body);
        EXPECT_EQ(answer.status, c.status) << c.what;
        EXPECT_EQ(answer.body, c.answer) << c.what;
    }
}

// A shared BodyBudget counts the bytes held by all readers of one window, while each reader also
// refuses its own body once it passes the limit.
TEST(BridgePipeline, BodiesInFlightAreBoundedPerWindow) {
    const std::string mib(std::size_t{1} << 20, 'a');
    auto budget = std::make_shared<BodyBudget>();
    // Appends one MiB at a time and returns the first refusal; nullopt means every append fit.
    auto read = [&](BodyReader& reader, std::size_t mebibytes) -> std::optional<Answer> {
        for (std::size_t i = 0; i < mebibytes; ++i) {
            if (auto refused = reader.append(mib)) {
                return refused;
            }
        }
        return std::nullopt;
    };
    // The limit in whole MiB, 16 by the error text, so the two readers below hold 32 MiB between
    // them.
    const std::size_t limit = MAX_ARGUMENTS_BYTES >> 20;
    {
        // Two bodies at the limit fit beside each other; a third byte is one too many.
        BodyReader first(budget);
        BodyReader second(budget);
        EXPECT_FALSE(read(first, limit));
        EXPECT_FALSE(read(second, limit));
        BodyReader third(budget);
        // A single byte is refused with 503 because the shared budget already holds two full
        // bodies, not because this reader is too large.
        const auto busy = third.append("a");
        ASSERT_TRUE(busy);
        EXPECT_EQ(busy->status, 503);
        EXPECT_EQ(busy->body, "too many command bytes are in flight in this window; send it "
                              "again once earlier commands have answered");
        // The refusal of the third reader leaves the first reader's body whole.
        EXPECT_EQ(first.body().size(), MAX_ARGUMENTS_BYTES);
    }
    // Ended readers give their bytes back.
    EXPECT_EQ(budget->used(), 0u);
    BodyReader large(budget);
    // The last append takes this body one MiB past the limit and gets 413, the per-body refusal,
    // not the 503 of the shared budget.
    const auto over = read(large, limit + 1);
    ASSERT_TRUE(over);
    EXPECT_EQ(over->status, 413);
    EXPECT_EQ(over->body, "command arguments are larger than 16 MiB");
    // A reader refused for its size drops what it held, and the budget gets the bytes back at
    // once, while the reader is still alive.
    EXPECT_TRUE(large.body().empty());
    EXPECT_EQ(budget->used(), 0u);
}

} // namespace
