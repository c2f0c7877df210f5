#pragma once
// One page command's way through the bridge, apart from any engine: judged on what is known
// before its body (bridge key, Origin or sending document, window), its body read only once it
// is granted and only up to the bounds, then dispatched to its plugin and answered. The
// backend carries requests and answers; every decision is made here.

#include "casement/core/acl.hpp"
#include "casement/core/app.hpp"
#include "casement/core/bridge.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace casement::bridge {

// Bytes of command bodies that one window may have read and not yet answered. Room for one
// command at the limit and another beside it; a request that would go past it is answered
// "busy" rather than read further.
inline constexpr std::size_t MAX_BODY_BYTES_IN_FLIGHT = 2 * MAX_ARGUMENTS_BYTES;

// An answer: status 200 with the result's JSON text, or an error status with the error text.
struct Answer {
    int status = 200;
    std::string body;
    bool ok() const { return status == 200; }
};

// What a command is judged by, besides what it carries.
struct JudgeContext {
    std::string_view run_key;
    const PermissionData& permissions;
    const RegisteredPlugins& plugins;
    std::string_view window_label; // the window whose web view sent it
};

// A command that passed the judge; its body is still to be read.
struct GrantedCommand {
    std::string plugin;
    std::string command;
    std::string window_label;
    std::string document;     // the sending document's token
    std::string page_address; // the address it was judged by
};

using Verdict = std::variant<Preflight, Unanswered, Answer, GrantedCommand>;

// An endpoint request, judged on its head alone; its Origin header is read once, here.
Verdict judge_endpoint_request(const EndpointHead& head, const JudgeContext& context);

// A page message, with what the web-process extension read from the sending frame (never
// what the page says of itself).
struct CommandMessage {
    std::string_view key;
    std::string_view command_key;
    std::string_view document;         // the sending document's token
    std::string_view document_address; // its address
    std::string_view document_origin;  // its origin, serialised ("null" when opaque)
};
// A page message, judged before its arguments are read.
Verdict judge_message(const CommandMessage& message, const JudgeContext& context);

// Reads a granted command's body as its arguments and runs it with its plugin's handler.
Answer dispatch_command(const GrantedCommand& granted, std::string_view body, App& app,
                        const std::vector<Plugin>& plugins);

// The bytes of command bodies being read in one window, shared by its requests.
class BodyBudget {
public:
    explicit BodyBudget(std::size_t limit = MAX_BODY_BYTES_IN_FLIGHT) : limit_(limit) {}
    bool take(std::size_t bytes);
    void give(std::size_t bytes);
    std::size_t used() const { return used_; }

private:
    std::size_t limit_;
    std::size_t used_ = 0;
};

// The body of one granted endpoint request, read chunk by chunk against the request's bound
// and its window's budget; what it holds goes back to the budget when it ends.
class BodyReader {
public:
    explicit BodyReader(std::shared_ptr<BodyBudget> budget) : budget_(std::move(budget)) {}
    BodyReader(const BodyReader&) = delete;
    BodyReader& operator=(const BodyReader&) = delete;
    ~BodyReader();

    // Adds a chunk; an answer when the body can go no further (it is too large, or the window
    // has too many bytes in flight). The body read so far is dropped then.
    std::optional<Answer> append(std::string_view chunk);
    std::string_view body() const { return body_; }

private:
    void release();
    std::shared_ptr<BodyBudget> budget_;
    std::string body_;
};

} // namespace casement::bridge
