/*
 * Works on POSIX paths purely as strings: components splits a path and collapses empty, "." and
 * "name/.." parts, and normalize rebuilds the result with a leading '/' for absolute input. join,
 * resolve, dirname, basename, extname and below all route through normalize, so their results
 * share its form. base_directory maps the page API's numbers to BaseDirectory, and
 * base_directory_path picks or derives a directory from the platform's SystemDirectories, failing
 * when the platform reported none.
 */
#include "casement/core/path_ops.hpp"

namespace casement::path {

namespace {

std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // The loop also runs when start equals the size, so a final component after the last slash is
    // read; an empty path yields one empty part, which is skipped.
    while (start <= path.size()) {
        // find gives npos when no slash remains, and min turns that into the end of the path.
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") {
            // A ".." cancels the component before it unless there is none or that one is itself
            // "..". For example, "a/../../b" gives "..", "b", while "/../b" gives "b", since a
            // leading ".." is kept only in a relative path.
            if (part == ".." && !out.empty() && out.back() != "..") {
                out.pop_back();
            } else if (part != ".." || path.empty() || path.front() != '/') {
                out.push_back(part); // ".." above the root stays at the root
            }
        }
        start = end + 1;
    }
    return out;
}

std::string quoted(std::string_view path) {
    return "\"" + std::string(path) + "\"";
}

} // namespace

bool is_absolute(std::string_view path) {
    return path.starts_with('/');
}

std::string below(std::string_view folder, std::string_view path) {
    const std::string base = normalize(folder);
    const std::string full = normalize(
        is_absolute(path) ? std::string(path) : join({std::string(folder), std::string(path)}));
    // Refused: a relative folder, the folder itself (equal lengths) and anything that does not
    // start with it.
    if (!is_absolute(base) || full.size() <= base.size() || !full.starts_with(base)) {
        return "";
    }
    // The root has no separator after it, so only the leading '/' is cut.
    if (base == "/") {
        return full.substr(1);
    }
    // The next character must be a separator, so "/home/ab" is not below "/home/a". Example:
    // folder "/home/a" and path "docs/x" give "/home/a/docs/x" and then "docs/x".
    return full[base.size()] == '/' ? full.substr(base.size() + 1) : "";
}

std::string normalize(std::string_view path) {
    const bool absolute = is_absolute(path);
    std::string out = absolute ? "/" : "";
    bool first = true;
    for (const auto part : components(path)) {
        if (!first) {
            out += '/';
        }
        out += part;
        first = false;
    }
    // An absolute path that collapses fully stays "/"; a relative one such as "a/.." becomes ".".
    return out.empty() ? "." : out;
}

std::string join(const std::vector<std::string>& parts) {
    std::string joined;
    for (const auto& part : parts) {
        if (part.empty()) {
            continue;
        }
        // An absolute part discards everything before it: {"a", "/b", "c"} joins to "/b/c".
        if (is_absolute(part) || joined.empty()) {
            joined = part;
        } else {
            joined += '/';
            joined += part;
        }
    }
    return normalize(joined);
}

std::string resolve(std::string_view working_directory, const std::vector<std::string>& parts) {
    std::vector<std::string> all{std::string(working_directory)};
    all.insert(all.end(), parts.begin(), parts.end());
    return join(all);
}

Result<std::string> dirname(std::string_view path) {
    const std::string n = normalize(path);
    if (n == "/" || n == ".") {
        return Error{quoted(path) + " has no parent directory"};
    }
    // "a" has no slash, so its parent is "."; "/a" has its slash at 0, giving "/"; "a/b/c" gives
    // "a/b".
    const auto slash = n.rfind('/');
    if (slash == std::string::npos) {
        return std::string(".");
    }
    return slash == 0 ? std::string("/") : n.substr(0, slash);
}

