// The page API's GTK-free parts: path operations, command arguments, the event registry and
// the page scripts carried in the program.

#include "casement/core/command_args.hpp"
#include "casement/core/page_events.hpp"
#include "casement/core/path_ops.hpp"
#include "casement/js/scripts.hpp"
#include "context/page_api.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using casement::command::Args;
namespace path = casement::path;
namespace events = casement::events;

TEST(PathOps, NormalizeJoinResolve) {
    // Empty and "." both give ".". Repeated and trailing slashes collapse. ".." climbing above the
    // root is dropped ("/.." gives "/"), but on a relative path it is kept ("a/../../b" gives
    // "../b").
    const std::vector<std::pair<std::string, std::string>> normalize = {
        {"", "."},           {".", "."},
        {"./", "."},         {"/", "/"},
        {"//a//b/", "/a/b"}, {"a/./b", "a/b"},
        {"a/../b", "b"},     {"a/..", "."},
        {"../a", "../a"},    {"a/../../b", "../b"},
        {"/..", "/"},        {"/a/../../b", "/b"},
    };
    for (const auto& [in, out] : normalize) {
        EXPECT_EQ(path::normalize(in), out) << in;
    }
    EXPECT_EQ(path::join({"a", "b", "c.txt"}), "a/b/c.txt");
    // Empty parts are skipped, a trailing slash is removed, and a part starting with "/" throws
    // away everything before it.
    EXPECT_EQ(path::join({"a", "", "b/"}), "a/b");
    EXPECT_EQ(path::join({"a", "/etc", "hosts"}), "/etc/hosts"); // an absolute part starts over
    EXPECT_EQ(path::join({}), ".");
    // Resolving joins the parts onto the base and normalizes the result; an absolute part replaces
    // the base.
    EXPECT_EQ(path::resolve("/home/u", {"x", "../y"}), "/home/u/y");
    EXPECT_EQ(path::resolve("/home/u", {"/tmp", "z"}), "/tmp/z");
    EXPECT_EQ(path::resolve("/home/u", {}), "/home/u");
}

TEST(PathOps, Below) {
    // below gives the path relative to the folder when the normalized path stays inside it. The
    // folder itself and anywhere outside both give an empty string. A relative path counts from
    // the folder, so "../bin/tray.png" becomes /opt/ovn/bin/tray.png and gives "tray.png".
    const struct {
        const char* path;
        const char* expected;
    } cases[] = {
        {"icons/tray.png", "icons/tray.png"},
        {"/opt/ovn/bin/icons/tray.png", "icons/tray.png"},
        {"./icons/../tray.png", "tray.png"},
        {"/opt/ovn/bin", ""},
        {"/opt/ovn/bin/", ""},
        {".", ""},
        {"../bin/tray.png", "tray.png"}, // climbs out and back in, as written
        {"../lib/secret.png", ""},
        {"icons/../../lib/secret.png", ""},
        {"/opt/ovn/binary/x.png", ""}, // a sibling whose name starts the same
        {"/home/user/private.png", ""},
        {"/opt/ovn/bin/../../../home/user/private.png", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path::below("/opt/ovn/bin", c.path), c.expected) << c.path;
    }
    EXPECT_EQ(path::below("/", "/etc/hosts"), "etc/hosts");
    // A relative folder gives an empty result even for a path written inside it.
    EXPECT_EQ(path::below("relative", "relative/x"), "") << "the folder must be absolute";
}

