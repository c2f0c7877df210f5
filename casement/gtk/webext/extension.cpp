// The web-process side of the command bridge, loaded by WebKit into every web process.
//
// It does what no page script can be trusted with:
//  - per-page scripts: it runs each page's own scripts (bootstrap, page API, plugin scripts,
//    the window's own) at the start of every document of every frame of that page. The
//    application describes each page by its id (all known pages at process start, later ones
//    by message), so a view that window.open() made runs its own scripts and not its
//    opener's. A page nobody described gets no bridge and no scripts;
//  - page messages with the sender document: it gives the bootstrap of each document a
//    message function bound to that frame and realm, which sends a command to the application
//    with the sending document's address and origin (read in a world of our own) attached
//    here, where the page cannot forge them, and refuses it once that document is no longer
//    shown;
//  - document tokens: it names every document of every frame with a random token, handed to
//    that document's bootstrap alone and attached to its messages, runs the application's
//    callbacks in exactly the document whose token they name while it is still shown, and tells
//    the application when a document goes away (its frame navigates, or goes itself);
//  - the request hook (requests.*): it turns a refused top-level navigation into a load of the
//    refusing address before its request leaves, in pages whose window judges navigation and
//    in pages not described yet (the engine's own pop-up excepted).

#include "casement/core/bridge.hpp"
#include "casement/core/log_text.hpp"
#include "casement/core/random.hpp"
#include "casement/core/utf8.hpp"
#include "casement/gtk/gobject_ptr.hpp"
#include "casement/gtk/webext/requests.hpp"

#include <webkit2/webkit-web-extension.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using casement::gtk::GCharPtr;
using casement::gtk::GErrorPtr;
using casement::gtk::GObjectPtr;
namespace bridge = casement::bridge;

struct PageScripts {
    std::string bootstrap;
    std::vector<std::string> scripts;
    bool judge_navigation = false; // the window has a navigation handler
};

// A document shown now: its frame, and the function its bootstrap gave back to run its
// callbacks (absent when the bootstrap did not set up the bridge).
struct DocumentEntry {
    GWeakRef frame;
    GObjectPtr<JSCValue> run_callback;

    explicit DocumentEntry(WebKitFrame* f) { g_weak_ref_init(&frame, f); }
    ~DocumentEntry() { g_weak_ref_clear(&frame); }
    DocumentEntry(const DocumentEntry&) = delete;
    DocumentEntry& operator=(const DocumentEntry&) = delete;
};

struct Extension {
    std::map<guint64, std::shared_ptr<const PageScripts>> pages;
    // The documents of each page, by token.
    std::map<guint64, std::map<std::string, std::unique_ptr<DocumentEntry>, std::less<>>> documents;
    // Per frame: the token of its current document (a DocumentMark), to tell it from an
    // earlier document that some other frame still holds functions of.
    GQuark document_mark = g_quark_from_static_string("casement-document-mark");
    // A world of our own, where the page cannot reach the objects we read a document's
    // origin through.
    GObjectPtr<WebKitScriptWorld> private_world =
        GObjectPtr<WebKitScriptWorld>::adopt(webkit_script_world_new());
    // How often each kind of failure was written: a page that throws as fast as it can
    // must not fill the log.
    std::map<std::string, casement::log::Repeats, std::less<>> notes;
};

std::shared_ptr<const PageScripts> read_scripts(GVariant* value) {
    if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE("(sasb)"))) {
        return nullptr;
    }
    auto scripts = std::make_shared<PageScripts>();
    const char* bootstrap = nullptr;
    GVariantIter* iter = nullptr;
    gboolean judge = FALSE;
    g_variant_get(value, "(&sasb)", &bootstrap, &iter, &judge);
    scripts->bootstrap = bootstrap;
    scripts->judge_navigation = judge != FALSE;
    const char* text = nullptr;
    while (g_variant_iter_next(iter, "&s", &text)) {
        scripts->scripts.emplace_back(text);
    }
    g_variant_iter_free(iter);
    return scripts;
}