Result<std::string> basename(std::string_view path, std::optional<std::string_view> ext) {
    const std::string n = normalize(path);
    const auto slash = n.rfind('/');
    std::string name = slash == std::string::npos ? n : n.substr(slash + 1);
    // The root normalizes to "/", which leaves an empty name after its slash.
    if (name.empty() || name == "." || name == "..") {
        return Error{quoted(path) + " has no file name"};
    }
    if (ext && !ext->empty()) {
        std::string suffix(*ext);
        if (!suffix.starts_with('.')) {
            suffix.insert(suffix.begin(), '.');
        }
        // The name must be longer than the suffix, so ".txt" with ext "txt" keeps its name while
        // "a.txt" becomes "a".
        if (name.size() > suffix.size() && name.ends_with(suffix)) {
            name.resize(name.size() - suffix.size());
        }
    }
    return name;
}

std::string extname(std::string_view path) {
    const auto name = basename(path);
    if (!name) {
        return {};
    }
    const auto dot = name->rfind('.');
    // A dot at index 0 marks a hidden file, not an extension; "a.tar.gz" gives "gz".
    if (dot == std::string::npos || dot == 0) {
        return {};
    }
    return name->substr(dot + 1);
}

std::optional<BaseDirectory> base_directory(long long number) {
    // Relies on the enumerators running contiguously from Audio (1) to Template, so every number
    // in that range names one.
    if (number < static_cast<long long>(BaseDirectory::Audio) ||
        number > static_cast<long long>(BaseDirectory::Template)) {
        return std::nullopt;
    }
    return static_cast<BaseDirectory>(number);
}

Result<std::string> base_directory_path(BaseDirectory kind, const SystemDirectories& d,
                                        std::string_view identifier) {
    // A derived path from an empty base stays empty, so a missing parent directory reaches the
    // error below instead of becoming a relative path. An empty identifier adds nothing in join,
    // so the base itself comes back.
    const auto in = [](const std::string& base, std::string_view sub) -> std::string {
        return base.empty() ? std::string() : join({base, std::string(sub)});
    };
    const std::string id(identifier);
    std::string found;
    std::string_view what;
    switch (kind) {
    case BaseDirectory::Audio:
        found = d.audio, what = "music";
        break;
    case BaseDirectory::Cache:
        found = d.cache, what = "cache";
        break;
    case BaseDirectory::Config:
        found = d.config, what = "configuration";
        break;
    case BaseDirectory::Data:
    case BaseDirectory::LocalData:
        found = d.data, what = "data";
        break;
    case BaseDirectory::Document:
        found = d.document, what = "documents";
        break;
    case BaseDirectory::Download:
        found = d.download, what = "downloads";
        break;
    case BaseDirectory::Picture:
        found = d.picture, what = "pictures";
        break;
    case BaseDirectory::Public:
        found = d.public_share, what = "public share";
        break;
    case BaseDirectory::Video:
        found = d.video, what = "videos";
        break;
    case BaseDirectory::Resource:
    case BaseDirectory::Executable:
        found = d.executable, what = "executable";
        break;
    case BaseDirectory::Temp:
        found = d.temp, what = "temporary";
        break;
    case BaseDirectory::AppConfig:
        found = in(d.config, id), what = "configuration";
        break;
    case BaseDirectory::AppData:
    case BaseDirectory::AppLocalData:
        found = in(d.data, id), what = "data";
        break;
    case BaseDirectory::AppCache:
        found = in(d.cache, id), what = "cache";
        break;
    case BaseDirectory::AppLog:
        // Two levels below the data directory: the identifier, then logs.
        found = in(in(d.data, id), "logs"), what = "log";
        break;
    case BaseDirectory::Desktop:
        found = d.desktop, what = "desktop";
        break;
    case BaseDirectory::Font:
        found = in(d.data, "fonts"), what = "font";
        break;
    case BaseDirectory::Home:
        found = d.home, what = "home";
        break;
    case BaseDirectory::Runtime:
        found = d.runtime, what = "runtime";
        break;
    case BaseDirectory::Template:
        found = d.templates, what = "templates";
        break;
    }
    // what names the directory in the message, e.g. "the system has no cache directory for this
    // user".
    if (found.empty()) {
        return Error{"the system has no " + std::string(what) + " directory for this user"};
    }
    return found;
}

} // namespace casement::path
