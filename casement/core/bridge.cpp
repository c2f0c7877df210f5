/*
 * Implements the bridge protocol's checks with no engine involved. The per-run key is made from
 * random bytes as Z85 text. Endpoint requests are read in a fixed order: method, address, command
 * path, key, Origin, then document token. A wrong key yields Unanswered, while other defects yield
 * a Rejected status and text. Page messages are read the same way, but the key comes first.
 * Arguments are checked for size, UTF-8 and JSON with a depth limit by a SAX pass that builds no
 * value. The bootstrap script is the embedded template with a JSON config spliced in at a marker.
 */
#include "casement/core/bridge.hpp"

#include "casement/core/acl.hpp"
#include "casement/core/random.hpp"
#include "casement/core/utf8.hpp"
#include "casement/core/z85.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace casement::bridge {
namespace {

// The bootstrap's text, embedded at build time from casement/js/bootstrap.js.
constexpr std::string_view BOOTSTRAP_TEMPLATE =
#include "casement/bootstrap_js.inc"
    ;
// bootstrap_script replaces the first occurrence of this marker with the config object; a template
// without it is returned unchanged.
constexpr std::string_view BOOTSTRAP_PLACEHOLDER = "__CASEMENT_BOOTSTRAP_CONFIG__";

// Counts nesting while nlohmann's parser reads, building nothing.
class DepthCheck : public nlohmann::json_sax<nlohmann::json> {
public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return leave(); }
    // Returning false ends sax_parse with failure, and check_arguments then reports this text with
    // the byte position.
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& e) override {
        error = "command arguments are not valid JSON (at byte " + std::to_string(position) +
                "): " + e.what();
        return false;
    }

    std::string error;

private:
    // depth_ counts open arrays and objects. With the limit of 512, the 513th nested "[" raises
    // depth_ to 513 and stops the parse before anything deeper is read.
    bool enter() {
        if (++depth_ > MAX_ARGUMENTS_DEPTH) {
            error = "command arguments are nested deeper than " +
                    std::to_string(MAX_ARGUMENTS_DEPTH) + " levels";
            return false;
        }
        return true;
    }
    bool leave() {
        --depth_;
        return true;
    }
    std::size_t depth_ = 0;
};

// A present but empty header counts as absent, so an empty key header is "carries no bridge key".
bool is_header_missing(const std::optional<std::string_view>& header) {
    return !header || header->empty();
}

} // namespace

Result<std::string> make_bridge_key() {
    // Only the Z85 text outlives this function; the raw bytes are zeroed once encoded.
    std::array<std::uint8_t, KEY_BYTES> bytes{};
    if (!fill_random(bytes)) {
        return Error{std::string("no random bytes for the bridge key: ") + std::strerror(errno)};
    }
    auto key = z85_encode(bytes);
    bytes.fill(0);
    return key;
}

bool key_matches(std::string_view run_key, std::string_view given) {
    // Only a length difference ends early. An empty run key matches nothing, even an empty given
    // key.
    if (run_key.size() != given.size() || run_key.empty()) {
        return false;
    }
    // Every byte's difference is ORed in, so the loop always runs the whole length, wherever the
    // first mismatch is.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < run_key.size(); ++i) {
        difference |= static_cast<unsigned char>(run_key[i] ^ given[i]);
    }
    return difference == 0;
}

