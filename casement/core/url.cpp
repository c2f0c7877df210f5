// The basic URL parser (a state machine over code points), the serialiser and the URL API.

#include "casement/core/url.hpp"
#include "casement/core/url_detail.hpp"

#include <array>

namespace casement::url {

using namespace detail;

namespace {

// Code point fed to the states one step past the end of the input. Its value lies above every
// Unicode code point, so it never equals a character a state tests.
constexpr char32_t kEof = 0xFFFFFFFF;

// With none, the parser runs a full parse from scheme_start. Any other value, passed as the
// override, starts the parse in that state so that it edits one component.
enum class State {
    none,
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    hostname,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

struct SpecialScheme {
    std::string_view name;
    int port; // -1: none
};
// Special schemes and their default ports. file has none, so default_port returns nullopt for it.
constexpr std::array<SpecialScheme, 6> kSpecial{{
    {"ftp", 21},
    {"file", -1},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

bool is_special_scheme(std::string_view scheme) {
    for (const auto& s : kSpecial)
        if (s.name == scheme)
            return true;
    return false;
}

// Accepts '|' as well as ':', so "c|" counts. The normalized form below is checked on stored
// segments and allows only ':'.
bool is_windows_drive_letter(std::u32string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == U':' || s[1] == U'|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

// "c:" counts only when it ends the input or is followed by '/', '\\', '?' or '#'; "c:x" does not
// count.
bool starts_with_windows_drive_letter(std::u32string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2)))
        return false;
    if (s.size() == 2)
        return true;
    const char32_t c = s[2];
    return c == U'/' || c == U'\\' || c == U'?' || c == U'#';
}

// Lowers only a, so b must already be lowercase. "%2E" then matches "%2e".
bool ieq(std::u32string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != static_cast<unsigned char>(b[i]))
            return false;
    return true;
}

bool is_single_dot(std::u32string_view s) {
    return s == U"." || ieq(s, "%2e");
}

// Also matches percent-encoded dots, so ".%2E" is treated like "..".
bool is_double_dot(std::u32string_view s) {
    return s == U".." || ieq(s, ".%2e") || ieq(s, "%2e.") || ieq(s, "%2e%2e");
}

// Removes leading and trailing C0 control or space.
std::u32string_view trim_c0_space(std::u32string_view s) {
    // Values up to 0x20 cover every C0 control and the space.
    while (!s.empty() && s.front() <= 0x20)
        s.remove_prefix(1);
    while (!s.empty() && s.back() <= 0x20)
        s.remove_suffix(1);
    return s;
}

} // namespace

// The state machine. With a state override it edits the given record in place, as the
// setters need; otherwise it fills a fresh record.
class Parser {
public:
    Parser(Url& url, const Url* base, State override)
        : url_(url), base_(base), override_(override) {}

    // Returns an empty message on success.
    std::optional<Error> run(std::u32string input) {
        // Only a full parse trims; a setter's value keeps its edges.
        if (override_ == State::none)
            input = std::u32string(trim_c0_space(input));
        // Tabs, LF and CR are removed from anywhere in the input, including inside components.
        std::erase_if(input, [](char32_t c) { return c == 0x09 || c == 0x0A || c == 0x0D; });
        input_ = std::move(input);
        state_ = override_ == State::none ? State::scheme_start : override_;

        // p_ is signed because states move it back with back() or reset it to -1, and the loop's
        // ++p_ then lands on the index they want.
        const auto n = static_cast<std::ptrdiff_t>(input_.size());
        for (p_ = 0;; ++p_) {
            const char32_t c = (p_ >= 0 && p_ < n) ? input_[static_cast<std::size_t>(p_)] : kEof;
            const auto step = dispatch(c);
            if (step == Step::fail)
                return error_ ? *error_ : Error{"invalid URL"};
            // The loop ends after a step taken at kEof. If that step moved p_ back, the new state
            // also gets to see the end before the loop stops.
            if (step == Step::done || p_ >= n)
                return std::nullopt;
        }
    }

private:
    enum class Step { next, done, fail };

    Step fail(std::string reason) {
        error_ = Error{std::move(reason)};
        return Step::fail;
    }

