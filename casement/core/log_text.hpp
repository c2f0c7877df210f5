#pragma once
// Lines for the standard error stream that may carry what a page supplied (an exception's
// text, an address). Header-only: the web-process extension writes such lines too.

#include <cstddef>
#include <string>
#include <string_view>

namespace casement::log {

// `text` with every byte outside printable ASCII written as "\xNN" (and "\" as "\\"), so that
// a page's text stays on its own line: no line breaks, no terminal controls, nothing that
// could pass for a line of the program's own.
inline std::string escape(std::string_view text) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            out.append("\\\\");
        } else if (c >= 0x20 && c < 0x7F) {
            out.push_back(ch);
        } else {
            out.append("\\x").push_back(DIGITS[c >> 4]);
            out.push_back(DIGITS[c & 0xF]);
        }
    }
    return out;
}

// What to write for the next repeat of one kind of note: the first `shown` are written, then
// one line saying that the rest are not, then nothing, so a page that repeats a fault as fast
// as it can cannot fill the log.
class Repeats {
public:
    enum class Say { Note, Summary, Nothing };
    static constexpr unsigned SHOWN = 5;

    Say next() {
        if (count_ < SHOWN) {
            ++count_;
            return Say::Note;
        }
        if (count_ == SHOWN) {
            ++count_;
            return Say::Summary;
        }
        return Say::Nothing;
    }

private:
    unsigned count_ = 0;
};

} // namespace casement::log