bool is_document_token(std::string_view token) {
    // Uppercase hex digits are refused, so only one spelling of a token is accepted.
    return token.size() == DOCUMENT_TOKEN_SIZE &&
           std::all_of(token.begin(), token.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Result<std::string> decode_command_path(std::string_view path) {
    if (!path.starts_with('/')) {
        return Error{"command request has no command in its address"};
    }
    path.remove_prefix(1);
    auto decoded = url::percent_decode_strict(path);
    if (!decoded) {
        return Error{"command request has a malformed escape in its command"};
    }
    std::string key = std::move(decoded).value();
    if (key.empty()) {
        return Error{"command request names no command"};
    }
    // NUL and invalid UTF-8 are checked after decoding, since escapes such as "%00" or "%FF" only
    // produce those bytes once decoded.
    if (key.find('\0') != std::string::npos || !is_valid_utf8(key)) {
        return Error{"command name is not valid UTF-8 text"};
    }
    return key;
}

std::string arguments_too_large() {
    // The shift turns bytes into MiB: 16 << 20 becomes "16 MiB".
    return "command arguments are larger than " + std::to_string(MAX_ARGUMENTS_BYTES >> 20) +
           " MiB";
}

Result<std::string_view> check_arguments(std::string_view body) {
    // Size is checked first, so an oversized body is never scanned.
    if (body.size() > MAX_ARGUMENTS_BYTES) {
        return Error{arguments_too_large()};
    }
    // A body that is empty or only whitespace, such as "\r\n", stands for "{}". The returned view
    // then points to a literal, not into the body.
    if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        return std::string_view("{}");
    }
    if (!is_valid_utf8(body)) {
        return Error{"command arguments are not valid UTF-8"};
    }
    DepthCheck check;
    const bool parsed =
        nlohmann::json::sax_parse(body, &check, nlohmann::json::input_format_t::json,
                                  /*strict=*/true);
    if (!parsed) {
        return Error{check.error.empty() ? "command arguments are not valid JSON" : check.error};
    }
    return body;
}

// The copy lets the caller release the body afterwards.
Result<std::string> read_arguments(std::string_view body) {
    auto checked = check_arguments(body);
    if (!checked) {
        return checked.error();
    }
    return std::string(*checked);
}

Envelope read_endpoint_head(const EndpointHead& head, std::string_view run_key) {
    // OPTIONS is recognised before the address or key is read, so a preflight needs neither.
    if (head.method == "OPTIONS") {
        return Preflight{};
    }
    if (head.method != "POST") {
        return Rejected{405, "command requests are sent with POST"};
    }
    const auto address = url::parse(head.uri);
    if (!address || address->scheme() != IPC_SCHEME ||
        address->host() != std::optional<std::string>(IPC_HOST)) {
        return Rejected{400, "command request has an unreadable address"};
    }
    // The command path is checked before the key, so a malformed command gets 400 even under a
    // wrong key. A missing key is also 400, but a wrong key gets no answer.
    auto key = decode_command_path(address->path());
    if (!key) {
        return Rejected{400, key.error().message};
    }
    if (is_header_missing(head.key_header)) {
        return Rejected{400, "command request carries no bridge key"};
    }
    if (!key_matches(run_key, *head.key_header)) {
        return Unanswered{};
    }
    auto origin = read_origin_header(head.origin_header);
    if (!origin) {
        return Rejected{400, origin.error().message};
    }
    // The token is read last, after the Origin, and only its form is checked here.
    if (is_header_missing(head.document_header) || !is_document_token(*head.document_header)) {
        return Rejected{400, "command request does not say which document sent it"};
    }
    return Admitted{std::move(key).value(), std::string(*head.document_header),
                    std::move(origin).value()};
}

Envelope read_message_envelope(const MessageEnvelope& message, std::string_view run_key) {
    // Unlike the endpoint, the key comes first, so a wrong key silences every other defect of a
    // message.
    if (message.key.empty()) {
        return Rejected{400, "command message carries no bridge key"};
    }
    if (!key_matches(run_key, message.key)) {
        return Unanswered{};
    }
    if (message.command_key.empty()) {
        return Rejected{400, "command message names no command"};
    }
    if (message.command_key.find('\0') != std::string_view::npos ||
        !is_valid_utf8(message.command_key)) {
        return Rejected{400, "command name is not valid UTF-8 text"};
    }
    if (!is_document_token(message.document)) {
        return Rejected{400, "command message does not say which document sent it"};
    }
    // No origin is set, so the caller judges the message by its document's address.
    return Admitted{std::string(message.command_key), std::string(message.document)};
}

std::string bootstrap_script(const BootstrapConfig& config) {
    // Labels pass through JSON encoding with ensure_ascii, so any label text becomes an escaped
    // string literal.
    const nlohmann::json values = {
        {"key", config.key},
        {"os", OS_NAME},
        {"endpoint", std::string(IPC_SCHEME) + "://" + std::string(IPC_HOST) + "/"},
        {"keyHeader", KEY_HEADER},
        {"documentHeader", DOCUMENT_HEADER},
        {"channelFetch", CHANNEL_FETCH_COMMAND},
        {"windowLabel", config.window_label},
        {"webviewLabel", config.webview_label},
    };
    // ASCII only: labels cannot end the literal or smuggle line terminators into the script.
    const std::string text =
        values.dump(-1, ' ', /*ensure_ascii=*/true, nlohmann::json::error_handler_t::replace);
    std::string script(BOOTSTRAP_TEMPLATE);
    const auto at = script.find(BOOTSTRAP_PLACEHOLDER);
    if (at != std::string::npos) {
        script.replace(at, BOOTSTRAP_PLACEHOLDER.size(), text);
    }
    return script;
}

} // namespace casement::bridge