    // An index out of range gives an empty view instead of throwing, so remaining() is empty at
    // the last code point and at kEof.
    std::u32string_view from(std::ptrdiff_t i) const {
        if (i < 0 || static_cast<std::size_t>(i) >= input_.size())
            return {};
        return std::u32string_view(input_).substr(static_cast<std::size_t>(i));
    }
    std::u32string_view remaining() const { return from(p_ + 1); }
    std::u32string_view from_pointer() const { return from(p_); }
    // The loop's increment then re-reads the same code point in the new state.
    void back() { --p_; }

    bool special() const { return is_special_scheme(url_.scheme_); }
    bool includes_credentials() const { return !url_.username_.empty() || !url_.password_.empty(); }

    // A file URL whose only segment is a drive letter such as "C:" keeps it, so ".." cannot climb
    // above the drive.
    void shorten_path() {
        auto& path = url_.path_segments_;
        if (url_.scheme_ == "file" && path.size() == 1 &&
            is_normalized_windows_drive_letter(path[0]))
            return;
        if (!path.empty())
            path.pop_back();
    }

    Step dispatch(char32_t c) {
        switch (state_) {
        case State::scheme_start:
            return scheme_start(c);
        case State::scheme:
            return scheme(c);
        case State::no_scheme:
            return no_scheme(c);
        case State::special_relative_or_authority:
            // Given "//", the second slash is skipped by advancing p_ here. Anything else is
            // re-read in the relative state.
            if (c == U'/' && !remaining().empty() && remaining()[0] == U'/') {
                state_ = State::special_authority_ignore_slashes;
                ++p_;
            } else {
                state_ = State::relative;
                back();
            }
            return Step::next;
        case State::path_or_authority:
            // Entered after the scheme state consumed one '/', so a '/' here completes "//".
            if (c == U'/') {
                state_ = State::authority;
            } else {
                state_ = State::path;
                back();
            }
            return Step::next;
        case State::relative:
            return relative(c);
        case State::relative_slash:
            return relative_slash(c);
        case State::special_authority_slashes:
            // Both branches go on to ignore_slashes: missing slashes after a special scheme are
            // tolerated, as in "http:host".
            if (c == U'/' && !remaining().empty() && remaining()[0] == U'/') {
                state_ = State::special_authority_ignore_slashes;
                ++p_;
            } else {
                state_ = State::special_authority_ignore_slashes;
                back();
            }
            return Step::next;
        case State::special_authority_ignore_slashes:
            // Skips any run of '/' and '\\', so "http:\\\\host" reaches the authority.
            if (c != U'/' && c != U'\\') {
                state_ = State::authority;
                back();
            }
            return Step::next;
        case State::authority:
            return authority(c);
        case State::host:
        case State::hostname:
            return host(c);
        case State::port:
            return port(c);
        case State::file:
            return file(c);
        case State::file_slash:
            return file_slash(c);
        case State::file_host:
            return file_host(c);
        case State::path_start:
            return path_start(c);
        case State::path:
            return path(c);
        case State::opaque_path:
            return opaque_path(c);
        case State::query:
            return query(c);
        case State::fragment:
            // Encoded one code point at a time as it arrives; kEof adds nothing.
            if (c != kEof)
                percent_encode_append(*url_.fragment_, c, EncodeSet::fragment);
            return Step::next;
        case State::none:
            break;
        }
        // No transition sets state_ to none, because none only marks a full parse. Reaching this
        // branch fails.
        return fail("internal parser state");
    }

    Step scheme_start(char32_t c) {
        if (c != kEof && is_ascii_alpha(c)) {
            buffer_.push_back(ascii_lower(c));
            state_ = State::scheme;
        } else if (override_ == State::none) {
            state_ = State::no_scheme;
            back();
        } else {
            return fail("scheme must start with a letter");
        }
        return Step::next;
    }

