// URL parser, with and without a base.
//
// Input: "input" or "input\0base". Besides not crashing, a parsed URL's serialisation must
// parse again to the same serialisation, and the two ways of giving a base must agree.

#include "casement/core/url.hpp"
#include "fuzz/fuzz_input.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using casement::url::Url;
using ovn::fuzz::check;

// Every getter runs so that its code is exercised. The size bound is loose: with a 20-byte href
// the parts may total up to 224 bytes, so only a getter that grows far past the serialisation
// fails.
void read_everything(const Url& u) {
    const std::string parts[] = {u.protocol(), u.username(),  u.password(), u.host_port(),
                                 u.hostname(), u.port_text(), u.pathname(), u.search(),
                                 u.hash(),     u.origin()};
    std::size_t total = 0;
    for (const auto& part : parts) {
        total += part.size();
    }
    check(total <= 8 * u.href().size() + 64, "getters stay within the serialisation's size");
}

// The serialisation, parsed again with no base, must succeed and give the same text.
void check_round_trip(const Url& u) {
    const std::string href = u.href();
    const auto again = casement::url::parse(href);
    check(again.ok(), "a serialised URL parses again", href);
    check(again->href() == href, "serialisation is stable", href + " -> " + again->href());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto fields = ovn::fuzz::split_fields(ovn::fuzz::as_text(data, size));
    // split_fields always returns at least one field, so fields[0] exists even for empty input.
    const std::string_view input = fields[0];

    // Without a NUL there is no base; fields after the second are ignored.
    if (fields.size() < 2) {
        const auto parsed = casement::url::parse(input);
        if (parsed) {
            read_everything(*parsed);
            check_round_trip(*parsed);
        }
        return 0;
    }

    const std::string_view base_text = fields[1];
    const auto base = casement::url::parse(base_text);
    // The same base is given once as text here and once as a parsed record below.
    const auto via_text = casement::url::parse(input, base_text);
    if (!base) {
        // A base that does not parse on its own must also make the text-base parse fail.
        check(!via_text.ok(), "an unparsable base fails the parse");
        return 0;
    }
    const auto parsed = casement::url::parse(input, &*base);
    // Both parses fail, or both succeed with equal serialisations.
    check(parsed.ok() == via_text.ok() && (!parsed.ok() || parsed->href() == via_text->href()),
          "a base given as text or as a record gives the same result");
    if (parsed) {
        read_everything(*parsed);
        check_round_trip(*parsed);
    }
    return 0;
}
