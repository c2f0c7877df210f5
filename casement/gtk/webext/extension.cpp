// The web-process side of the command bridge, loaded by WebKit into every web process.
//
// It does two things no page script can be trusted with:
//  - it runs each page's own scripts (bootstrap, page API, plugin scripts, the window's own)
//    at the start of every document of every frame of that page. The application tells it
//    which scripts belong to which page id (at process start and by message), so a view that
//    window.open() made runs its own scripts and not its opener's;
//  - it gives the bootstrap of each frame a message function bound to that frame, which sends
//    a command to the application with the sending document's address attached here, where
//    the page cannot forge it.

#include "casement/core/bridge.hpp"
#include "casement/gtk/gobject_ptr.hpp"

#include <webkit2/webkit-web-extension.h>

#include <cstdio>
#include <map>
#include <memory>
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
};

struct Extension {
    std::map<guint64, std::shared_ptr<const PageScripts>> pages;
    // Per frame: how many documents it has had, to tell a frame's current document from an
    // earlier one that some other frame still holds functions of.
    GQuark document_generation = g_quark_from_static_string("casement-document-generation");
};

std::shared_ptr<const PageScripts> read_scripts(GVariant* value) {
    if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE("(sas)"))) {
        return nullptr;
    }
    auto scripts = std::make_shared<PageScripts>();
    const char* bootstrap = nullptr;
    GVariantIter* iter = nullptr;
    g_variant_get(value, "(&sas)", &bootstrap, &iter);
    scripts->bootstrap = bootstrap;
    const char* text = nullptr;
    while (g_variant_iter_next(iter, "&s", &text)) {
        scripts->scripts.emplace_back(text);
    }
    g_variant_iter_free(iter);
    return scripts;
}

// scheme://host:port of an address, or the whole address when it has no host.
std::string origin_of(const char* uri) {
    if (uri == nullptr) {
        return {};
    }
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (parsed == nullptr) {
        return uri;
    }
    std::string origin;
    const char* host = g_uri_get_host(parsed);
    if (host == nullptr) {
        origin = uri;
    } else {
        origin = std::string(g_uri_get_scheme(parsed)) + "://" + host + ":" +
                 std::to_string(g_uri_get_port(parsed));
    }
    g_uri_unref(parsed);
    return origin;
}

void report_exception(JSCContext* context, const char* what) {
    if (JSCException* exception = jsc_context_get_exception(context)) {
        GCharPtr report{jsc_exception_report(exception)};
        std::fprintf(stderr, "casement: %s failed: %s\n", what, report ? report.get() : "");
        jsc_context_clear_exception(context);
    }
}

// --- The frame's message function ------------------------------------------------------------

struct Binding {
    Extension* extension;
    GWeakRef frame;
    GWeakRef page;
    guint generation;
    std::string origin; // of the document the function was made for

    Binding(Extension* ext, WebKitFrame* f, WebKitWebPage* p, guint gen, std::string o)
        : extension(ext), generation(gen), origin(std::move(o)) {
        g_weak_ref_init(&frame, f);
        g_weak_ref_init(&page, p);
    }
    ~Binding() {
        g_weak_ref_clear(&frame);
        g_weak_ref_clear(&page);
    }
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;
};

void call_reply(JSCValue* reply, bool ok, const char* text) {
    auto result = GObjectPtr<JSCValue>::adopt(jsc_value_function_call(
        reply, G_TYPE_BOOLEAN, ok ? TRUE : FALSE, G_TYPE_STRING, text, G_TYPE_NONE));
    report_exception(jsc_value_get_context(reply), "a command's answer");
}

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
    auto reply = GObjectPtr<JSCValue>::adopt(static_cast<JSCValue*>(data));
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
    call_reply(reply.get(), ok, text);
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
    // speak with the address of the document shown now.
    const guint current = GPOINTER_TO_UINT(
        g_object_get_qdata(G_OBJECT(frame.get()), binding.extension->document_generation));
    const char* uri = webkit_frame_get_uri(frame.get());
    if (current != binding.generation || origin_of(uri) != binding.origin) {
        call_reply(reply, false, "the document that sent the command is no longer shown");
        return;
    }
    key = key != nullptr ? key : "";
    command = command != nullptr ? command : "";
    arguments = arguments != nullptr ? arguments : "";
    if (std::char_traits<char>::length(arguments) > bridge::MAX_ARGUMENTS_BYTES) {
        call_reply(reply, false, "command arguments are larger than 16 MiB");
        return;
    }
    // GVariant strings must be UTF-8; a page can hand over anything.
    for (const char* text : {key, command, arguments}) {
        if (!g_utf8_validate(text, -1, nullptr)) {
            call_reply(reply, false, "command message is not valid UTF-8 text");
            return;
        }
    }
    const std::string name(bridge::MESSAGE_INVOKE);
    WebKitUserMessage* message = webkit_user_message_new(
        name.c_str(), g_variant_new("(ssss)", uri != nullptr ? uri : "", key, command, arguments));
    webkit_web_page_send_message_to_view(page.get(), message, nullptr, on_answer,
                                         g_object_ref(reply));
}