    Step scheme(char32_t c) {
        if (c != kEof && (is_ascii_alnum(c) || c == U'+' || c == U'-' || c == U'.')) {
            buffer_.push_back(ascii_lower(c));
            return Step::next;
        }
        if (c == U':') {
            // A setter may not move a URL between special and non-special schemes, may not turn
            // one with credentials or a port into file, and may not move a file URL with an empty
            // host away from file.
            const std::string candidate = utf8_encode(buffer_);
            if (override_ != State::none) {
                if (special() != is_special_scheme(candidate))
                    return fail("cannot switch between special and non-special schemes");
                if ((includes_credentials() || url_.port_) && candidate == "file")
                    return fail("file URLs cannot have credentials or a port");
                if (url_.scheme_ == "file" && url_.host_ && url_.host_->empty())
                    return fail("file URL with an empty host must stay file");
            }
            url_.scheme_ = candidate;
            if (override_ != State::none) {
                // Drops a port equal to the new scheme's default, for example port 443 after
                // switching to https.
                if (url_.port_ && default_port(url_.scheme_) == url_.port_)
                    url_.port_.reset();
                // set_protocol appends ':', so a scheme override always stops at its first ':'.
                return Step::done;
            }
            buffer_.clear();
            if (url_.scheme_ == "file") {
                state_ = State::file;
            } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
                state_ = State::special_relative_or_authority;
            } else if (special()) {
                state_ = State::special_authority_slashes;
            } else if (!remaining().empty() && remaining()[0] == U'/') {
                state_ = State::path_or_authority;
                ++p_;
            } else {
                // Anything else is an opaque path, as in "mailto:x", held whole in a single
                // segment.
                url_.opaque_path_ = true;
                url_.path_segments_.assign(1, std::string());
                state_ = State::opaque_path;
            }
            return Step::next;
        }
        // No ':' was found, so the letters read were not a scheme. With p_ at -1, the loop's
        // increment restarts at index 0 in no_scheme, so "foo/bar" is re-read as a relative
        // reference.
        if (override_ == State::none) {
            buffer_.clear();
            state_ = State::no_scheme;
            p_ = -1; // start over from the first code point
            return Step::next;
        }
        return fail("invalid scheme");
    }

    // A relative reference needs a base. Against a base with an opaque path only a fragment is
    // allowed, as in "#x" against "mailto:a".
    Step no_scheme(char32_t c) {
        if (!base_ || (base_->opaque_path_ && c != U'#'))
            return fail(base_ ? "relative URL against a base with an opaque path"
                              : "relative URL without a base");
        if (base_->opaque_path_ && c == U'#') {
            url_.scheme_ = base_->scheme_;
            url_.path_segments_ = base_->path_segments_;
            url_.opaque_path_ = true;
            url_.query_ = base_->query_;
            url_.fragment_ = std::string();
            state_ = State::fragment;
        } else {
            // Against a file base the file state resolves the reference; other bases use relative.
            state_ = base_->scheme_ != "file" ? State::relative : State::file;
            back();
        }
        return Step::next;
    }

    Step relative(char32_t c) {
        url_.scheme_ = base_->scheme_;
        if (c == U'/' || (special() && c == U'\\')) {
            state_ = State::relative_slash;
            return Step::next;
        }
        url_.username_ = base_->username_;
        url_.password_ = base_->password_;
        url_.host_ = base_->host_;
        url_.port_ = base_->port_;
        url_.path_segments_ = base_->path_segments_;
        url_.query_ = base_->query_;
        if (c == U'?') {
            url_.query_ = std::string();
            state_ = State::query;
        } else if (c == U'#') {
            url_.fragment_ = std::string();
            state_ = State::fragment;
        } else if (c != kEof) {
            url_.query_.reset();
            shorten_path();
            state_ = State::path;
            back();
        }
        return Step::next;
    }

    // A second slash starts a new authority. Any other character keeps the base's host and starts
    // an absolute path.
    Step relative_slash(char32_t c) {
        if (special() && (c == U'/' || c == U'\\')) {
            state_ = State::special_authority_ignore_slashes;
        } else if (c == U'/') {
            state_ = State::authority;
        } else {
            url_.username_ = base_->username_;
            url_.password_ = base_->password_;
            url_.host_ = base_->host_;
            url_.port_ = base_->port_;
            state_ = State::path;
            back();
        }
        return Step::next;
    }

    Step authority(char32_t c) {
        // On each '@' the buffer holds credentials. A later '@' means the earlier one was data, so
        // "%40" is prepended. Only the first ':' across every buffer splits the username from the
        // password.
        if (c == U'@') {
            if (at_sign_seen_)
                buffer_.insert(0, U"%40");
            at_sign_seen_ = true;
            for (char32_t cp : buffer_) {
                if (cp == U':' && !password_token_seen_) {
                    password_token_seen_ = true;
                    continue;
                }
                percent_encode_append(password_token_seen_ ? url_.password_ : url_.username_, cp,
                                      EncodeSet::userinfo);
            }
            buffer_.clear();
        } else if (c == kEof || c == U'/' || c == U'?' || c == U'#' || (special() && c == U'\\')) {
            if (at_sign_seen_ && buffer_.empty())
                return fail("credentials without a host");
            p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
            buffer_.clear();
            state_ = State::host;
        } else {
            buffer_.push_back(c);
        }
        return Step::next;
    }

