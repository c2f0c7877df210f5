// Portable parts of menus: accelerator text and the D-Bus menu protocol's label and shortcut
// forms.

#include "casement/core/menu.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace casement {

namespace {

// Each byte goes through std::tolower as an unsigned char, so a byte above 0x7F is never passed as
// a negative value.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Named keys accepted as the key of an accelerator, in their written form.
constexpr std::array<std::string_view, 44> NAMED_KEYS = {
    "F1",     "F2",     "F3",     "F4",    "F5",     "F6",    "F7",    "F8",     "F9",
    "F10",    "F11",    "F12",    "F13",   "F14",    "F15",   "F16",   "F17",    "F18",
    "F19",    "F20",    "F21",    "F22",   "F23",    "F24",   "Space", "Tab",    "Backspace",
    "Delete", "Insert", "Return", "Enter", "Escape", "Home",  "End",   "PageUp", "PageDown",
    "Up",     "Down",   "Left",   "Right", "Plus",   "Minus", "Comma", "Period",
};

} // namespace

// Splits at every '+', takes each piece but the last as a modifier and the last as the key. For
// example, "cmdorctrl+shift+q" gives control and shift set and key "Q". Empty pieces are kept, so
// "" and "Ctrl+" are refused with "no key". A plus key is written "Plus".
Result<Accelerator> parse_accelerator(std::string_view text) {
    Accelerator out;
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto plus = text.find('+', start);
        // When no '+' remains, npos as the length takes the rest of the text as the last piece.
        parts.push_back(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
        if (plus == std::string_view::npos) {
            break;
        }
        start = plus + 1;
    }
    const auto bad = [&](std::string_view why) {
        return Error{"invalid accelerator \"" + std::string(text) + "\": " + std::string(why)};
    };
    // Modifier names compare without regard to case, and several spellings set one flag, so
    // "Ctrl+Control+A" is refused as a modifier given twice.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const auto name = lower(parts[i]);
        bool* flag = nullptr;
        if (name == "ctrl" || name == "control" || name == "cmdorctrl" ||
            name == "commandorcontrol") {
            flag = &out.control;
        } else if (name == "alt" || name == "option") {
            flag = &out.alt;
        } else if (name == "shift") {
            flag = &out.shift;
        } else if (name == "super" || name == "meta" || name == "cmd" || name == "command") {
            flag = &out.super;
        } else {
            return bad("unknown modifier \"" + std::string(parts[i]) + "\"");
        }
        if (*flag) {
            return bad("modifier given twice");
        }
        *flag = true;
    }
    const std::string_view key = parts.back();
    if (key.empty()) {
        return bad("no key");
    }
    // A single letter or digit is stored upper-cased, so "ctrl+q" and "Ctrl+Q" read as equal
    // accelerators.
    if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0])) != 0) {
        out.key =
            std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(key[0]))));
        return out;
    }
    // Named keys match without regard to case but are stored in the table's spelling, so "pageup"
    // becomes "PageUp". "Enter" and "Return" stay distinct keys.
    const auto named = std::find_if(NAMED_KEYS.begin(), NAMED_KEYS.end(),
                                    [&](std::string_view n) { return lower(n) == lower(key); });
    if (named == NAMED_KEYS.end()) {
        return bad("unknown key \"" + std::string(key) + "\"");
    }
    out.key = std::string(*named);
    return out;
}

// Copies byte by byte, so multi-byte UTF-8 passes through unchanged; for example, "Save_As"
// becomes "Save__As".
std::string escape_menu_label(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        out.push_back(c);
        if (c == '_') {
            out.push_back('_');
        }
    }
    return out;
}

// Modifiers come out in this fixed order whatever order the accelerator text gave, so
// "Shift+Ctrl+Q" yields Control, Shift, Q.
std::vector<std::string> menu_shortcut_keys(const Accelerator& accelerator) {
    std::vector<std::string> keys;
    if (accelerator.control) {
        keys.emplace_back("Control");
    }
    if (accelerator.alt) {
        keys.emplace_back("Alt");
    }
    if (accelerator.shift) {
        keys.emplace_back("Shift");
    }
    if (accelerator.super) {
        keys.emplace_back("Super");
    }
    keys.push_back(accelerator.key);
    return keys;
}

} // namespace casement
