/*
 * Maps a served path to a MIME type by looking up its last extension, case-insensitively, in a
 * fixed table. Anything without a known extension falls back to application/octet-stream.
 */
#include "casement/core/content_type.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace casement {

std::string_view content_type_for_path(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> types{{
        {"html", "text/html"},       {"htm", "text/html"},   {"js", "text/javascript"},
        {"mjs", "text/javascript"},  {"css", "text/css"},    {"json", "application/json"},
        {"map", "application/json"}, {"txt", "text/plain"},  {"svg", "image/svg+xml"},
        {"png", "image/png"},        {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},        {"webp", "image/webp"}, {"ico", "image/vnd.microsoft.icon"},
        {"avif", "image/avif"},      {"woff", "font/woff"},  {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},         {"otf", "font/otf"},    {"wasm", "application/wasm"},
        {"xml", "application/xml"},
    }};
    // Only the last path component is searched for a dot, so "/v1.2/readme" has no extension and
    // is typed as octet-stream.
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    // A trailing dot, as in "/notes.", counts as having no extension.
    if (dot == std::string_view::npos || dot + 1 == name.size()) {
        return "application/octet-stream";
    }
    // The extension is lower-cased before the lookup, so "/Logo.PNG" gives image/png. Only the
    // part after the last dot counts: "/a.tar.gz" is looked up as "gz".
    std::string ext(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [extension, type] : types) {
        if (extension == ext) {
            return type;
        }
    }
    return "application/octet-stream";
}

} // namespace casement