    Step host(char32_t c) {
        // A host setter on a file URL is handed to file_host, which applies the file rules.
        if (override_ != State::none && url_.scheme_ == "file") {
            back();
            state_ = State::file_host;
            return Step::next;
        }
        // ':' inside brackets is part of an IPv6 address, as in "[::1]:8080"; only a ':' outside
        // them starts the port.
        if (c == U':' && !inside_brackets_) {
            if (buffer_.empty())
                return fail("missing host");
            // A hostname setter rejects a port.
            if (override_ == State::hostname)
                return fail("hostname cannot contain a port");
            auto h = parse_host(buffer_, !special());
            if (!h)
                return fail(h.error().message);
            url_.host_ = std::move(*h);
            buffer_.clear();
            state_ = State::port;
            return Step::next;
        }
        if (c == kEof || c == U'/' || c == U'?' || c == U'#' || (special() && c == U'\\')) {
            // Steps back so that path_start sees the terminator.
            back();
            if (special() && buffer_.empty())
                return fail("missing host");
            // A setter may not empty the host of a URL that keeps credentials or a port.
            if (override_ != State::none && buffer_.empty() &&
                (includes_credentials() || url_.port_))
                return fail("cannot remove the host of a URL with credentials or a port");
            auto h = parse_host(buffer_, !special());
            if (!h)
                return fail(h.error().message);
            url_.host_ = std::move(*h);
            buffer_.clear();
            state_ = State::path_start;
            // A setter stops once the host is stored, leaving the path as it was.
            if (override_ != State::none)
                return Step::done;
            return Step::next;
        }
        if (c == U'[')
            inside_brackets_ = true;
        if (c == U']')
            inside_brackets_ = false;
        buffer_.push_back(c);
        return Step::next;
    }

    Step port(char32_t c) {
        if (c != kEof && is_ascii_digit(c)) {
            buffer_.push_back(c);
            return Step::next;
        }
        // In a setter, any non-digit ends the port. set_port("8080abc") stores 8080, while
        // set_port("abc") fails because the buffer is empty.
        if (c == kEof || c == U'/' || c == U'?' || c == U'#' || (special() && c == U'\\') ||
            override_ != State::none) {
            if (!buffer_.empty()) {
                std::uint32_t value = 0;
                for (char32_t d : buffer_) {
                    // Checked after each digit, so a long digit string fails before the 32-bit
                    // value can overflow: "65536" fails at its last digit.
                    value = value * 10 + (d - U'0');
                    if (value > 65535)
                        return fail("port out of range");
                }
                const auto port = static_cast<std::uint16_t>(value);
                if (default_port(url_.scheme_) == port)
                    url_.port_.reset();
                else
                    url_.port_ = port;
                buffer_.clear();
                if (override_ != State::none)
                    return Step::done;
            }
            // A setter that reaches this point had an empty buffer, meaning no digits were given.
            if (override_ != State::none)
                return fail("invalid port");
            state_ = State::path_start;
            back();
            return Step::next;
        }
        return fail("invalid port");
    }

    Step file(char32_t c) {
        url_.scheme_ = "file";
        // A file URL always has a host, empty here unless the base supplies one.
        url_.host_ = std::string();
        if (c == U'/' || c == U'\\') {
            state_ = State::file_slash;
        } else if (base_ && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            url_.path_segments_ = base_->path_segments_;
            url_.query_ = base_->query_;
            if (c == U'?') {
                url_.query_ = std::string();
                state_ = State::query;
            } else if (c == U'#') {
                url_.fragment_ = std::string();
                state_ = State::fragment;
            } else if (c != kEof) {
                url_.query_.reset();
                // A reference that starts with a drive letter replaces the base path. Any other
                // reference drops the base's last segment, as in relative.
                if (!starts_with_windows_drive_letter(from_pointer()))
                    shorten_path();
                else
                    url_.path_segments_.clear();
                state_ = State::path;
                back();
            }
        } else {
            state_ = State::path;
            back();
        }
        return Step::next;
    }

