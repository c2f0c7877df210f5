#pragma once
// URL Pattern Standard: constructor strings, component compilation and matching.

#include "casement/core/result.hpp"
#include "casement/core/url.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace casement::urlpattern {

// The eight components of a URLPatternInit; absent members are "not given".
struct Init {
    std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash,
        base_url;
};

struct Options {
    bool ignore_case = false;
};

// Result of matching one component: the input and the named groups (absent for an
// unmatched optional group).
struct ComponentResult {
    std::string input;
    std::map<std::string, std::optional<std::string>> groups;
};

struct MatchResult {
    ComponentResult protocol, username, password, hostname, port, pathname, search, hash;
};

// Parses a constructor string into an Init (the constructor-string parser). base_url, when
// given, is recorded in the result as the standard does.
Result<Init> parse_constructor_string(std::string_view input,
                                      std::optional<std::string_view> base_url = std::nullopt);

class UrlPattern {
public:
    // Creates a pattern from an Init (process "pattern" init, then compile each component).
    static Result<UrlPattern> create(const Init& init, const Options& options = {});
    // Creates a pattern from a constructor string and optional base URL.
    static Result<UrlPattern> create(std::string_view input,
                                     std::optional<std::string_view> base_url = std::nullopt,
                                     const Options& options = {});

    // Component pattern strings as the URLPattern getters give them.
    const std::string& protocol() const;
    const std::string& username() const;
    const std::string& password() const;
    const std::string& hostname() const;
    const std::string& port() const;
    const std::string& pathname() const;
    const std::string& search() const;
    const std::string& hash() const;
    bool has_regexp_groups() const;

    bool test(const url::Url& url) const;
    bool test(std::string_view input,
              std::optional<std::string_view> base_url = std::nullopt) const;
    bool test(const Init& input) const;
    std::optional<MatchResult> exec(std::string_view input,
                                    std::optional<std::string_view> base_url = std::nullopt) const;
    std::optional<MatchResult> exec(const Init& input) const;

    UrlPattern(UrlPattern&&) noexcept;
    UrlPattern& operator=(UrlPattern&&) noexcept;
    ~UrlPattern();

    struct Impl;

private:
    explicit UrlPattern(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace casement::urlpattern
