#pragma once
// Lexical path operations of the page API, with POSIX paths ('/' separated). Nothing here
// touches the file system: ".." removes the component before it, as written.

#include "casement/core/result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace casement::path {

// Collapses "//", "." and "name/.."; no trailing separator except the root. "" is ".".
std::string normalize(std::string_view path);
// Each part added in turn; an absolute part starts over from itself. Empty parts add nothing.
std::string join(const std::vector<std::string>& parts);
// join of the (absolute) working directory and the parts.
std::string resolve(std::string_view working_directory, const std::vector<std::string>& parts);
// The normalized path's parent; the root and "" have none.
Result<std::string> dirname(std::string_view path);
// The normalized path's last component, less `ext` ("txt" or ".txt") when it ends with it
// and is more than it; the root, "" and ".." have none.
Result<std::string> basename(std::string_view path, std::optional<std::string_view> ext = {});
// The last component's extension without its dot; "" when it has none (".bashrc" has none).
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);
// `path` as a path relative to the absolute `folder` when it lies below it ("" otherwise, and
// for the folder itself); a relative `path` is taken from `folder`. Lexical, as the rest.
std::string below(std::string_view folder, std::string_view path);

// Base directories of resolve_directory, by the numbers the page API uses.
enum class BaseDirectory {
    Audio = 1,
    Cache,
    Config,
    Data,
    LocalData,
    Document,
    Download,
    Picture,
    Public,
    Video,
    Resource,
    Temp,
    AppConfig,
    AppData,
    AppLocalData,
    AppCache,
    AppLog,
    Desktop,
    Executable,
    Font,
    Home,
    Runtime,
    Template,
};
std::optional<BaseDirectory> base_directory(long long number);

// The system's directories as the platform reports them; empty when it has none.
struct SystemDirectories {
    std::string home, cache, config, data, runtime, temp, executable;
    std::string audio, document, download, picture, public_share, video, desktop, templates;
};

// The directory for `kind`; the application's own directories are named after `identifier`.
Result<std::string> base_directory_path(BaseDirectory kind, const SystemDirectories& dirs,
                                        std::string_view identifier);

} // namespace casement::path