// Writes the failure of a script run for a page, escaped: the text is the page's own
// (an exception it threw), which must not break or forge lines.
void report_exception(Extension& extension, JSCContext* context, const char* what) {
    JSCException* exception = jsc_context_get_exception(context);
    if (exception == nullptr) {
        return;
    }
    const auto say = extension.notes[what].next();
    if (say == casement::log::Repeats::Say::Note) {
        GCharPtr report{jsc_exception_report(exception)};
        const std::string line = std::string("casement: ") + what +
                                 " failed: " + casement::log::escape(report ? report.get() : "") +
                                 "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    } else if (say == casement::log::Repeats::Say::Summary) {
        std::fprintf(stderr, "casement: more failures of %s are not shown by this process\n", what);
    }
    std::fflush(stderr);
    jsc_context_clear_exception(context);
}

// --- Documents and their tokens --------------------------------------------------------------

// A token no other document can guess: bridge::DOCUMENT_TOKEN_SIZE hex digits of getrandom(2).
std::optional<std::string> make_document_token() {
    std::array<std::uint8_t, bridge::DOCUMENT_TOKEN_SIZE / 2> bytes{};
    if (!casement::fill_random(bytes)) {
        return std::nullopt;
    }
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string token;
    token.reserve(bridge::DOCUMENT_TOKEN_SIZE);
    for (const std::uint8_t b : bytes) {
        token.push_back(DIGITS[b >> 4]);
        token.push_back(DIGITS[b & 0xF]);
    }
    return token;
}

// Set on a frame for its current document. It goes when the next document replaces it or the
// frame itself goes; either way that document is gone and the application is told.
struct DocumentMark {
    Extension* extension;
    guint64 page_id;
    GWeakRef page;
    std::string token;

    DocumentMark(Extension* ext, WebKitWebPage* p, std::string t)
        : extension(ext), page_id(webkit_web_page_get_id(p)), token(std::move(t)) {
        g_weak_ref_init(&page, p);
    }
    ~DocumentMark() { g_weak_ref_clear(&page); }
    DocumentMark(const DocumentMark&) = delete;
    DocumentMark& operator=(const DocumentMark&) = delete;
};

void document_gone(gpointer data) {
    std::unique_ptr<DocumentMark> mark(static_cast<DocumentMark*>(data));
    auto& documents = mark->extension->documents;
    if (const auto found = documents.find(mark->page_id); found != documents.end()) {
        found->second.erase(mark->token);
    }
    auto page =
        GObjectPtr<WebKitWebPage>::adopt(static_cast<WebKitWebPage*>(g_weak_ref_get(&mark->page)));
    if (page) {
        const std::string name(bridge::MESSAGE_DOCUMENT_GONE);
        webkit_web_page_send_message_to_view(
            page.get(),
            webkit_user_message_new(name.c_str(), g_variant_new("(s)", mark->token.c_str())),
            nullptr, nullptr, nullptr);
    }
}

const DocumentMark* mark_of(const Extension& extension, WebKitFrame* frame) {
    return static_cast<const DocumentMark*>(
        g_object_get_qdata(G_OBJECT(frame), extension.document_mark));
}

// Runs callback `id` of the document with `token` in `page`. False when no such document is
// shown (any more) or it has no bridge, so the application can let go of what it kept for it.
bool run_document_callback(Extension& extension, WebKitWebPage* page, const char* token, guint64 id,
                           const char* payload) {
    const auto documents = extension.documents.find(webkit_web_page_get_id(page));
    if (documents == extension.documents.end()) {
        return false;
    }
    const auto found = documents->second.find(std::string_view(token));
    if (found == documents->second.end() || !found->second->run_callback) {
        return false;
    }
    auto frame = GObjectPtr<WebKitFrame>::adopt(
        static_cast<WebKitFrame*>(g_weak_ref_get(&found->second->frame)));
    const DocumentMark* mark = frame ? mark_of(extension, frame.get()) : nullptr;
    if (mark == nullptr || mark->token != token) {
        return false;
    }
    // Held here: the callback may navigate its own frame, which drops the entry.
    const auto run = GObjectPtr<JSCValue>::retain(found->second->run_callback.get());
    JSCContext* context = jsc_value_get_context(run.get());
    // A document that may not run scripts replaces the frame's realm without a new mark;
    // the callback's document is not shown then.
    auto shown = GObjectPtr<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(
        frame.get(), webkit_script_world_get_default()));
    if (shown.get() != context) {
        return false;
    }
    auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_from_json(context, payload));
    if (!value) {
        report_exception(extension, context, "a callback's payload");
        return true;
    }
    auto result = GObjectPtr<JSCValue>::adopt(
        jsc_value_function_call(run.get(), G_TYPE_DOUBLE, static_cast<double>(id), JSC_TYPE_VALUE,
                                value.get(), G_TYPE_NONE));
    report_exception(extension, context, "a page callback");
    return true;
}