    Step file_slash(char32_t c) {
        if (c == U'/' || c == U'\\') {
            state_ = State::file_host;
            return Step::next;
        }
        // For "file:/x" against a file base, the base's host is kept, and so is its drive letter
        // unless the reference brings its own.
        if (base_ && base_->scheme_ == "file") {
            url_.host_ = base_->host_;
            if (!starts_with_windows_drive_letter(from_pointer()) &&
                !base_->path_segments_.empty() &&
                is_normalized_windows_drive_letter(base_->path_segments_[0]))
                url_.path_segments_.push_back(base_->path_segments_[0]);
        }
        state_ = State::path;
        back();
        return Step::next;
    }

    Step file_host(char32_t c) {
        if (c == kEof || c == U'/' || c == U'\\' || c == U'?' || c == U'#') {
            back();
            if (override_ == State::none && is_windows_drive_letter(buffer_)) {
                // The buffer is kept: the path state takes it as the first segment.
                state_ = State::path;
            } else if (buffer_.empty()) {
                url_.host_ = std::string();
                if (override_ != State::none)
                    return Step::done;
                state_ = State::path_start;
            } else {
                auto h = parse_host(buffer_, !special());
                if (!h)
                    return fail(h.error().message);
                if (*h == "localhost")
                    h->clear();
                url_.host_ = std::move(*h);
                if (override_ != State::none)
                    return Step::done;
                buffer_.clear();
                state_ = State::path_start;
            }
            return Step::next;
        }
        buffer_.push_back(c);
        return Step::next;
    }

    Step path_start(char32_t c) {
        // A special path is always handled in the path state, and a leading '/' or '\\' is
        // swallowed here.
        if (special()) {
            state_ = State::path;
            if (c != U'/' && c != U'\\')
                back();
        } else if (override_ == State::none && c == U'?') {
            url_.query_ = std::string();
            state_ = State::query;
        } else if (override_ == State::none && c == U'#') {
            url_.fragment_ = std::string();
            state_ = State::fragment;
        } else if (c != kEof) {
            state_ = State::path;
            if (c != U'/')
                back();
        } else if (override_ != State::none && !url_.host_) {
            // Clearing the path of a non-special URL without a host still leaves the path "/", as
            // one empty segment.
            url_.path_segments_.emplace_back();
        }
        return Step::next;
    }

    Step path(char32_t c) {
        // A segment ends at '/', at '\\' for special schemes, and at '?' or '#' only in a full
        // parse. In a setter those two are path data.
        const bool slash = c == U'/' || (special() && c == U'\\');
        if (c == kEof || slash || (override_ == State::none && (c == U'?' || c == U'#'))) {
            // ".." pops a segment. At the end of the path it also adds an empty one, so "/a/b/.."
            // becomes "/a/", the same result as "/a/b/../".
            if (is_double_dot(buffer_)) {
                shorten_path();
                if (!slash)
                    url_.path_segments_.emplace_back();
            } else if (is_single_dot(buffer_) && !slash) {
                // A final "." leaves a trailing slash: "/a/." becomes "/a/".
                url_.path_segments_.emplace_back();
            } else if (!is_single_dot(buffer_)) {
                if (url_.scheme_ == "file" && url_.path_segments_.empty() &&
                    is_windows_drive_letter(buffer_))
                    buffer_[1] = U':';
                url_.path_segments_.push_back(percent_encode(buffer_, EncodeSet::path));
            }
            buffer_.clear();
            if (c == U'?') {
                url_.query_ = std::string();
                state_ = State::query;
            } else if (c == U'#') {
                url_.fragment_ = std::string();
                state_ = State::fragment;
            }
        } else {
            buffer_.push_back(c);
        }
        return Step::next;
    }

    Step opaque_path(char32_t c) {
        // The scheme state created this single segment before entering the opaque path state.
        auto& path = url_.path_segments_[0];
        if (c == U'?') {
            url_.query_ = std::string();
            state_ = State::query;
        } else if (c == U'#') {
            url_.fragment_ = std::string();
            state_ = State::fragment;
        } else if (c == U' ') {
            // A space before a query or fragment is encoded so that removing them later
            // cannot leave a trailing space behind.
            const auto rest = remaining();
            path += (!rest.empty() && (rest[0] == U'?' || rest[0] == U'#')) ? "%20" : " ";
        } else if (c != kEof) {
            // Only C0 controls and non-ASCII are encoded, so the path otherwise keeps its text as
            // written.
            percent_encode_append(path, c, EncodeSet::c0_control);
        }
        return Step::next;
    }

