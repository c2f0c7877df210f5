#pragma once
// The asset interface: how the framework reaches the application's own pages.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace casement {

class App; // the running application (backend-defined)

// A content-security hash record ("sha256-..." and the like). No policy uses them here.
struct CspHash {
    std::string_view algorithm;
    std::string_view value;
};

class Assets {
public:
    virtual ~Assets() = default;
    // Called once with the application before any window exists.
    virtual void prepare(App& app) = 0;
    // The decoded bytes of a page, or nothing when the key is unknown or does not decode.
    virtual std::optional<std::vector<std::uint8_t>> lookup(std::string_view key) const = 0;
    // Every stored entry in stored order, bytes as stored (not decoded).
    virtual std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>>
    all_entries() const = 0;
    // Global hashes, then the page's own.
    virtual std::vector<CspHash> security_hashes(std::string_view key) const = 0;
};

// How the framework serves a request path of its own origin: the keys it tries, in order.
std::vector<std::string> asset_keys_for_path(std::string_view path);
// The same for a path as the request carries it, still percent-encoded. Keys are decoded
// paths; a path that does not decode ("/%zz", "/100%") or decodes to a NUL names no page, so
// only the last fallback is tried, as for any other path that finds nothing.
std::vector<std::string> asset_keys_for_request_path(std::string_view encoded_path);

} // namespace casement
