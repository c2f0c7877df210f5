// The URL API's setters (state-override parsing).
//
// Input: one selector byte (which setter), then "href\0value". After any setter the URL must
// still serialise to text that parses again to the same serialisation.

#include "casement/core/url.hpp"
#include "fuzz/fuzz_input.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using casement::url::Url;

void apply(Url& u, std::uint8_t selector, std::string_view value) {
    switch (selector % 10) {
    case 0:
        return u.set_href(value);
    case 1:
        return u.set_protocol(value);
    case 2:
        return u.set_username(value);
    case 3:
        return u.set_password(value);
    case 4:
        return u.set_host(value);
    case 5:
        return u.set_hostname(value);
    case 6:
        return u.set_port(value);
    case 7:
        return u.set_pathname(value);
    case 8:
        return u.set_search(value);
    default:
        return u.set_hash(value);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint8_t selector = data[0];
    const auto fields = ovn::fuzz::split_fields(ovn::fuzz::as_text(data + 1, size - 1));
    auto parsed = casement::url::parse(fields[0]);
    if (!parsed) {
        return 0;
    }
    Url& u = *parsed;
    const std::string before = u.href();
    apply(u, selector, fields.size() > 1 ? fields[1] : std::string_view{});
    // A second setter on the changed record reaches states a single one cannot.
    if (fields.size() > 2) {
        apply(u, static_cast<std::uint8_t>(selector / 10), fields[2]);
    }

    const std::string href = u.href();
    const auto again = casement::url::parse(href);
    ovn::fuzz::check(again.ok(), "a URL changed by a setter parses again", before + " -> " + href);
    ovn::fuzz::check(again->href() == href, "serialisation after a setter is stable",
                     before + " -> " + href + " -> " + again->href());
    return 0;
}