TEST(PathOps, ComponentsAndTheirErrors) {
    // dirname drops a trailing slash first ("a/b/" gives "a"), gives "." for a bare name, and
    // gives "/" for a top-level entry. "/" and the empty path are errors.
    EXPECT_EQ(*path::dirname("/a/b.txt"), "/a");
    EXPECT_EQ(*path::dirname("/a"), "/");
    EXPECT_EQ(*path::dirname("a"), ".");
    EXPECT_EQ(*path::dirname("a/b/"), "a");
    EXPECT_EQ(path::dirname("/").error().message, "\"/\" has no parent directory");
    EXPECT_FALSE(path::dirname(""));

    EXPECT_EQ(*path::basename("/a/b.txt"), "b.txt");
    // The suffix is removed with or without its leading dot, but only when something is left.
    // "a/.." has no file name and fails.
    EXPECT_EQ(*path::basename("/a/b.txt", "txt"), "b");
    EXPECT_EQ(*path::basename("/a/b.txt", ".txt"), "b");
    EXPECT_EQ(*path::basename("/a/.txt", ".txt"), ".txt"); // never down to nothing
    EXPECT_EQ(*path::basename("/a/b.txt", "md"), "b.txt");
    EXPECT_EQ(path::basename("/").error().message, "\"/\" has no file name");
    EXPECT_FALSE(path::basename("a/.."));

    // Only the last extension is returned, without its dot. A leading-dot name, a trailing dot or
    // no dot at all give an empty string.
    EXPECT_EQ(path::extname("a/b.tar.gz"), "gz");
    EXPECT_EQ(path::extname("a/.bashrc"), "");
    EXPECT_EQ(path::extname("a/b."), "");
    EXPECT_EQ(path::extname("a/b"), "");
    EXPECT_EQ(path::extname("/"), "");

    EXPECT_TRUE(path::is_absolute("/x"));
    EXPECT_FALSE(path::is_absolute("x/y"));
    EXPECT_FALSE(path::is_absolute(""));
}

TEST(PathOps, BaseDirectories) {
    path::SystemDirectories dirs;
    dirs.home = "/home/u";
    dirs.data = "/home/u/.local/share";
    dirs.config = "/home/u/.config";
    const std::string id = "com.ovnguild.virizideder";
    // AppData is the data directory plus the id, AppLog adds "logs" below that, and AppConfig is
    // the config directory plus the id.
    EXPECT_EQ(*path::base_directory_path(path::BaseDirectory::AppData, dirs, id),
              "/home/u/.local/share/com.ovnguild.virizideder");
    EXPECT_EQ(*path::base_directory_path(path::BaseDirectory::AppLog, dirs, id),
              "/home/u/.local/share/com.ovnguild.virizideder/logs");
    EXPECT_EQ(*path::base_directory_path(path::BaseDirectory::AppConfig, dirs, id),
              "/home/u/.config/com.ovnguild.virizideder");
    // runtime is left unset in dirs here, so Runtime fails with a message.
    EXPECT_EQ(path::base_directory_path(path::BaseDirectory::Runtime, dirs, id).error().message,
              "the system has no runtime directory for this user");
    // base_directory maps a number to a BaseDirectory: 0 and 24 are out of range, and 21 is Home.
    EXPECT_FALSE(path::base_directory(0));
    EXPECT_FALSE(path::base_directory(24));
    EXPECT_EQ(path::base_directory(21), path::BaseDirectory::Home);
}

