/*
 * Unit tests for the bridge between pages and the shell: Z85 encoding, bridge keys and whole-key
 * comparison, command-path decoding, argument JSON limits, and the two admission readers for
 * endpoint requests and posted messages. Each test passes fixed inputs to one function and
 * compares the returned Result, or the verdict variant (Admitted, Preflight, Rejected,
 * Unanswered), with expected values and exact message texts. RUN_KEY and DOCUMENT are the only
 * values the tests share; they act as the expected key and the document id throughout, and no test
 * changes them, so the tests can run in any order.
 */
#include "casement/core/bridge.hpp"
#include "casement/core/z85.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace casement;
using namespace casement::bridge;

// Twenty characters, the same length make_bridge_key is required to produce; key_matches compares
// it as text and does not decode it.
constexpr std::string_view RUN_KEY = "0123456789abcdefghij";
// 32 lowercase hex characters. The endpoint cases below refuse this value with one character
// removed and in upper case, so this exact form is what read_endpoint_head accepts as a document
// id.
constexpr std::string_view DOCUMENT = "00112233445566778899aabbccddeeff"; // of one document

// Z85 turns each 4-byte group into 5 characters, so these 8 bytes give 10 characters. The test
// checks the text, then decodes it back to the same bytes.
TEST(Z85, EncodesAndDecodesTheReferenceVector) {
    const std::array<std::uint8_t, 8> bytes{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    const auto text = z85_encode(bytes);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, "HelloWorld");
    const auto back = z85_decode("HelloWorld");
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

TEST(Z85, RoundTripsExtremesAndRefusesBadInput) {
    // An all-zero group and an all-0xFF group are the two ends of the value range; zero encodes to
    // five copies of the alphabet's first character.
    const std::array<std::uint8_t, 8> extremes{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    const auto text = z85_encode(extremes);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, "00000%nSc0");
    EXPECT_EQ(*z85_decode(*text), std::vector<std::uint8_t>(extremes.begin(), extremes.end()));

    // Three bytes is not a whole 4-byte group, so encoding must fail rather than pad.
    EXPECT_FALSE(z85_encode(std::array<std::uint8_t, 3>{1, 2, 3}).ok());
    // Refused inputs: a length that is not a multiple of five, a space and a quote that lie
    // outside the alphabet, and five-character groups whose value would exceed 32 bits.
    for (const std::string_view bad : {"Hell", "Hello World", "Hell\"", "%%%%%", "#####"}) {
        EXPECT_FALSE(z85_decode(bad).ok()) << bad;
    }
}

// Sixteen keys must each decode to KEY_BYTES bytes, and all must differ; any repeat shrinks the
// set below 16 and fails the final check.
TEST(BridgeKey, IsTwentyZ85CharactersFreshEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 16; ++i) {
        const auto key = make_bridge_key();
        // gtest evaluates the streamed message only when the assertion fails, so key.error() is
        // read only when key holds an error.
        ASSERT_TRUE(key.ok()) << key.error().message;
        ASSERT_EQ(key->size(), 20u);
        const auto bytes = z85_decode(*key);
        ASSERT_TRUE(bytes.ok());
        EXPECT_EQ(bytes->size(), KEY_BYTES);
        seen.insert(*key);
    }
    EXPECT_EQ(seen.size(), 16u);
}

// A key that differs in the case of one character, a key missing its last character, and an empty
// key are all refused. Two empty strings do not match either, so an empty expected key admits
// nothing.
TEST(BridgeKey, MatchesOnlyTheWholeKey) {
    EXPECT_TRUE(key_matches(RUN_KEY, RUN_KEY));
    EXPECT_FALSE(key_matches(RUN_KEY, "0123456789abcdefghiJ"));
    EXPECT_FALSE(key_matches(RUN_KEY, "0123456789abcdefghi"));
    EXPECT_FALSE(key_matches(RUN_KEY, ""));
    EXPECT_FALSE(key_matches("", ""));
}

