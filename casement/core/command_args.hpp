#pragma once
// Page-command arguments: the JSON object a page sent, read with errors that say which
// argument of which command was wrong and how.

#include "casement/core/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace casement::command {

using Json = nlohmann::json;

class Args {
public:
    // Reads the arguments of `command`; empty text stands for no arguments. Anything but a
    // JSON object is an error.
    static Result<Args> parse(std::string_view command, std::string_view text);
    Args(std::string command, Json object)
        : command_(std::move(command)), json_(std::move(object)) {}

    // The value under `key`, or nullptr when it is absent or null.
    const Json* find(std::string_view key) const;
    // The object under `key` read like the arguments themselves (an options object); absent or
    // null is an empty one. Its errors name the key's path: argument "options.id".
    Result<Args> object(std::string_view key) const;

    Result<std::string> string(std::string_view key) const;
    Result<std::optional<std::string>> optional_string(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<std::optional<bool>> optional_boolean(std::string_view key) const;
    Result<double> number(std::string_view key) const;
    Result<std::uint64_t> id(std::string_view key) const; // a non-negative whole number
    Result<std::optional<std::uint64_t>> optional_id(std::string_view key) const;
    Result<std::vector<std::string>> strings(std::string_view key) const;
    Result<std::vector<std::uint8_t>> bytes(std::string_view key) const;

    // "command <name>: <what>"
    Error error(std::string_view what) const;
    const std::string& command() const { return command_; }
    const Json& json() const { return json_; }

private:
    Args(std::string command, Json object, std::string path)
        : command_(std::move(command)), json_(std::move(object)), path_(std::move(path)) {}
    Error missing(std::string_view key) const;
    Error wrong(std::string_view key, std::string_view expected) const;
    std::string command_;
    Json json_;
    std::string path_; // "" at the top, "options." inside the object under "options"
};

// The answer's JSON text; text that is not valid UTF-8 is mended rather than refused.
std::string answer(const Json& value);

// A value read as an id, as ids travel (a whole number from 0 to 2^53).
std::optional<std::uint64_t> as_id(const Json& value);

} // namespace casement::command
