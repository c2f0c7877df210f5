// SemVer parser.
//
// Input: the version text. The grammar has one spelling per version, so whatever parses must
// print back to exactly the input.

#include "casement/core/semver.hpp"
#include "fuzz/fuzz_input.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

std::string join(const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) {
        if (!out.empty()) {
            out += '.';
        }
        out += id;
    }
    return out;
}

std::string print(const casement::SemVer& v) {
    std::string out =
        std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
    if (!v.pre_release.empty()) {
        out += "-" + join(v.pre_release);
    }
    if (!v.build.empty()) {
        out += "+" + join(v.build);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = ovn::fuzz::as_text(data, size);
    const auto parsed = casement::parse_semver(input);
    if (parsed) {
        ovn::fuzz::check(print(*parsed) == input, "a parsed version prints back to its text",
                         print(*parsed));
    }
    return 0;
}