    Step query(char32_t c) {
        // The query is buffered and encoded once at its end, and special schemes use a wider
        // encode set. query_ must already hold a string, and each transition into this state sets
        // one.
        if ((override_ == State::none && c == U'#') || c == kEof) {
            *url_.query_ +=
                percent_encode(buffer_, special() ? EncodeSet::special_query : EncodeSet::query);
            buffer_.clear();
            if (c == U'#') {
                url_.fragment_ = std::string();
                state_ = State::fragment;
            }
        } else {
            buffer_.push_back(c);
        }
        return Step::next;
    }

    // A reference to the record being built or edited, and not owned by the parser.
    Url& url_;
    const Url* base_;
    State override_;
    State state_ = State::scheme_start;
    std::u32string input_;
    std::u32string buffer_;
    std::ptrdiff_t p_ = 0;
    // These flags persist across every '@' in one authority, which is how later '@'s and the first
    // ':' are recognized.
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
    std::optional<Error> error_;

public:
    // Setters parse without a base, so their values can never resolve as relative references.
    static std::optional<Error> run_override(Url& url, std::string_view input, State state) {
        Parser parser(url, nullptr, state);
        return parser.run(utf8_decode(input));
    }
};

// Builds into a fresh Url, so a failed parse never hands back a partial record.
Result<Url> parse(std::string_view input, const Url* base) {
    try {
        Url url;
        Parser parser(url, base, State::none);
        if (auto err = parser.run(utf8_decode(input)))
            return *err;
        return url;
    } catch (const std::exception& e) {
        // Only allocation failure can get here; the API promises not to throw.
        return Error{std::string("URL parsing failed: ") + e.what()};
    }
}

// The base is parsed first, and its errors are reported with their own prefix.
Result<Url> parse(std::string_view input, std::string_view base) {
    auto base_url = parse(base);
    if (!base_url)
        return Error{"invalid base URL: " + base_url.error().message};
    return parse(input, &*base_url);
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    for (const auto& s : kSpecial)
        if (s.name == scheme && s.port >= 0)
            return static_cast<std::uint16_t>(s.port);
    return std::nullopt;
}

bool Url::is_special() const {
    return is_special_scheme(scheme_);
}

// Each segment gets a leading '/': no segments gives "", and one empty segment gives "/".
std::string Url::path() const {
    if (opaque_path_)
        return path_segments_.empty() ? std::string() : path_segments_[0];
    std::string out;
    for (const auto& segment : path_segments_) {
        out.push_back('/');
        out += segment;
    }
    return out;
}

std::string Url::href() const {
    std::string out = scheme_ + ":";
    // Credentials and port appear only with a host, and a password appears only when non-empty.
    if (host_) {
        out += "//";
        if (!username_.empty() || !password_.empty()) {
            out += username_;
            if (!password_.empty())
                out += ":" + password_;
            out.push_back('@');
        }
        out += *host_;
        if (port_)
            out += ":" + std::to_string(*port_);
    } else if (!opaque_path_ && path_segments_.size() > 1 && path_segments_[0].empty()) {
        // Keeps "//" at the start of a host-less path from reading as an authority.
        out += "/.";
    }
    out += path();
    if (query_)
        out += "?" + *query_;
    if (fragment_)
        out += "#" + *fragment_;
    return out;
}

std::string Url::origin() const {
    if (scheme_ == "blob") {
        auto inner = parse(path());
        if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https"))
            return inner->origin();
        return "null";
    }
    // Only these schemes have a tuple origin. file and every other scheme give "null".
    if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" ||
        scheme_ == "wss") {
        std::string out = scheme_;
        out.append("://").append(host_.value_or(""));
        if (port_)
            out.append(":").append(std::to_string(*port_));
        return out;
    }
    return "null";
}

std::string Url::protocol() const {
    return scheme_ + ":";
}

std::string Url::host_port() const {
    if (!host_)
        return {};
    if (!port_)
        return *host_;
    return *host_ + ":" + std::to_string(*port_);
}

std::string Url::hostname() const {
    return host_.value_or("");
}

std::string Url::port_text() const {
    return port_ ? std::to_string(*port_) : std::string();
}

std::string Url::pathname() const {
    return path();
}

