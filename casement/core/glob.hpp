#pragma once
// Whole-label glob patterns for window and web-view labels (the C library's fnmatch).

#include "casement/core/result.hpp"

#include <string>
#include <string_view>

namespace casement {

class GlobPattern {
public:
    static Result<GlobPattern> compile(std::string_view source);
    const std::string& source() const { return source_; }
    // Case-sensitive match of the whole label; "*" matches any run, the empty one included.
    bool matches(std::string_view label) const;

private:
    explicit GlobPattern(std::string source) : source_(std::move(source)) {}
    std::string source_;
};

} // namespace casement
