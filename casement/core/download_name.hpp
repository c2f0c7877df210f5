#pragma once
// Names for files that pages download. The name a page or server suggests is outside input:
// it may hold folders ("../../.bashrc"), start with a dot (a hidden or configuration file),
// or hide its real ending behind control and direction-changing characters.

#include <cstddef>
#include <string>
#include <string_view>

namespace casement::download {

// Longest name made here, in bytes: below the file system's 255 with room for " (999)".
constexpr std::size_t MAX_NAME_BYTES = 200;
// How many numbered names are tried before a download is given up.
constexpr unsigned MAX_NUMBERED = 999;

// A plain file name from a suggested one: its last component ('/' and '\' both separate),
// invalid UTF-8, control, format and direction characters turned into '_', leading dots and
// spaces and trailing dots and spaces taken off, at most MAX_NAME_BYTES (the extension kept).
// Never empty, ".", ".." or hidden: a name with nothing left is "download".
std::string safe_file_name(std::string_view suggested);

// The n-th name for `name` when the ones before it are taken: n = 0 is the name itself,
// then "report (1).csv", "report (2).csv", ... (the number before the last extension).
std::string numbered_name(std::string_view name, unsigned n);

} // namespace casement::download