TEST(CommandArgs, ReadsAndRefusesWithTheArgumentNamed) {
    // Each message names the command. Non-object JSON and text that does not parse are refused,
    // while empty text and "null" are accepted as no arguments.
    EXPECT_EQ(Args::parse("join", "[1]").error().message,
              "command join: the arguments must be an object");
    EXPECT_EQ(Args::parse("join", "{").error().message,
              "command join: the arguments are not valid JSON");
    EXPECT_TRUE(Args::parse("join", ""));
    EXPECT_TRUE(Args::parse("join", "null"));

    const auto args =
        Args::parse("x", R"({"s":"t","n":1.5,"b":true,"id":7,"neg":-1,"big":1e300,"list":["a",1],)"
                         R"("bytes":[0,255],"badbytes":[256],"nul":null})");
    ASSERT_TRUE(args);
    EXPECT_EQ(*args->string("s"), "t");
    // A wrong type and a missing key give different messages, and null counts as missing.
    EXPECT_EQ(args->string("n").error().message, "command x: argument \"n\" must be a string");
    EXPECT_EQ(args->string("missing").error().message, "command x: missing argument \"missing\"");
    EXPECT_EQ(args->string("nul").error().message, "command x: missing argument \"nul\"");
    // optional_string treats null as no value but still refuses a value of the wrong type.
    EXPECT_FALSE(args->optional_string("nul")->has_value());
    EXPECT_FALSE(args->optional_string("n"));
    EXPECT_EQ(*args->number("n"), 1.5);
    EXPECT_EQ(*args->boolean("b"), true);
    // An id must be a whole, non-negative number that fits; -1, 1e300 and 1.5 are all refused.
    EXPECT_EQ(*args->id("id"), 7U);
    EXPECT_FALSE(args->id("neg"));
    EXPECT_FALSE(args->id("big"));
    EXPECT_FALSE(args->id("n"));
    // One non-string element is enough to refuse the whole list.
    EXPECT_EQ(args->strings("list").error().message,
              "command x: argument \"list\" must be a list of strings");
    // Each byte element must lie in 0–255, so 256 fails.
    EXPECT_EQ(*args->bytes("bytes"), (std::vector<std::uint8_t>{0, 255}));
    EXPECT_FALSE(args->bytes("badbytes"));
}

TEST(CommandArgs, NestedObjectsReadLikeTheArgumentsWithTheirPathNamed) {
    const auto args = Args::parse("tray.new", R"({"options":{"id":1,"t":"x","inner":{"b":2}},)"
                                              R"("list":[],"nul":null})");
    ASSERT_TRUE(args);
    const auto options = args->object("options");
    ASSERT_TRUE(options);
    // A nested reader prefixes its argument names with the path taken to reach it, joined by dots,
    // such as "options.inner.b".
    EXPECT_EQ(options->string("id").error().message,
              "command tray.new: argument \"options.id\" must be a string");
    EXPECT_EQ(*options->optional_string("t"), std::optional<std::string>("x"));
    EXPECT_EQ(options->object("inner")->boolean("b").error().message,
              "command tray.new: argument \"options.inner.b\" must be true or false");
    EXPECT_EQ(options->string("gone").error().message,
              "command tray.new: missing argument \"options.gone\"");
    // Absent or null is an empty object; anything else is refused.
    for (const char* empty : {"absent", "nul"}) {
        const auto none = args->object(empty);
        ASSERT_TRUE(none) << empty;
        EXPECT_TRUE(none->json().empty()) << empty;
    }
    EXPECT_EQ(args->object("list").error().message,
              "command tray.new: argument \"list\" must be an object");
}

TEST(CommandArgs, AnswersAreValidJsonEvenForBadText) {
    // The invalid byte 0xff becomes U+FFFD (EF BF BD), and the result is quoted as a JSON string.
    EXPECT_EQ(casement::command::answer(std::string("a\xff")), "\"a\xef\xbf\xbd\"");
}

TEST(PageEvents, NamesAndTargets) {
    // Accepted names here use letters, digits, ':', '/', '-' and '_'. The empty string, a space
    // and an apostrophe are refused.
    EXPECT_TRUE(events::is_valid_event_name("casement://window-resized"));
    EXPECT_TRUE(events::is_valid_event_name("price_alert-1"));
    EXPECT_FALSE(events::is_valid_event_name(""));
    EXPECT_FALSE(events::is_valid_event_name("a b"));
    EXPECT_FALSE(events::is_valid_event_name("a'b"));

    using casement::command::Json;
    // {"kind":"Any"} gives the default Target. A bare string and {"kind":"Window","label":…} both
    // give a window target with that label. A missing label, an unknown kind and a number are all
    // refused.
    EXPECT_EQ(*events::parse_target(Json::parse(R"({"kind":"Any"})")), events::Target{});
    EXPECT_EQ(*events::parse_target(Json("main")), (events::Target{false, "main"}));
    EXPECT_EQ(*events::parse_target(Json::parse(R"({"kind":"Window","label":"popout-1"})")),
              (events::Target{false, "popout-1"}));
    EXPECT_FALSE(events::parse_target(Json::parse(R"({"kind":"Window"})")));
    EXPECT_FALSE(events::parse_target(Json::parse(R"({"kind":"Moon"})")));
    EXPECT_FALSE(events::parse_target(Json(3)));
}