// The leading slash is dropped and the rest is percent-decoded. Hex digits of either case work,
// raw ':' and '|' pass through, and an inner '/' stays part of the key. Refused: nothing after the
// slash, a broken or non-hex escape, a decoded NUL, and decoded bytes that are not valid UTF-8.
TEST(CommandPath, DecodesTheKey) {
    struct Case {
        std::string_view path;
        const char* key; // nullptr: refused
    };
    const Case cases[] = {
        {"/plugin%3Awindow%7Cclose", "plugin:window|close"},
        {"/plugin:window|close", "plugin:window|close"},
        {"/plugin%3aapp%7cversion", "plugin:app|version"},
        {"/my%20command", "my command"},
        {"/a/b", "a/b"},
        {"/%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9"},
        {"/", nullptr},
        {"", nullptr},
        {"/bad%2", nullptr},
        {"/bad%zz", nullptr},
        {"/nul%00", nullptr},
        {"/%FF%FE", nullptr},    // not UTF-8
        {"/%C0%AF", nullptr},    // overlong
        {"/%ED%A0%80", nullptr}, // surrogate
        {"/%E2%82", nullptr},    // truncated
    };
    for (const auto& c : cases) {
        const auto key = decode_command_path(c.path);
        if (c.key == nullptr) {
            EXPECT_FALSE(key.ok()) << c.path;
        } else {
            // The message is built only on failure, which is the only time error() is valid.
            ASSERT_TRUE(key.ok()) << c.path << ": " << key.error().message;
            EXPECT_EQ(*key, c.key);
        }
    }
}

// Empty or whitespace-only input becomes "{}", and valid JSON comes back unchanged. Each refusal,
// including invalid UTF-8 or an encoded surrogate inside a string, carries the shared prefix
// checked below.
TEST(Arguments, AcceptsJsonAndRefusesTheRest) {
    EXPECT_EQ(*read_arguments(""), "{}");
    EXPECT_EQ(*read_arguments(" \n"), "{}");
    EXPECT_EQ(*read_arguments(R"({"label":"main","n":[1,2.5,null,true]})"),
              R"({"label":"main","n":[1,2.5,null,true]})");
    EXPECT_TRUE(read_arguments("\"\xC3\xA9\"").ok());

    for (const std::string_view bad :
         {"{", "{\"a\":1,}", "{} {}", "nope", "{\"a\":\"\xFF\"}", "\"\xED\xA0\x80\""}) {
        const auto r = read_arguments(bad);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_NE(r.error().message.find("command arguments are not valid"), std::string::npos)
            << r.error().message;
    }
}

TEST(Arguments, BoundsSizeAndDepth) {
    // MAX_ARGUMENTS_BYTES characters plus two quotes is just over the limit; the expected message
    // states that limit as 16 MiB.
    std::string big = "\"" + std::string(MAX_ARGUMENTS_BYTES, 'a') + "\"";
    const auto large = read_arguments(big);
    ASSERT_FALSE(large.ok());
    EXPECT_EQ(large.error().message, "command arguments are larger than 16 MiB");

    // Depth is tested at the boundary: MAX_ARGUMENTS_DEPTH nested arrays pass, and one more is
    // refused.
    const std::string deep(MAX_ARGUMENTS_DEPTH + 1, '[');
    const auto nested = read_arguments(deep + std::string(MAX_ARGUMENTS_DEPTH + 1, ']'));
    ASSERT_FALSE(nested.ok());
    EXPECT_NE(nested.error().message.find("nested deeper"), std::string::npos);

    const std::string fits(MAX_ARGUMENTS_DEPTH, '[');
    EXPECT_TRUE(read_arguments(fits + std::string(MAX_ARGUMENTS_DEPTH, ']')).ok());
}

// The document header defaults to DOCUMENT, so most cases change only the field under test.
EndpointHead head(std::string_view method, std::string_view uri,
                  std::optional<std::string_view> key, std::optional<std::string_view> origin,
                  std::optional<std::string_view> document = DOCUMENT) {
    return EndpointHead{method, uri, key, origin, document};
}

