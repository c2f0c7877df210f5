/*
 * Parses a Semantic Versioning string into a SemVer in one forward pass, using a cursor over the
 * text. parse_semver reads three numbers separated by dots, then optional pre-release identifiers
 * after '-' (stopping at '+'), then optional build identifiers after '+', and rejects any text
 * left over. Every step returns a Result. The first error goes straight back to the caller, and
 * Reader::fail puts the whole input into its message. The Reader keeps only a read position, so
 * these steps must run in this order.
 */
#include "casement/core/semver.hpp"

#include <limits>

namespace casement {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool at_end() const { return pos_ == text_.size(); }
    // Unchecked access: every caller tests at_end() first.
    char peek() const { return text_[pos_]; }
    // Advances only on a match, so a failed consume leaves the position where the next check
    // expects it.
    bool consume(char c) {
        if (at_end() || peek() != c) {
            return false;
        }
        ++pos_;
        return true;
    }

    // For example, "1.x.3" gives: invalid semantic version "1.x.3": minor number is missing.
    Error fail(std::string_view reason) const {
        return Error{"invalid semantic version \"" + std::string(text_) +
                     "\": " + std::string(reason)};
    }

    // A version core number: "0" or digits without a leading zero, within 64 bits.
    Result<std::uint64_t> number(std::string_view what) {
        const std::size_t start = pos_;
        std::uint64_t value = 0;
        while (!at_end() && is_digit(peek())) {
            const auto digit = static_cast<std::uint64_t>(peek() - '0');
            // Rejects before multiplying, because value * 10 + digit fits only while value <= (max
            // - digit) / 10. With digit 6, value 1844674407370955161 exceeds 1844674407370955160
            // and fails. With digit 5, the same value passes and the result is exactly
            // 18446744073709551615.
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                return fail(std::string(what) + " number does not fit in 64 bits");
            }
            value = value * 10 + digit;
            ++pos_;
        }
        // No digit was read. For example, in "1..2" the minor number finds '.' at once.
        if (pos_ == start) {
            return fail(std::string(what) + " number is missing");
        }
        // A lone "0" passes, but "01" fails. The digits are consumed first, so the zero is
        // reported as a leading zero and not as unexpected text.
        if (pos_ - start > 1 && text_[start] == '0') {
            return fail(std::string(what) + " number has a leading zero");
        }
        return value;
    }

    // Dot-separated identifiers up to `stop` (or the end); numeric ones checked for leading
    // zeros only when `numeric_rule` is set (pre-release, not build metadata).
    Result<std::vector<std::string>> identifiers(std::string_view what, char stop,
                                                 bool numeric_rule) {
        std::vector<std::string> out;
        while (true) {
            const std::size_t start = pos_;
            bool all_digits = true;
            // Build metadata passes '\0' as the stop, so its scan runs to the end unless the text
            // holds a NUL character, which then surfaces as unexpected text.
            while (!at_end() && peek() != '.' && peek() != stop) {
                if (!is_identifier_char(peek())) {
                    return fail(std::string(what) +
                                " identifier holds a character other than [0-9A-Za-z-]");
                }
                all_digits = all_digits && is_digit(peek());
                ++pos_;
            }
            const std::string_view id = text_.substr(start, pos_ - start);
            // Catches a trailing or doubled dot and a bare separator: "1.2.3-", "1.2.3-a..b" and
            // "1.2.3-a." all fail here.
            if (id.empty()) {
                return fail(std::string(what) + " identifier is empty");
            }
            // Only all-digit identifiers are checked, so "0a" is allowed while "01" is rejected in
            // pre-release. Build metadata accepts both.
            if (numeric_rule && all_digits && id.size() > 1 && id.front() == '0') {
                return fail("numeric " + std::string(what) + " identifier has a leading zero");
            }
            out.emplace_back(id);
            // The stop character is left unconsumed, so parse_semver can test for '+' next.
            if (!consume('.')) {
                return out;
            }
        }
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

} // namespace

Result<SemVer> parse_semver(std::string_view text) {
    Reader in(text);
    SemVer v;

    auto major = in.number("major");
    if (!major) {
        return major.error();
    }
    if (!in.consume('.')) {
        return in.fail("expected \".\" after the major number");
    }
    auto minor = in.number("minor");
    if (!minor) {
        return minor.error();
    }
    if (!in.consume('.')) {
        return in.fail("expected \".\" after the minor number");
    }
    auto patch = in.number("patch");
    if (!patch) {
        return patch.error();
    }
    // Fields are filled only after all three numbers have parsed. A failed parse never returns a
    // partly set SemVer.
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;

    if (in.consume('-')) {
        // For example, "1.0.0-rc.1+b5" gives pre_release {"rc","1"} and then build {"b5"}.
        auto pre = in.identifiers("pre-release", '+', true);
        if (!pre) {
            return pre.error();
        }
        v.pre_release = std::move(pre).value();
    }
    if (in.consume('+')) {
        auto build = in.identifiers("build", '\0', false);
        if (!build) {
            return build.error();
        }
        v.build = std::move(build).value();
    }
    if (!in.at_end()) {
        return in.fail("unexpected text after the version");
    }
    return v;
}

} // namespace casement
