#include "casement/core/glob.hpp"

#include <fnmatch.h>

namespace casement {
namespace {

// True when the pattern ends in a backslash that escapes nothing; glibc's fnmatch then
// matches no label at all, so such a pattern can only be a mistake.
bool ends_in_lone_backslash(std::string_view source) {
    std::size_t run = 0;
    for (auto it = source.rbegin(); it != source.rend() && *it == '\\'; ++it) {
        ++run;
    }
    return run % 2 == 1;
}

} // namespace

// Patterns go to fnmatch(3) with no flags: "*", "?", "[...]" and "\" escapes as POSIX
// defines them, "/" and a leading "." not special. Rejected: the empty pattern (labels are
// never empty, so it would grant nothing and hides a mistake), a pattern holding a NUL byte
// (fnmatch would silently drop what follows) and a trailing lone backslash.
Result<GlobPattern> GlobPattern::compile(std::string_view source) {
    if (source.empty()) {
        return Error{"label pattern is empty"};
    }
    if (source.find('\0') != std::string_view::npos) {
        return Error{"label pattern holds a NUL byte"};
    }
    if (ends_in_lone_backslash(source)) {
        return Error{"label pattern \"" + std::string(source) + "\" ends in a lone backslash"};
    }
    std::string owned(source);
    const int probe = fnmatch(owned.c_str(), "", 0);
    if (probe != 0 && probe != FNM_NOMATCH) {
        return Error{"label pattern \"" + owned + "\" is not a usable glob"};
    }
    return GlobPattern(std::move(owned));
}

bool GlobPattern::matches(std::string_view label) const {
    // A label with a NUL byte would be cut short by the C call and could match as its
    // prefix ("main\0x" as "main"); it matches nothing.
    if (label.find('\0') != std::string_view::npos) {
        return false;
    }
    const std::string owned(label);
    return fnmatch(source_.c_str(), owned.c_str(), 0) == 0;
}

} // namespace casement