// Each rejection case breaks exactly one field, so the expected status and message show which
// check caught it.
TEST(EndpointHead, ChecksInOrderAndAdmits) {
    const auto ok =
        read_endpoint_head(head("POST", "casement-ipc://localhost/plugin%3Aapp%7Cversion", RUN_KEY,
                                "https://member.ovnguild.com"),
                           RUN_KEY);
    ASSERT_TRUE(std::holds_alternative<Admitted>(ok));
    EXPECT_EQ(std::get<Admitted>(ok).command_key, "plugin:app|version");
    EXPECT_EQ(std::get<Admitted>(ok).document, DOCUMENT);

    // OPTIONS is answered as a preflight even with no key and no Origin, so those checks do not
    // apply to it.
    EXPECT_TRUE(std::holds_alternative<Preflight>(
        read_endpoint_head(head("OPTIONS", "casement-ipc://localhost/x", {}, {}), RUN_KEY)));

    struct Case {
        EndpointHead head;
        int status;
        std::string_view text;
    };
    const std::string_view uri = "casement-ipc://localhost/plugin%3Aapp%7Cversion";
    const std::string_view origin = "https://member.ovnguild.com";
    // GET gets 405 and every other fault gets 400. A missing or empty key is Rejected, unlike a
    // wrong key further down, and the document header must be exactly 32 lowercase hex characters.
    const Case cases[] = {
        {head("GET", uri, RUN_KEY, origin), 405, "command requests are sent with POST"},
        {head("POST", "casement-ipc://elsewhere/x", RUN_KEY, origin), 400,
         "command request has an unreadable address"},
        {head("POST", "casement-ipc://localhost/", RUN_KEY, origin), 400,
         "command request names no command"},
        {head("POST", uri, std::nullopt, origin), 400, "command request carries no bridge key"},
        {head("POST", uri, "", origin), 400, "command request carries no bridge key"},
        {head("POST", uri, RUN_KEY, std::nullopt), 400, "command request has no Origin header"},
        {head("POST", uri, RUN_KEY, "null"), 400,
         "command request has an unreadable Origin header"},
        {head("POST", uri, RUN_KEY, origin, std::nullopt), 400,
         "command request does not say which document sent it"},
        {head("POST", uri, RUN_KEY, origin, ""), 400,
         "command request does not say which document sent it"},
        {head("POST", uri, RUN_KEY, origin, "00112233445566778899aabbccddeef"), 400, // short
         "command request does not say which document sent it"},
        {head("POST", uri, RUN_KEY, origin, "00112233445566778899AABBCCDDEEFF"), 400,
         "command request does not say which document sent it"},
    };
    for (const auto& c : cases) {
        const auto verdict = read_endpoint_head(c.head, RUN_KEY);
        ASSERT_TRUE(std::holds_alternative<Rejected>(verdict)) << c.text;
        EXPECT_EQ(std::get<Rejected>(verdict).status, c.status);
        EXPECT_EQ(std::get<Rejected>(verdict).message, c.text);
    }

    // A wrong key is not answered, whatever else is wrong after it.
    for (const auto& origin_header :
         {std::optional<std::string_view>(origin), std::optional<std::string_view>()}) {
        // The wrong key is still Unanswered when the Origin or the document header is also
        // missing, so the key comparison decides before those checks.
        EXPECT_TRUE(std::holds_alternative<Unanswered>(
            read_endpoint_head(head("POST", uri, "01234567890123456789", origin_header), RUN_KEY)));
        EXPECT_TRUE(std::holds_alternative<Unanswered>(read_endpoint_head(
            head("POST", uri, "01234567890123456789", origin_header, std::nullopt), RUN_KEY)));
    }
}

// Message envelopes give the same verdict types as the endpoint: a wrong key is Unanswered, while
// an empty key, an empty or non-UTF-8 command, or a missing document is Rejected.
TEST(MessageEnvelope, ChecksKeyThenCommandThenDocument) {
    const auto ok = read_message_envelope({RUN_KEY, "plugin:window|close", DOCUMENT}, RUN_KEY);
    ASSERT_TRUE(std::holds_alternative<Admitted>(ok));
    EXPECT_EQ(std::get<Admitted>(ok).document, DOCUMENT);
    EXPECT_TRUE(std::holds_alternative<Unanswered>(
        read_message_envelope({"x", "plugin:window|close", DOCUMENT}, RUN_KEY)));
    // An empty key is Rejected rather than Unanswered, matching the endpoint's missing-key case.
    EXPECT_TRUE(std::holds_alternative<Rejected>(read_message_envelope({"", "a"}, RUN_KEY)));
    EXPECT_TRUE(
        std::holds_alternative<Rejected>(read_message_envelope({RUN_KEY, "", DOCUMENT}, RUN_KEY)));
    EXPECT_TRUE(std::holds_alternative<Rejected>(
        read_message_envelope({RUN_KEY, "\xFF", DOCUMENT}, RUN_KEY)));
    EXPECT_TRUE(std::holds_alternative<Rejected>(
        read_message_envelope({RUN_KEY, "plugin:window|close"}, RUN_KEY)));
}

TEST(Bootstrap, CarriesTheConfigurationAsAsciiJson) {
    const auto script = bootstrap_script({RUN_KEY, "main\"</script>\u2028", "main"});
    EXPECT_EQ(script.find("__CASEMENT_BOOTSTRAP_CONFIG__"), std::string::npos);
    EXPECT_NE(script.find("\"key\":\"0123456789abcdefghij\""), std::string::npos);
    EXPECT_NE(script.find("\"os\":\"linux\""), std::string::npos);
    EXPECT_NE(script.find("\"endpoint\":\"casement-ipc://localhost/\""), std::string::npos);
    EXPECT_NE(script.find("\"documentHeader\":\"Casement-Document\""), std::string::npos);
    EXPECT_NE(script.find(R"("windowLabel":"main\"</script>\u2028")"), std::string::npos);
    EXPECT_TRUE(script.starts_with("//"));
}

} // namespace