TEST(PageEvents, EmitReachesListenersByTarget) {
    events::Registry r;
    const events::Target any;
    const events::Target popout{false, "popout-1"};
    // listen takes the event, the listening window, its document, the target it hears and its
    // handler, and returns an id for the listener.
    const auto in_main = *r.listen("tick", "main", "top", any, 10);
    const auto in_popout = *r.listen("tick", "popout-1", "top", any, 20);
    const auto main_for_popout = *r.listen("tick", "main", "top", popout, 30);
    (void)in_main;
    (void)in_popout;
    EXPECT_FALSE(r.listen("bad name", "main", "top", any, 1));

    const auto handlers = [&](const events::Target& to) {
        std::vector<std::uint64_t> out;
        for (const auto& d : r.reached("tick", to)) {
            out.push_back(d.handler);
        }
        return out;
    };
    // An event sent to any target reaches every listener. An event aimed at a window reaches the
    // listeners in that window that hear any target, plus listeners anywhere whose target names
    // that window. So popout-1 gets 20 and 30, and main gets only 10.
    EXPECT_EQ(handlers(any), (std::vector<std::uint64_t>{10, 20, 30}));
    EXPECT_EQ(handlers(popout), (std::vector<std::uint64_t>{20, 30}));
    EXPECT_EQ(handlers(events::Target{false, "main"}), (std::vector<std::uint64_t>{10}));
    EXPECT_TRUE(r.reached("other", any).empty());

    // Only the window that listens may stop its listener.
    EXPECT_FALSE(r.unlisten("tick", main_for_popout, "popout-1", "top"));
    EXPECT_TRUE(r.unlisten("tick", main_for_popout, "main", "top"));
    EXPECT_FALSE(r.unlisten("tick", main_for_popout, "main", "top"));
    EXPECT_EQ(handlers(popout), (std::vector<std::uint64_t>{20}));
}

// Callback ids are counted per document, so the same id in two documents (the top page and a
// frame of it) are two listeners; each delivery names the document to run it in.
TEST(PageEvents, ListenersBelongToTheirDocument) {
    events::Registry r;
    const auto top = *r.listen("tick", "main", "doc-top", {}, 1);
    const auto frame = *r.listen("tick", "main", "doc-frame", {}, 1);
    // An empty document string is refused.
    EXPECT_FALSE(r.listen("tick", "main", "", {}, 1)); // no identity, no listener

    struct Reached {
        std::string document;
        std::uint64_t handler;
        std::uint64_t event_id;
        bool operator==(const Reached&) const = default;
    };
    const auto reached = [&](const events::Target& to) {
        std::vector<Reached> out;
        for (const auto& d : r.reached("tick", to)) {
            EXPECT_EQ(d.window_label, "main");
            out.push_back({d.document, d.handler, d.event_id});
        }
        return out;
    };
    // An event to the window reaches every listening document of it, frames included.
    const std::vector<Reached> both{{"doc-top", 1, top}, {"doc-frame", 1, frame}};
    EXPECT_EQ(reached(events::Target{false, "main"}), both);
    EXPECT_EQ(reached({}), both);

    // A document cannot stop another document's listener, even of its own window.
    EXPECT_FALSE(r.unlisten("tick", top, "main", "doc-frame"));
    // size counts listeners, so the refused unlisten removed nothing.
    EXPECT_EQ(r.size(), 2U);

    // The frame navigates: its listeners go, the top document's stay.
    r.forget_document("main", "doc-frame");
    EXPECT_EQ(reached({}), (std::vector<Reached>{{"doc-top", 1, top}}));
    // An unknown document, or a known document name under another window, removes nothing.
    r.forget_document("main", "doc-unknown");
    r.forget_document("popout-1", "doc-top"); // same token, another window: not this one
    EXPECT_EQ(r.size(), 1U);
}

