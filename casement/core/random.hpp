#pragma once
// Random bytes for secrets (the bridge key, document tokens). Header-only, so the web-process
// extension uses it without linking the core.

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>

namespace casement {

// Fills `bytes` from getrandom(2), retrying when interrupted. False, with errno set, when the
// system gives none.
inline bool fill_random(std::span<std::uint8_t> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace casement
