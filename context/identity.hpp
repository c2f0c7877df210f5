/*
 * Keeps the application's names, version, remote addresses, window labels and start-up thread
 * settings as compile-time constants. Composite texts are built from their parts with Join, and
 * the static assertions pin the composed results and several lengths, so editing one part without
 * the others stops the build instead of yielding mismatched texts.
 */
#pragma once
// The application's compiled-in identity: names, version, addresses and window labels.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace ovn {

namespace detail {

// Joins constant texts at compile time into static storage, so composed addresses stay
// plain string_views with no start-up cost and no chance of drifting from their parts.
template <const std::string_view&... Parts> struct Join {
    static constexpr auto storage = [] {
        // One char more than the parts' total; the array starts zeroed, so that last char stays
        // zero. Parts of 3 and 2 chars give an array of 6 and a view of 5; with no parts the "+ 0"
        // gives one char and an empty view.
        std::array<char, (Parts.size() + ... + 0) + 1> out{};
        std::size_t at = 0;
        ((std::copy(Parts.begin(), Parts.end(), out.begin() + static_cast<std::ptrdiff_t>(at)),
          at += Parts.size()),
         ...);
        return out;
    }();
    // Leaves out the trailing zero, so value covers exactly the joined characters.
    static constexpr std::string_view value{storage.data(), storage.size() - 1};
};

// Wildcard tails: joined to the member origin this gives a pattern for every page under it, and
// joined to the pop-out prefix one for every pop-out label.
inline constexpr std::string_view ANY_PATH = "/*";
inline constexpr std::string_view ANY_SUFFIX = "*";

} // namespace detail

inline constexpr std::string_view PRODUCT_NAME = "OVN Virizide Der";
inline constexpr std::string_view APP_VERSION = "1.2.0";
inline constexpr std::string_view APP_IDENTIFIER = "com.ovnguild.virizideder";
inline constexpr std::string_view MAKER = "Brisvale";
inline constexpr std::string_view DESCRIPTION =
    "OVN Virizide Der: the club's trading terminal as a desktop app";
inline constexpr std::string_view PACKAGE_NAME = "ovn-virizide-der";

inline constexpr std::string_view CLUB_DOMAIN = "ovnguild.com";
inline constexpr std::string_view MEMBER_ORIGIN = "https://member.ovnguild.com";
inline constexpr std::string_view START_PATH = "/trading?pro=1";
inline constexpr std::string_view START_URL = detail::Join<MEMBER_ORIGIN, START_PATH>::value;
inline constexpr std::string_view REMOTE_PAGE_PATTERN =
    detail::Join<MEMBER_ORIGIN, detail::ANY_PATH>::value;

inline constexpr std::string_view MAIN_LABEL = "main";
inline constexpr std::string_view POPOUT_LABEL_PREFIX = "popout-";
inline constexpr std::string_view POPOUT_WINDOW_PATTERN =
    detail::Join<POPOUT_LABEL_PREFIX, detail::ANY_SUFFIX>::value;

inline constexpr std::string_view CONTEXT_THREAD_NAME = "casement: creating generated ctx";
// 8 × 1024 × 1024 bytes, that is 8 MiB.
inline constexpr std::size_t CONTEXT_THREAD_STACK_SIZE = std::size_t{8} * 1024 * 1024;

// Each assertion must be updated together with the constant it checks, or the build fails.
static_assert(PRODUCT_NAME.size() == 16);
static_assert(APP_IDENTIFIER.size() == 24);
static_assert(MEMBER_ORIGIN.size() == 27);
static_assert(MEMBER_ORIGIN.ends_with(CLUB_DOMAIN));
static_assert(START_URL == "https://member.ovnguild.com/trading?pro=1");
static_assert(REMOTE_PAGE_PATTERN == "https://member.ovnguild.com/*");
static_assert(REMOTE_PAGE_PATTERN.size() == 29);
static_assert(POPOUT_WINDOW_PATTERN == "popout-*");
static_assert(CONTEXT_THREAD_NAME.size() == 32);

} // namespace ovn