// --- Documents -------------------------------------------------------------------------------

void evaluate(JSCContext* context, const std::string& text, const char* source) {
    auto value = GObjectPtr<JSCValue>::adopt(jsc_context_evaluate_with_source_uri(
        context, text.c_str(), static_cast<gssize>(text.size()), source, 1));
    report_exception(context, source);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer data) {
    auto& extension = *static_cast<Extension*>(data);
    const guint generation =
        GPOINTER_TO_UINT(g_object_get_qdata(G_OBJECT(frame), extension.document_generation)) + 1;
    g_object_set_qdata(G_OBJECT(frame), extension.document_generation,
                       GUINT_TO_POINTER(generation));

    const auto found = extension.pages.find(webkit_web_page_get_id(page));
    if (found == extension.pages.end()) {
        return; // a page the application did not describe gets no bridge and no scripts
    }
    const std::shared_ptr<const PageScripts> scripts = found->second;
    auto context =
        GObjectPtr<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));

    auto* binding =
        new Binding(&extension, frame, page, generation, origin_of(webkit_frame_get_uri(frame)));
    auto post = GObjectPtr<JSCValue>::adopt(jsc_value_new_function(
        context.get(), nullptr, G_CALLBACK(on_post), binding,
        [](gpointer b) { delete static_cast<Binding*>(b); }, G_TYPE_NONE, 4, G_TYPE_STRING,
        G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE));

    auto bootstrap = GObjectPtr<JSCValue>::adopt(jsc_context_evaluate_with_source_uri(
        context.get(), scripts->bootstrap.c_str(), static_cast<gssize>(scripts->bootstrap.size()),
        "casement://bridge/bootstrap.js", 1));
    report_exception(context.get(), "the bridge bootstrap");
    if (bootstrap && jsc_value_is_function(bootstrap.get())) {
        auto done = GObjectPtr<JSCValue>::adopt(
            jsc_value_function_call(bootstrap.get(), JSC_TYPE_VALUE, post.get(), G_TYPE_NONE));
        report_exception(context.get(), "the bridge bootstrap");
    }
    for (const auto& text : scripts->scripts) {
        evaluate(context.get(), text, "casement://bridge/page-script.js");
    }
}

// --- Pages -----------------------------------------------------------------------------------

struct PageEntry {
    Extension* extension;
    guint64 id;
};

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer data) {
    auto& extension = *static_cast<Extension*>(data);
    if (bridge::MESSAGE_SCRIPTS != webkit_user_message_get_name(message)) {
        return FALSE;
    }
    if (auto scripts = read_scripts(webkit_user_message_get_parameters(message))) {
        extension.pages[webkit_web_page_get_id(page)] = std::move(scripts);
    }
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer data) {
    auto* extension = static_cast<Extension*>(data);
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), extension);
    // The page's scripts go with the page.
    g_object_weak_ref(
        G_OBJECT(page),
        [](gpointer entry_data, GObject*) {
            std::unique_ptr<PageEntry> entry(static_cast<PageEntry*>(entry_data));
            entry->extension->pages.erase(entry->id);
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
    if (pages != nullptr && g_variant_is_of_type(pages, G_VARIANT_TYPE("a{t(sas)}"))) {
        GVariantIter iter;
        g_variant_iter_init(&iter, pages);
        guint64 id = 0;
        GVariant* scripts = nullptr;
        while (g_variant_iter_next(&iter, "{t@(sas)}", &id, &scripts)) {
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
