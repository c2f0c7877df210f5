#include "casement/core/download_name.hpp"

#include "casement/core/url_detail.hpp"

namespace casement::download {

namespace {

// Characters that must not reach a file name: C0 and C1 controls, and the format characters
// that reorder or hide text (a right-to-left override makes "gpj.sh" read as "hs.jpg").
bool is_unwanted(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
           c == 0xFFFD || (c >= 0xFFF9 && c <= 0xFFFB);
}

// The position of the extension's dot, or npos: a leading dot starts no extension.
std::size_t extension_at(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot == 0 ? std::string_view::npos : dot;
}

} // namespace

std::string safe_file_name(std::string_view suggested) {
    const auto slash = suggested.find_last_of("/\\");
    if (slash != std::string_view::npos) {
        suggested.remove_prefix(slash + 1);
    }
    std::string name;
    for (const char32_t c : url::detail::utf8_decode(suggested)) {
        url::detail::utf8_append(name, is_unwanted(c) ? U'_' : c);
    }
    const auto first = name.find_first_not_of(". ");
    if (first == std::string::npos) {
        return "download";
    }
    name.erase(0, first);
    name.erase(name.find_last_not_of(". ") + 1);
    if (name.size() > MAX_NAME_BYTES) {
        const auto dot = extension_at(name);
        const std::string_view extension =
            dot != std::string::npos && name.size() - dot <= MAX_NAME_BYTES / 4
                ? std::string_view(name).substr(dot)
                : std::string_view();
        std::string shorter(url::detail::utf8_cut(name, MAX_NAME_BYTES - extension.size()));
        if (extension.empty()) {
            shorter.erase(shorter.find_last_not_of(". ") + 1); // the cut may end on either
        }
        shorter.append(extension);
        name = std::move(shorter);
    }
    return name;
}

std::string numbered_name(std::string_view name, unsigned n) {
    if (n == 0) {
        return std::string(name);
    }
    const auto dot = extension_at(name);
    const auto stem = name.substr(0, dot);
    const auto extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
    std::string numbered(stem);
    numbered.append(" (").append(std::to_string(n)).append(")").append(extension);
    return numbered;
}

} // namespace casement::download
