// File names made from suggested download names, and log text made from page text.
//
// Input: the suggested name (a server's or a page's, any bytes). The name made is one plain,
// visible component of valid UTF-8 that a second pass leaves as it is; the escaped text is
// printable ASCII only.

#include "casement/core/download_name.hpp"
#include "casement/core/log_text.hpp"
#include "fuzz/fuzz_input.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = ovn::fuzz::as_text(data, size);
    const std::string name = casement::download::safe_file_name(input);
    ovn::fuzz::check(!name.empty() && name.size() <= casement::download::MAX_NAME_BYTES,
                     "a name of 1 to MAX_NAME_BYTES bytes", name);
    ovn::fuzz::check(name.find_first_of("/\\") == std::string::npos, "one component", name);
    ovn::fuzz::check(name.front() != '.' && name.front() != ' ' && name.back() != '.' &&
                         name.back() != ' ',
                     "no leading or trailing dot or space", name);
    for (const char c : name) {
        ovn::fuzz::check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "no control bytes",
                         name);
    }
    ovn::fuzz::check(casement::download::safe_file_name(name) == name, "a safe name stays", name);
    ovn::fuzz::check(casement::download::numbered_name(name, 7) != name, "numbers change it", name);

    for (const char c : casement::log::escape(input)) {
        ovn::fuzz::check(c >= 0x20 && c < 0x7F, "escaped text is printable ASCII", input);
    }
    return 0;
}