// --- The frame's message function ------------------------------------------------------------

struct Binding {
    Extension* extension;
    GWeakRef frame;
    GWeakRef page;
    // The JavaScript context of the document the function was made for. Weak: the function
    // lives in it, and a strong hold would keep the whole realm alive for good. The document's
    // entry holds it while the document is shown.
    GWeakRef context;
    std::string token; // of the document the function was made for

    Binding(Extension* ext, WebKitFrame* f, WebKitWebPage* p, JSCContext* c, std::string t)
        : extension(ext), token(std::move(t)) {
        g_weak_ref_init(&frame, f);
        g_weak_ref_init(&page, p);
        g_weak_ref_init(&context, c);
    }
    ~Binding() {
        g_weak_ref_clear(&frame);
        g_weak_ref_clear(&page);
        g_weak_ref_clear(&context);
    }
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;
};

void call_reply(Extension& extension, JSCValue* reply, bool ok, const char* text) {
    auto result = GObjectPtr<JSCValue>::adopt(jsc_value_function_call(
        reply, G_TYPE_BOOLEAN, ok ? TRUE : FALSE, G_TYPE_STRING, text, G_TYPE_NONE));
    report_exception(extension, jsc_value_get_context(reply), "a command's answer");
}

// A command sent to the application, waiting for its answer.
struct PendingAnswer {
    Extension* extension;
    GObjectPtr<JSCValue> reply;
};

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<PendingAnswer> pending(static_cast<PendingAnswer*>(data));
    JSCValue* reply = pending->reply.get();
    GError* raw = nullptr;
    auto answer = GObjectPtr<WebKitUserMessage>::adopt(
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &raw));
    GErrorPtr error{raw};
    if (!answer) {
        return; // not answered (a wrong bridge key, or the view went away): the promise waits
    }
    GVariant* parameters = webkit_user_message_get_parameters(answer.get());
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(bs)"))) {
        return;
    }
    gboolean ok = FALSE;
    const char* text = nullptr;
    g_variant_get(parameters, "(b&s)", &ok, &text);
    call_reply(*pending->extension, reply, ok, text);
}

// The origin of the frame's current document ("null" when opaque or unreadable), read in our
// own world: the page's scripts can replace nothing there.
std::string document_origin(Extension& extension, WebKitFrame* frame) {
    auto context = GObjectPtr<JSCContext>::adopt(
        webkit_frame_get_js_context_for_script_world(frame, extension.private_world.get()));
    if (!context) {
        return "null";
    }
    static constexpr char READ[] = "self.origin";
    auto value = GObjectPtr<JSCValue>::adopt(jsc_context_evaluate_with_source_uri(
        context.get(), READ, sizeof READ - 1, "casement://bridge/origin.js", 1));
    report_exception(extension, context.get(), "reading a document's origin");
    if (!value || !jsc_value_is_string(value.get())) {
        return "null";
    }
    GCharPtr text{jsc_value_to_string(value.get())};
    return text && casement::is_valid_utf8(text.get()) ? std::string(text.get()) : "null";
}