// An empty query gives "" just like no query, though href still prints the '?'.
std::string Url::search() const {
    return (!query_ || query_->empty()) ? std::string() : "?" + *query_;
}

std::string Url::hash() const {
    return (!fragment_ || fragment_->empty()) ? std::string() : "#" + *fragment_;
}

namespace {

// Turns any exception into an Error. Every setter below discards the result, so a rejected value
// leaves no signal.
std::optional<Error> override_parse(Url& url, std::string_view input, State state) {
    try {
        return Parser::run_override(url, input, state);
    } catch (const std::exception& e) {
        return Error{e.what()};
    }
}

// Credentials and a port need a non-empty host and a scheme other than file.
bool cannot_have_credentials_or_port(const Url& url) {
    return !url.host() || url.host()->empty() || url.scheme() == "file";
}

} // namespace

void Url::set_href(std::string_view value) {
    auto parsed = parse(value);
    // Invalid input leaves the URL unchanged.
    if (parsed)
        *this = std::move(*parsed);
}

void Url::set_protocol(std::string_view value) {
    // The appended ':' lets the scheme state finish. A value such as "https:" still works, because
    // the first ':' ends the override.
    std::string input(value);
    input.push_back(':');
    (void)override_parse(*this, input, State::scheme_start);
}

void Url::set_username(std::string_view value) {
    if (cannot_have_credentials_or_port(*this))
        return;
    // Stored directly after encoding, without running the parser.
    username_ = percent_encode(utf8_decode(value), EncodeSet::userinfo);
}

void Url::set_password(std::string_view value) {
    if (cannot_have_credentials_or_port(*this))
        return;
    password_ = percent_encode(utf8_decode(value), EncodeSet::userinfo);
}

void Url::set_host(std::string_view value) {
    // A URL with an opaque path has no host to set.
    if (opaque_path_)
        return;
    (void)override_parse(*this, value, State::host);
}

void Url::set_hostname(std::string_view value) {
    if (opaque_path_)
        return;
    (void)override_parse(*this, value, State::hostname);
}

void Url::set_port(std::string_view value) {
    if (cannot_have_credentials_or_port(*this))
        return;
    // An empty value removes the port instead of being parsed.
    if (value.empty()) {
        port_.reset();
        return;
    }
    (void)override_parse(*this, value, State::port);
}

void Url::set_pathname(std::string_view value) {
    if (opaque_path_)
        return;
    // The path is cleared first because the path states only append segments.
    path_segments_.clear();
    (void)override_parse(*this, value, State::path_start);
}

void Url::set_search(std::string_view value) {
    if (value.empty()) {
        query_.reset();
        return;
    }
    // The leading '?' is optional. set_search("?") leaves an empty query: search() returns "",
    // while href ends in '?'.
    if (value.front() == '?')
        value.remove_prefix(1);
    query_ = std::string();
    (void)override_parse(*this, value, State::query);
}

void Url::set_hash(std::string_view value) {
    if (value.empty()) {
        fragment_.reset();
        return;
    }
    if (value.front() == '#')
        value.remove_prefix(1);
    // Starts an empty fragment for the fragment state to append to.
    fragment_ = std::string();
    (void)override_parse(*this, value, State::fragment);
}

// Splits on '&', skips empty pieces and splits each remaining piece at its first '='. "a=1&&b"
// gives (a,"1") and (b,"").
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input) {
    std::vector<std::pair<std::string, std::string>> out;
    const auto decode = [](std::string_view bytes) {
        std::string s(bytes);
        // '+' becomes a space before percent-decoding, so "%2B" still decodes to '+'.
        for (auto& ch : s)
            if (ch == '+')
                ch = ' ';
        return utf8_encode(utf8_decode(percent_decode(s)));
    };
    std::size_t start = 0;
    // The condition uses <= so that the last piece is read. For empty input, one empty piece is
    // skipped and nothing is returned.
    while (start <= input.size()) {
        auto amp = input.find('&', start);
        if (amp == std::string_view::npos)
            amp = input.size();
        const auto piece = input.substr(start, amp - start);
        start = amp + 1;
        if (piece.empty())
            continue;
        const auto eq = piece.find('=');
        if (eq == std::string_view::npos)
            out.emplace_back(decode(piece), std::string());
        else
            out.emplace_back(decode(piece.substr(0, eq)), decode(piece.substr(eq + 1)));
    }
    return out;
}

} // namespace casement::url
