// Domain to ASCII: UTS #46 ToASCII with the URL Standard's settings, through the system ICU.
//
// libidn2 layers IDNA2008 rules over UTS #46 (it rejects symbols UTS #46 allows and always
// checks hyphens and DNS lengths), so the URL host rules cannot be met with it. ICU reports
// each check as its own error bit, so the checks the URL Standard switches off are ignored
// exactly. We keep ICU's own mapping data even where it is older than the newest Unicode:
// the web engine parses hosts with the same ICU, and the navigation and command policies must
// judge a host exactly as the engine will load it.

#include "casement/core/url_detail.hpp"

#include <algorithm>

#include <unicode/uidna.h>

#include <memory>
#include <optional>

namespace casement::url::detail {
namespace {

struct IdnaCloser {
    void operator()(UIDNA* p) const { uidna_close(p); }
};
using IdnaPtr = std::unique_ptr<UIDNA, IdnaCloser>;

IdnaPtr open_idna(bool be_strict) {
    std::uint32_t options = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                            UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE;
    if (be_strict)
        options |= UIDNA_USE_STD3_RULES;
    UErrorCode status = U_ZERO_ERROR;
    IdnaPtr idna(uidna_openUTS46(options, &status));
    if (U_FAILURE(status))
        return nullptr;
    return idna;
}

// The processors are immutable once made and safe to share between threads.
const UIDNA* processor(bool be_strict) {
    static const IdnaPtr lenient = open_idna(false);
    static const IdnaPtr strict = open_idna(true);
    return be_strict ? strict.get() : lenient.get();
}

// Checks that are off unless be_strict: CheckHyphens and VerifyDnsLength.
constexpr std::uint32_t kStrictOnlyErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

std::string describe(std::uint32_t errors) {
    if (errors & UIDNA_ERROR_DISALLOWED)
        return "domain contains a disallowed code point";
    if (errors & (UIDNA_ERROR_PUNYCODE | UIDNA_ERROR_INVALID_ACE_LABEL))
        return "domain has an invalid Punycode label";
    if (errors & UIDNA_ERROR_BIDI)
        return "domain breaks the bidirectional text rules";
    if (errors & UIDNA_ERROR_CONTEXTJ)
        return "domain has a joiner in a context that does not allow it";
    if (errors & UIDNA_ERROR_LEADING_COMBINING_MARK)
        return "domain label starts with a combining mark";
    if (errors & kStrictOnlyErrors)
        return "domain breaks DNS length or hyphen rules";
    return "invalid domain";
}

} // namespace

Result<std::string> uts46_to_ascii(std::u32string_view domain, bool be_strict) {
    bool ascii = true;
    for (char32_t c : domain)
        ascii = ascii && c < 0x80;
    if (ascii && !be_strict) {
        // ASCII hosts are only lower-cased, "xn--" labels included.
        std::string out;
        out.reserve(domain.size());
        for (char32_t c : domain)
            out.push_back(static_cast<char>(ascii_lower(c)));
        if (out.empty())
            return Error{"empty host"};
        return out;
    }
    const UIDNA* idna = processor(be_strict);
    if (!idna)
        return Error{"IDNA processing is unavailable"};
    const std::string input = utf8_encode(std::u32string(domain));
    if (input.size() > 0x7FFFFFF)
        return Error{"domain too long"};
    std::string out(input.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length =
            uidna_nameToASCII_UTF8(idna, input.data(), static_cast<int32_t>(input.size()),
                                   out.data(), static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.assign(static_cast<std::size_t>(length) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status))
            return Error{"invalid domain"};
        std::uint32_t errors = info.errors;
        if (!be_strict)
            errors &= ~kStrictOnlyErrors;
        if (errors)
            return Error{describe(errors)};
        out.resize(static_cast<std::size_t>(length));
        if (out.empty())
            return Error{"empty host"};
        return out;
    }
    return Error{"invalid domain"};
}

} // namespace casement::url::detail
