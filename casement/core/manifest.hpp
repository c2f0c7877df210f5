/*
 * Plain data with no behaviour of its own. A PermissionManifestMap keys one PermissionManifest by
 * string, and each manifest keys its permissions and permission sets by identifier and may carry a
 * default set. A set refers to permissions only through the strings in its members, and nothing in
 * these types links or checks those names.
 */
#pragma once
// Plugin permission manifests: named permissions and their sets, carried as data.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace casement {

// A JSON value; objects keep member order by name (ordered map).
struct JsonValue {
    using Array = std::vector<JsonValue>;
    using Object = std::map<std::string, JsonValue>;
    std::variant<std::nullptr_t, bool, double, std::string, Array, Object> value;
    // The defaulted equality compares the held alternative and then its contents recursively, so
    // two objects are equal only with the same names and equal values.
    friend bool operator==(const JsonValue&, const JsonValue&) = default;
};

struct ManifestPermission {
    std::string identifier;
    std::optional<std::string> description;
    std::vector<std::string> allowed_commands;
    std::vector<std::string> denied_commands;
    std::optional<std::vector<JsonValue>> allowed_scope;
    std::optional<std::vector<JsonValue>> denied_scope;
    std::optional<std::vector<std::uint8_t>> platforms;
    std::optional<std::uint64_t> permission_version;
};

struct ManifestPermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> members;
};

struct PermissionManifest {
    std::optional<ManifestPermissionSet> default_set;
    std::map<std::string, ManifestPermission> permissions;
    std::map<std::string, ManifestPermissionSet> permission_sets;
    std::optional<JsonValue> global_scope_schema;
};

using PermissionManifestMap = std::map<std::string, PermissionManifest>;

} // namespace casement