// post(key, command, argumentsJson, reply(ok, text)) from the bootstrap.
void on_post(const char* key, const char* command, const char* arguments, JSCValue* reply,
             gpointer data) {
    auto& binding = *static_cast<Binding*>(data);
    if (reply == nullptr || !jsc_value_is_function(reply)) {
        return;
    }
    auto frame =
        GObjectPtr<WebKitFrame>::adopt(static_cast<WebKitFrame*>(g_weak_ref_get(&binding.frame)));
    auto page = GObjectPtr<WebKitWebPage>::adopt(
        static_cast<WebKitWebPage*>(g_weak_ref_get(&binding.page)));
    if (!frame || !page) {
        return; // the frame is gone, and with it the document that asked
    }
    // A function of an earlier document of this frame (kept alive by another frame) must not
    // speak with the address of the document shown now. The mark alone does not tell: a
    // document that may not run scripts replaces the realm without a new mark, so the frame's
    // realm must still be the one the function was made in.
    const DocumentMark* mark = mark_of(*binding.extension, frame.get());
    auto made_in =
        GObjectPtr<JSCContext>::adopt(static_cast<JSCContext*>(g_weak_ref_get(&binding.context)));
    auto shown = GObjectPtr<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(
        frame.get(), webkit_script_world_get_default()));
    if (mark == nullptr || mark->token != binding.token || !made_in ||
        made_in.get() != shown.get()) {
        call_reply(*binding.extension, reply, false,
                   "the document that sent the command is no longer shown");
        return;
    }
    const char* uri = webkit_frame_get_uri(frame.get());
    const std::string origin = document_origin(*binding.extension, frame.get());
    key = key != nullptr ? key : "";
    command = command != nullptr ? command : "";
    arguments = arguments != nullptr ? arguments : "";
    if (std::char_traits<char>::length(arguments) > bridge::MAX_ARGUMENTS_BYTES) {
        call_reply(*binding.extension, reply, false, "command arguments are larger than 16 MiB");
        return;
    }
    // GVariant strings must be UTF-8; a page can hand over anything.
    for (const char* text : {key, command, arguments}) {
        if (!casement::is_valid_utf8(text)) {
            call_reply(*binding.extension, reply, false, "command message is not valid UTF-8 text");
            return;
        }
    }
    const std::string name(bridge::MESSAGE_INVOKE);
    WebKitUserMessage* message = webkit_user_message_new(
        name.c_str(), g_variant_new("(ssssss)", uri != nullptr ? uri : "", origin.c_str(),
                                    binding.token.c_str(), key, command, arguments));
    webkit_web_page_send_message_to_view(
        page.get(), message, nullptr, on_answer,
        new PendingAnswer{binding.extension, GObjectPtr<JSCValue>::retain(reply)});
}

// --- Documents -------------------------------------------------------------------------------

void evaluate(Extension& extension, JSCContext* context, const std::string& text,
              const char* source) {
    auto value = GObjectPtr<JSCValue>::adopt(jsc_context_evaluate_with_source_uri(
        context, text.c_str(), static_cast<gssize>(text.size()), source, 1));
    report_exception(extension, context, source);
}

// Whether the frame's current document (the one its mark names) has the JavaScript context
// `context`: the entry holds that context through its callback function, so an equal
// pointer is that very context and not a later one at the same address.
bool same_realm(const Extension& extension, WebKitFrame* frame, JSCContext* context) {
    const DocumentMark* mark = mark_of(extension, frame);
    if (mark == nullptr) {
        return false;
    }
    const auto documents = extension.documents.find(mark->page_id);
    if (documents == extension.documents.end()) {
        return false;
    }
    const auto entry = documents->second.find(mark->token);
    return entry != documents->second.end() && entry->second->run_callback &&
           jsc_value_get_context(entry->second->run_callback.get()) == context;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer data) {
    auto& extension = *static_cast<Extension*>(data);
    const auto found = extension.pages.find(webkit_web_page_get_id(page));
    if (found == extension.pages.end()) {
        g_object_set_qdata(G_OBJECT(frame), extension.document_mark, nullptr);
        return; // a page the application did not describe gets no bridge and no scripts
    }
    const std::shared_ptr<const PageScripts> scripts = found->second;
    auto context =
        GObjectPtr<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
    if (same_realm(extension, frame, context.get())) {
        // A frame's initial empty document hands its window, with everything in it, to the
        // same-origin document that replaces it: still one realm, with one bridge, one set of
        // callbacks and the page scripts' globals (all kept on the window), so it keeps its
        // token and nothing runs again: the frozen, non-configurable globals would only throw.
        return;
    }
    // The frame's earlier document is gone, whatever this one gets.
    g_object_set_qdata(G_OBJECT(frame), extension.document_mark, nullptr);
    auto made = make_document_token();
    if (!made) {
        std::fprintf(stderr, "casement: no random bytes for a document token: %s\n",
                     std::strerror(errno));
        return; // no token, no bridge: nothing could tell this document from another
    }
    const std::string token = std::move(*made);
    extension.documents[webkit_web_page_get_id(page)][token] =
        std::make_unique<DocumentEntry>(frame);
    g_object_set_qdata_full(G_OBJECT(frame), extension.document_mark,
                            new DocumentMark(&extension, page, token), document_gone);
    auto* binding = new Binding(&extension, frame, page, context.get(), token);
    auto post = GObjectPtr<JSCValue>::adopt(jsc_value_new_function(
        context.get(), nullptr, G_CALLBACK(on_post), binding,
        [](gpointer b) { delete static_cast<Binding*>(b); }, G_TYPE_NONE, 4, G_TYPE_STRING,
        G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE));

    auto bootstrap = GObjectPtr<JSCValue>::adopt(jsc_context_evaluate_with_source_uri(
        context.get(), scripts->bootstrap.c_str(), static_cast<gssize>(scripts->bootstrap.size()),
        "casement://bridge/bootstrap.js", 1));
    report_exception(extension, context.get(), "the bridge bootstrap");
    if (bootstrap && jsc_value_is_function(bootstrap.get())) {
        auto run = GObjectPtr<JSCValue>::adopt(
            jsc_value_function_call(bootstrap.get(), JSC_TYPE_VALUE, post.get(), G_TYPE_STRING,
                                    token.c_str(), G_TYPE_NONE));
        report_exception(extension, context.get(), "the bridge bootstrap");
        // Looked up again: nothing the bootstrap did may have left the entry in place.
        auto& documents = extension.documents[webkit_web_page_get_id(page)];
        const auto entry = documents.find(token);
        if (run && jsc_value_is_function(run.get()) && entry != documents.end()) {
            entry->second->run_callback = std::move(run);
        }
    }
    for (const auto& text : scripts->scripts) {
        evaluate(extension, context.get(), text, "casement://bridge/page-script.js");
    }
}

