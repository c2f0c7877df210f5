/*
 * Turns a page command's argument text into an Args object and reads typed values out of it. Each
 * reader turns absence, null or a wrong type into an Error naming the command and the key's dotted
 * path. find is the one lookup the readers share, and it treats null like absence. The optional_*
 * readers return an empty optional in that case and otherwise hand the key to their required
 * reader, so both give the same checks and messages. Nested objects are reached through object(),
 * which extends the path. Ids and bytes both go through as_id, so they follow the same
 * whole-number rules.
 */
#include "casement/core/command_args.hpp"

#include <cmath>

namespace casement::command {

namespace {
// Ids that a page's numbers (doubles) carry exactly.
constexpr std::uint64_t MAX_SAFE_ID = (std::uint64_t{1} << 53);
} // namespace

// Empty text and a literal "null" both give an empty object, so a command taking no arguments
// needs no body. Arrays, strings and numbers are refused: "[1]" gives "command X: the arguments
// must be an object".
Result<Args> Args::parse(std::string_view command, std::string_view text) {
    if (text.empty()) {
        return Args(std::string(command), Json::object());
    }
    // The false argument turns parse exceptions off, so malformed text comes back as a discarded
    // value instead of throwing.
    Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded()) {
        return Error{"command " + std::string(command) + ": the arguments are not valid JSON"};
    }
    if (parsed.is_null()) {
        parsed = Json::object();
    }
    if (!parsed.is_object()) {
        return Error{"command " + std::string(command) + ": the arguments must be an object"};
    }
    return Args(std::string(command), std::move(parsed));
}

// Treating null as absent means {"a": null} makes string("a") report a missing argument, and
// optional_string("a") return an empty optional.
const Json* Args::find(std::string_view key) const {
    const auto it = json_.find(key);
    if (it == json_.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

// An absent or null key still yields an Args, one with an empty object, so callers can read
// optional fields inside it without a separate check. Under "options", an error for "id" reads
// argument "options.id".
Result<Args> Args::object(std::string_view key) const {
    const Json* v = find(key);
    if (v == nullptr) {
        return Args(command_, Json::object(), path_ + std::string(key) + ".");
    }
    if (!v->is_object()) {
        return wrong(key, "an object");
    }
    return Args(command_, *v, path_ + std::string(key) + ".");
}

Error Args::error(std::string_view what) const {
    return Error{"command " + command_ + ": " + std::string(what)};
}

Error Args::missing(std::string_view key) const {
    return error("missing argument \"" + path_ + std::string(key) + "\"");
}

Error Args::wrong(std::string_view key, std::string_view expected) const {
    return error("argument \"" + path_ + std::string(key) + "\" must be " + std::string(expected));
}

Result<std::string> Args::string(std::string_view key) const {
    const Json* v = find(key);
    if (v == nullptr) {
        return missing(key);
    }
    if (!v->is_string()) {
        return wrong(key, "a string");
    }
    return v->get<std::string>();
}

// Only absence and null short-circuit here; a present value of the wrong type still fails, through
// string().
Result<std::optional<std::string>> Args::optional_string(std::string_view key) const {
    if (find(key) == nullptr) {
        return std::optional<std::string>{};
    }
    auto value = string(key);
    if (!value) {
        return value.error();
    }
    return std::optional<std::string>(std::move(value).value());
}

Result<bool> Args::boolean(std::string_view key) const {
    const Json* v = find(key);
    if (v == nullptr) {
        return missing(key);
    }
    if (!v->is_boolean()) {
        return wrong(key, "true or false");
    }
    return v->get<bool>();
}

Result<std::optional<bool>> Args::optional_boolean(std::string_view key) const {
    if (find(key) == nullptr) {
        return std::optional<bool>{};
    }
    auto value = boolean(key);
    if (!value) {
        return value.error();
    }
    return std::optional<bool>(*value);
}

// Integers are accepted too and come back as doubles. The finiteness check keeps NaN and
// infinities from reaching handlers as ordinary numbers.
Result<double> Args::number(std::string_view key) const {
    const Json* v = find(key);
    if (v == nullptr) {
        return missing(key);
    }
    if (!v->is_number()) {
        return wrong(key, "a number");
    }
    const double d = v->get<double>();
    if (!std::isfinite(d)) {
        return wrong(key, "a finite number");
    }
    return d;
}

// Accepts unsigned, signed and float JSON numbers alike. For example, 3 and 3.0 give 3, while -1,
// 3.5 and 2^53 + 1 give nothing. 2^53 itself is accepted.
std::optional<std::uint64_t> as_id(const Json& value) {
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        return n <= MAX_SAFE_ID ? std::optional(n) : std::nullopt;
    }
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        return n >= 0 && static_cast<std::uint64_t>(n) <= MAX_SAFE_ID
                   ? std::optional(static_cast<std::uint64_t>(n))
                   : std::nullopt;
    }
    // The range test runs before the cast, so a float like 1e300 is refused before it could reach
    // a conversion it does not fit.
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (d >= 0 && d <= static_cast<double>(MAX_SAFE_ID) && std::floor(d) == d) {
            return static_cast<std::uint64_t>(d);
        }
    }
    return std::nullopt;
}

Result<std::uint64_t> Args::id(std::string_view key) const {
    const Json* v = find(key);
    if (v == nullptr) {
        return missing(key);
    }
    const auto n = as_id(*v);
    if (!n) {
        return wrong(key, "a whole number from 0 to 2^53");
    }
    return *n;
}

Result<std::optional<std::uint64_t>> Args::optional_id(std::string_view key) const {
    if (find(key) == nullptr) {
        return std::optional<std::uint64_t>{};
    }
    auto value = id(key);
    if (!value) {
        return value.error();
    }
    return std::optional<std::uint64_t>(*value);
}

// One non-string item fails the whole list, and no partial result is returned. An empty array
// gives an empty vector.
Result<std::vector<std::string>> Args::strings(std::string_view key) const {
    const Json* v = find(key);
    if (v == nullptr) {
        return missing(key);
    }
    if (!v->is_array()) {
        return wrong(key, "a list of strings");
    }
    std::vector<std::string> out;
    out.reserve(v->size());
    for (const auto& item : *v) {
        if (!item.is_string()) {
            return wrong(key, "a list of strings");
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

Result<std::vector<std::uint8_t>> Args::bytes(std::string_view key) const {
    const Json* v = find(key);
    if (v == nullptr) {
        return missing(key);
    }
    if (!v->is_array()) {
        return wrong(key, "a list of bytes");
    }
    std::vector<std::uint8_t> out;
    out.reserve(v->size());
    for (const auto& item : *v) {
        const auto n = as_id(item);
        if (!n || *n > 255) {
            return wrong(key, "a list of bytes (whole numbers from 0 to 255)");
        }
        out.push_back(static_cast<std::uint8_t>(*n));
    }
    return out;
}

// Writes compact text (indent -1) without escaping non-ASCII. The replace handler swaps invalid
// UTF-8 for U+FFFD, so dump does not throw.
std::string answer(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace casement::command
