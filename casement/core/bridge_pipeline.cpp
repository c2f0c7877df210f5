#include "casement/core/bridge_pipeline.hpp"

#include <exception>
#include <utility>

namespace casement::bridge {
namespace {

constexpr std::string_view BUSY = "too many command bytes are in flight in this window; send it "
                                  "again once earlier commands have answered";

// The origin a document at `address` has when it is not sandboxed: scheme, host and port;
// none for an address without a host (about:blank, data:), whose document is judged by that
// address alone and so matches no site.
std::optional<std::string> tuple_origin(const url::Url& address) {
    if (std::string origin = address.origin(); origin != "null") {
        return origin;
    }
    if (address.hostname().empty()) {
        return std::nullopt;
    }
    std::string origin = address.protocol();
    origin.append("//").append(address.host_port());
    return origin;
}

// The judge's word on an admitted command sent from `address`.
Verdict judge_admitted(Admitted admitted, const url::Url& address, const JudgeContext& context) {
    // The source is read already: judged by `address` alone.
    const CommandRequest request{admitted.command_key, context.window_label, context.window_label,
                                 EndpointRequest{std::nullopt}};
    auto judged =
        judge_command_from(context.permissions.allowed_commands,
                           context.permissions.denied_commands, context.plugins, request, address);
    if (const auto* refused = std::get_if<CommandRefused>(&judged)) {
        return Answer{403, refused->message};
    }
    if (std::holds_alternative<ChannelFetchCommand>(judged)) {
        return Answer{404, "no data is waiting on that channel"};
    }
    const auto& granted = std::get<CommandGranted>(judged);
    return GrantedCommand{std::string(granted.plugin), std::string(granted.command),
                          std::string(context.window_label), std::move(admitted.document),
                          address.href()};
}

} // namespace

Verdict judge_endpoint_request(const EndpointHead& head, const JudgeContext& context) {
    auto envelope = read_endpoint_head(head, context.run_key);
    if (std::holds_alternative<Preflight>(envelope)) {
        return Preflight{};
    }
    if (std::holds_alternative<Unanswered>(envelope)) {
        return Unanswered{};
    }
    if (auto* rejected = std::get_if<Rejected>(&envelope)) {
        return Answer{rejected->status, std::move(rejected->message)};
    }
    auto& admitted = std::get<Admitted>(envelope);
    const url::Url origin = std::move(admitted.origin).value();
    return judge_admitted(std::move(admitted), origin, context);
}

Verdict judge_message(const CommandMessage& message, const JudgeContext& context) {
    auto envelope = read_message_envelope({message.key, message.command_key, message.document},
                                          context.run_key);
    if (std::holds_alternative<Unanswered>(envelope)) {
        return Unanswered{};
    }
    if (auto* rejected = std::get_if<Rejected>(&envelope)) {
        return Answer{rejected->status, std::move(rejected->message)};
    }
    const auto address = url::parse(message.document_address);
    if (!address) {
        return Answer{400, "the document that sent the command has no readable address"};
    }
    // A document at an address with a host is judged as that host's page only when it has that
    // host's origin: a sandboxed one (opaque origin) is no page of that site, as the endpoint
    // refuses its "null" Origin.
    if (const auto expected = tuple_origin(*address)) {
        if (message.document_origin == "null") {
            return Answer{403, "the document that sent the command has an opaque origin"};
        }
        if (message.document_origin != *expected) {
            return Answer{403, "the document that sent the command has an origin other than its "
                               "address's"};
        }
    }
    return judge_admitted(std::get<Admitted>(std::move(envelope)), *address, context);
}

Answer dispatch_command(const GrantedCommand& granted, std::string_view body, App& app,
                        const std::vector<Plugin>& plugins) {
    if (body.size() > MAX_ARGUMENTS_BYTES) {
        return {413, arguments_too_large()};
    }
    const auto arguments = check_arguments(body);
    if (!arguments) {
        return {400, arguments.error().message};
    }
    for (const auto& plugin : plugins) {
        if (plugin.name != granted.plugin) {
            continue;
        }
        if (!plugin.handler) {
            break;
        }
        const auto handler = plugin.handler; // the command may change the plugin list
        const CommandCall call{granted.command,      granted.window_label, *arguments,
                               granted.window_label, granted.page_address, granted.document};
        try {
            auto result = handler(app, call);
            if (!result) {
                return {500, result.error().message};
            }
            return {200, result->empty() ? std::string("null") : std::move(result).value()};
        } catch (const std::exception& e) {
            return {500, "Command " + granted.command + " failed: " + e.what()};
        }
    }
    return {404, "Command " + granted.command + " not found"};
}

bool BodyBudget::take(std::size_t bytes) {
    if (bytes > limit_ - used_) {
        return false;
    }
    used_ += bytes;
    return true;
}

void BodyBudget::give(std::size_t bytes) {
    used_ -= bytes < used_ ? bytes : used_;
}

BodyReader::~BodyReader() {
    release();
}

void BodyReader::release() {
    if (budget_) {
        budget_->give(body_.size());
    }
    // Let the memory go, not only the bytes.
    std::string().swap(body_);
}

std::optional<Answer> BodyReader::append(std::string_view chunk) {
    if (chunk.size() > MAX_ARGUMENTS_BYTES - body_.size()) {
        release();
        return Answer{413, arguments_too_large()};
    }
    if (budget_ && !budget_->take(chunk.size())) {
        release();
        return Answer{503, std::string(BUSY)};
    }
    body_.append(chunk);
    return std::nullopt;
}

} // namespace casement::bridge
