#pragma once
// The command bridge's protocol, apart from any engine: the per-run key, the bootstrap
// script, and the reading of commands from the private endpoint and from page messages.
// What a command carries besides its arguments is checked here before the judge sees it; its
// arguments only once it is granted (bridge_pipeline.hpp).

#include "casement/core/result.hpp"
#include "casement/core/url.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace casement::bridge {

// Pages reach the endpoint with fetch POST "casement-ipc://localhost/<encoded command key>".
inline constexpr std::string_view IPC_SCHEME = "casement-ipc";
inline constexpr std::string_view IPC_HOST = "localhost";
// The request header that carries the per-run key back.
inline constexpr std::string_view KEY_HEADER = "Casement-Bridge-Key";
// The request header that carries the sending document's token: made by the web-process
// extension for that one document and held in its bootstrap closure, so no other document
// can speak for it.
inline constexpr std::string_view DOCUMENT_HEADER = "Casement-Document";
// Upper bound of a command's arguments; a larger body is refused whatever it claims.
inline constexpr std::size_t MAX_ARGUMENTS_BYTES = std::size_t{16} << 20;
// Arrays and objects nested deeper than this are refused, so nothing downstream recurses
// without bound.
inline constexpr std::size_t MAX_ARGUMENTS_DEPTH = 512;
inline constexpr std::string_view OS_NAME = "linux";
inline constexpr std::size_t KEY_BYTES = 16; // 20 characters of Z85
// A document token: 16 random bytes from getrandom(2), as 32 lowercase hex digits.
inline constexpr std::size_t DOCUMENT_TOKEN_SIZE = 32;

// Names of the page messages between the web-process extension and the application.
// To the application: (document address, document token, key, command, arguments) -> (bs).
inline constexpr std::string_view MESSAGE_INVOKE = "casement:invoke";
// To the extension: a page's bootstrap, its scripts, and whether its top-level navigations are
// judged in the web process: (sasb).
inline constexpr std::string_view MESSAGE_SCRIPTS = "casement:scripts";
// To the extension: run callback `id` of the document with this token, if it is still
// shown, with the JSON payload: (document token, id, payload) -> (b delivered).
inline constexpr std::string_view MESSAGE_CALLBACK = "casement:callback";
// To the application: a document is gone (its frame navigated or went away): (s token).
inline constexpr std::string_view MESSAGE_DOCUMENT_GONE = "casement:document-gone";

// 16 bytes from getrandom(2), as Z85. Memory only: never logged, stored or shown.
Result<std::string> make_bridge_key();
// Compares without an early exit, so timing tells nothing of how much of a key was right.
bool key_matches(std::string_view run_key, std::string_view given);
// Whether a text has the form of a document token.
bool is_document_token(std::string_view token);

// "/plugin%3Awindow%7Cclose" -> "plugin:window|close". The key must be non-empty UTF-8
// without NUL once decoded.
Result<std::string> decode_command_path(std::string_view path);
// Arguments are one JSON text in UTF-8, at most MAX_ARGUMENTS_BYTES and MAX_ARGUMENTS_DEPTH.
// An empty body stands for "{}". Returns the text to hand to the command: the body itself, or
// "{}" (static text).
Result<std::string_view> check_arguments(std::string_view body);
// The error text of arguments past MAX_ARGUMENTS_BYTES.
std::string arguments_too_large();
// The same, as a copy.
Result<std::string> read_arguments(std::string_view body);

// Outcomes of reading a command's envelope.
struct Preflight {};  // a CORS preflight: answered with the CORS headers only
struct Unanswered {}; // a wrong bridge key: no answer at all
struct Rejected {     // a malformed request: this text, before any judging
    int status;
    std::string message;
};
struct Admitted {
    std::string command_key;
    std::string document; // the sending document's token
    // An endpoint request's Origin header read as an address (read_origin_header); none for
    // a page message, which is judged by its document's address.
    std::optional<url::Url> origin = std::nullopt;
};
using Envelope = std::variant<Preflight, Unanswered, Rejected, Admitted>;

struct EndpointHead {
    std::string_view method;
    std::string_view uri;
    std::optional<std::string_view> key_header;
    std::optional<std::string_view> origin_header;
    std::optional<std::string_view> document_header = std::nullopt;
};
// Method, address, bridge key, Origin and document token of an endpoint request, in that
// order; the body is read (bounded) only once the command is granted. Whether the token
// names a document of the requesting view is the backend's to tell.
Envelope read_endpoint_head(const EndpointHead& head, std::string_view run_key);

struct MessageEnvelope {
    std::string_view key;
    std::string_view command_key;
    std::string_view document = {}; // attached by the extension, never by the page
};
// The bridge key, command key and document token of a page message (no Preflight outcome).
Envelope read_message_envelope(const MessageEnvelope& message, std::string_view run_key);

// What the bootstrap script of one web view is filled with.
struct BootstrapConfig {
    std::string_view key;
    std::string_view window_label;
    std::string_view webview_label;
};
// The bootstrap: a function expression that the web-process extension calls with the
// frame's message function (or nothing) before any other script of the document.
std::string bootstrap_script(const BootstrapConfig& config);

} // namespace casement::bridge