TEST(PageEvents, GoneDocumentsAndWindowsFreeTheirListeners) {
    events::Registry r;
    (void)*r.listen("a", "main", "d1", {}, 1);
    (void)*r.listen("b", "main", "d2", {}, 2);
    (void)*r.listen("a", "popout-1", "d3", {}, 3);
    r.forget_document("main", "d1");
    EXPECT_EQ(r.size(), 2U);
    // forget drops every listener of the window, whatever its document.
    r.forget("main");
    EXPECT_EQ(r.size(), 1U);
    std::uint64_t last = 0;
    // Fills one window-and-document pair up to MAX_PER_DOCUMENT so that the next listen there is
    // refused.
    for (std::size_t i = 0; i < events::Registry::MAX_PER_DOCUMENT; ++i) {
        auto id = r.listen("a", "main", "d4", {}, i);
        ASSERT_TRUE(id);
        last = *id;
    }
    EXPECT_EQ(r.listen("a", "main", "d4", {}, 0).error().message,
              "too many event listeners in this page of window \"main\"");
    // Other documents, of the same window too, are not held back.
    EXPECT_TRUE(r.listen("a", "main", "d5", {}, 0));
    EXPECT_TRUE(r.listen("a", "popout-2", "d6", {}, 0));
    // A listener taken off gives its room back; a gone document gives all of it back.
    ASSERT_TRUE(r.unlisten("a", last, "main", "d4"));
    EXPECT_TRUE(r.listen("a", "main", "d4", {}, 0));
    r.forget_document("main", "d4");
    // What remains is popout-1/d3, main/d5 and popout-2/d6, which is three listeners.
    EXPECT_EQ(r.size(), 3U);
}

TEST(PageScripts, NotificationTemplateHasOnePlaceholderAndFillsIt) {
    EXPECT_EQ(casement::js::count_occurrences(casement::js::NOTIFICATION_TEMPLATE,
                                              casement::js::NOTIFICATION_PLATFORM_PLACEHOLDER),
              1U);
    const std::string filled = casement::js::fill_notification_template("true");
    EXPECT_EQ(filled.find("__TEMPLATE_"), std::string::npos);
    EXPECT_NE(filled.find("const windows = true;"), std::string::npos);
    // The size check shows the one placeholder was swapped for "true", which is 4 characters, and
    // nothing else changed.
    EXPECT_EQ(filled.size(), casement::js::NOTIFICATION_TEMPLATE.size() -
                                 casement::js::NOTIFICATION_PLATFORM_PLACEHOLDER.size() + 4);
}

TEST(PageScripts, PageApiIsTheThreeScriptsInOrder) {
    ASSERT_TRUE(ovn::PAGE_API_SCRIPTS);
    ASSERT_EQ(ovn::PAGE_API_SCRIPTS->size(), 3U);
    // The order is core API, then notification, then opener.
    EXPECT_NE((*ovn::PAGE_API_SCRIPTS)[0].find("\"__CASEMENT__\""), std::string_view::npos);
    EXPECT_NE((*ovn::PAGE_API_SCRIPTS)[1].find("\"notification\""), std::string_view::npos);
    EXPECT_NE((*ovn::PAGE_API_SCRIPTS)[2].find("\"opener\""), std::string_view::npos);
    // Borrowed, not copied.
    EXPECT_EQ((*ovn::PAGE_API_SCRIPTS)[0].data(), casement::js::CORE_API.data());
}

} // namespace
