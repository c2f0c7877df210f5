// The command bridge's request decoding: an endpoint request's head (method, address, bridge
// key, Origin, document token), a page message's envelope, and the arguments body.
//
// Input: NUL-separated fields: address, body, Origin, bridge key, document token, method
// (each but the first may be absent; see fuzz_input.hpp). The run's key is fixed, so a key
// field equal to it reaches the checks behind the key.

#include "casement/core/acl.hpp"
#include "casement/core/bridge.hpp"
#include "fuzz/fuzz_input.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::string_view RUN_KEY = "0123456789abcdefghij"; // 20 characters, as a Z85 key

bool plain_text(std::string_view text) {
    return !text.empty() && text.find('\0') == std::string_view::npos;
}

// Nesting of a parsed JSON value, without recursion in the checker either.
std::size_t depth_of(const nlohmann::json& root) {
    std::size_t deepest = 0;
    std::vector<std::pair<const nlohmann::json*, std::size_t>> stack{{&root, 0}};
    while (!stack.empty()) {
        const auto [value, depth] = stack.back();
        stack.pop_back();
        if (!value->is_structured()) {
            continue;
        }
        deepest = std::max(deepest, depth + 1);
        for (const auto& child : *value) {
            stack.emplace_back(&child, depth + 1);
        }
    }
    return deepest;
}

void check_arguments(std::string_view body) {
    const auto read = casement::bridge::read_arguments(body);
    if (!read) {
        ovn::fuzz::check(!read.error().message.empty(), "a refused body says why");
        return;
    }
    ovn::fuzz::check(body.size() <= casement::bridge::MAX_ARGUMENTS_BYTES,
                     "an admitted body is within the bound");
    if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        ovn::fuzz::check(*read == "{}", "an empty body stands for {}", *read);
        return;
    }
    ovn::fuzz::check(*read == body, "an admitted body is handed on unchanged");
    // What the bridge admits, the plugins' JSON reader reads, within the nesting bound.
    const auto parsed = nlohmann::json::parse(*read, nullptr, /*allow_exceptions=*/false);
    ovn::fuzz::check(!parsed.is_discarded(), "an admitted body parses as JSON", *read);
    ovn::fuzz::check(depth_of(parsed) <= casement::bridge::MAX_ARGUMENTS_DEPTH,
                     "an admitted body is within the nesting bound");
}

void check_envelope(const casement::bridge::Envelope& envelope, std::string_view given_key) {
    if (const auto* admitted = std::get_if<casement::bridge::Admitted>(&envelope)) {
        ovn::fuzz::check(given_key == RUN_KEY, "only the run's key is admitted");
        ovn::fuzz::check(plain_text(admitted->command_key),
                         "an admitted command is non-empty text without NUL",
                         admitted->command_key);
    } else if (std::holds_alternative<casement::bridge::Unanswered>(envelope)) {
        ovn::fuzz::check(given_key != RUN_KEY, "the run's key is never left unanswered");
    } else if (const auto* rejected = std::get_if<casement::bridge::Rejected>(&envelope)) {
        ovn::fuzz::check(rejected->status >= 400 && rejected->status < 500,
                         "a malformed request is the sender's error");
        ovn::fuzz::check(!rejected->message.empty(), "a rejection says why");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto fields = ovn::fuzz::split_fields(ovn::fuzz::as_text(data, size));
    const std::string_view address = fields[0];
    const auto body = ovn::fuzz::optional_field(fields, 1);
    const auto origin = ovn::fuzz::optional_field(fields, 2);
    const auto key = ovn::fuzz::optional_field(fields, 3);
    const auto document = ovn::fuzz::optional_field(fields, 4);
    const auto method = ovn::fuzz::optional_field(fields, 5).value_or("POST");

    casement::bridge::EndpointHead head{method, address, key, origin};
    head.document_header = document;
    const auto endpoint = casement::bridge::read_endpoint_head(head, RUN_KEY);
    if (method != "OPTIONS") {
        ovn::fuzz::check(!std::holds_alternative<casement::bridge::Preflight>(endpoint),
                         "only OPTIONS is a preflight");
        check_envelope(endpoint, key.value_or(""));
    }
    if (const auto* admitted = std::get_if<casement::bridge::Admitted>(&endpoint)) {
        // What was admitted is judged next; the Origin it carries reads as an address.
        ovn::fuzz::check(static_cast<bool>(casement::read_origin_header(origin)),
                         "an admitted request's Origin reads as an address");
        ovn::fuzz::check(admitted->document == document.value_or(""),
                         "the admitted document is the one the request named");
    }

    // The same command by page message: the address's text is the command key.
    const casement::bridge::MessageEnvelope message{key.value_or(""), address,
                                                    document.value_or("")};
    check_envelope(casement::bridge::read_message_envelope(message, RUN_KEY), key.value_or(""));

    check_arguments(body.value_or(address));
    (void)casement::read_origin_header(origin);
    return 0;
}
