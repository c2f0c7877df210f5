#include "casement/core/assets.hpp"

#include "casement/core/url.hpp"

#include <algorithm>

namespace casement {

namespace {

// Where every path of the own origin ends when nothing else is found.
constexpr std::string_view FALLBACK_PAGE = "index.html";

std::string as_key(std::string_view path) {
    std::string key;
    if (!path.starts_with('/'))
        key.push_back('/');
    key.append(path);
    return key;
}

} // namespace

std::vector<std::string> asset_keys_for_path(std::string_view path) {
    if (path.ends_with('/'))
        path.remove_suffix(1);
    if (path.empty())
        path = "index.html";

    // Every candidate takes the key form (leading "/"), the fallback included: the table holds
    // nothing under a bare "index.html", so only "/index.html" lets every path of the own
    // origin end on the loading page.
    std::vector<std::string> keys;
    auto add = [&keys](std::string key) {
        if (std::find(keys.begin(), keys.end(), key) == keys.end())
            keys.push_back(std::move(key));
    };
    const std::string base = as_key(path);
    add(base);
    add(base + ".html");
    add(base + "/index.html");
    add(as_key(FALLBACK_PAGE));
    return keys;
}

std::vector<std::string> asset_keys_for_request_path(std::string_view encoded_path) {
    const auto decoded = url::percent_decode_strict(encoded_path);
    if (!decoded || decoded->find('\0') != std::string::npos) {
        return {as_key(FALLBACK_PAGE)};
    }
    return asset_keys_for_path(*decoded);
}

} // namespace casement