// --- Pages -----------------------------------------------------------------------------------

struct PageEntry {
    Extension* extension;
    guint64 id;
};

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer data) {
    auto& extension = *static_cast<Extension*>(data);
    const char* name = webkit_user_message_get_name(message);
    if (bridge::MESSAGE_CALLBACK == name) {
        GVariant* parameters = webkit_user_message_get_parameters(message);
        bool delivered = false;
        if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sts)"))) {
            const char* token = nullptr;
            guint64 id = 0;
            const char* payload = nullptr;
            g_variant_get(parameters, "(&st&s)", &token, &id, &payload);
            delivered = run_document_callback(extension, page, token, id, payload);
        }
        webkit_user_message_send_reply(
            message, webkit_user_message_new(name, g_variant_new("(b)", delivered)));
        return TRUE;
    }
    if (bridge::MESSAGE_SCRIPTS != name) {
        return FALSE;
    }
    if (auto scripts = read_scripts(webkit_user_message_get_parameters(message))) {
        extension.pages[webkit_web_page_get_id(page)] = std::move(scripts);
    }
    return TRUE;
}

std::optional<bool> judges_navigation(WebKitWebPage* page, gpointer data) {
    const auto& pages = static_cast<const Extension*>(data)->pages;
    const auto found = pages.find(webkit_web_page_get_id(page));
    return found != pages.end() ? std::optional<bool>(found->second->judge_navigation)
                                : std::nullopt;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer data) {
    auto* extension = static_cast<Extension*>(data);
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), extension);
    casement::webext::watch_requests(page, judges_navigation, extension);
    // The page's scripts go with the page.
    g_object_weak_ref(
        G_OBJECT(page),
        [](gpointer entry_data, GObject*) {
            std::unique_ptr<PageEntry> entry(static_cast<PageEntry*>(entry_data));
            entry->extension->pages.erase(entry->id);
            entry->extension->documents.erase(entry->id);
        },
        new PageEntry{extension, webkit_web_page_get_id(page)});
}

} // namespace

extern "C" G_MODULE_EXPORT void
webkit_web_extension_initialize_with_user_data(WebKitWebExtension* web_extension,
                                               const GVariant* user_data) {
    auto* extension = new Extension;
    // The state lives as long as the extension object, which lives as long as the process.
    g_object_set_data_full(G_OBJECT(web_extension), "casement-bridge", extension,
                           [](gpointer data) { delete static_cast<Extension*>(data); });

    auto* pages = const_cast<GVariant*>(user_data);
    if (pages != nullptr && g_variant_is_of_type(pages, G_VARIANT_TYPE("a{t(sasb)}"))) {
        GVariantIter iter;
        g_variant_iter_init(&iter, pages);
        guint64 id = 0;
        GVariant* scripts = nullptr;
        while (g_variant_iter_next(&iter, "{t@(sasb)}", &id, &scripts)) {
            if (auto read = read_scripts(scripts)) {
                extension->pages[id] = std::move(read);
            }
            g_variant_unref(scripts);
        }
    }
    g_signal_connect(web_extension, "page-created", G_CALLBACK(on_page_created), extension);
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_window_object_cleared), extension);
}
