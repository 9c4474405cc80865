/*
 * Checks that SecretBox turns text into sealed values and back, and that a value which was
 * altered, or is opened with the wrong key or row, gives an error instead of text. The first tests
 * call Seal and Open on boxes built from hex keys. Later ones go through RevealStoredSecret and
 * SealWithConfiguredKey, which take the optional box made from the configured key, and then tie a
 * value to a SecretBinding. Tests share only constants, and each seals its own values, because a
 * fresh nonce rules out comparing with a fixed sealed text.
 */
#include "devops/models/secret_box.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/value_and_error.h"

namespace devops::models {
namespace {

// The second half repeats the first with upper-case letters, so accepting this key shows that both
// letter cases are read.
constexpr std::string_view kKey =
    "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
constexpr std::string_view kOtherKey =
    "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";

// The box of a configuration whose server.secret-key is key.
struct ConfiguredKey {
    explicit ConfiguredKey(std::string_view key) : box(ConfiguredSecretBox(key)) {}
    std::optional<SecretBox> box;
};

TEST(SecretBox, KeyMustBe64HexCharacters) {
    EXPECT_TRUE(SecretBox::FromHex(kKey));
    // Besides the plainly short texts, these are 63 characters, 64 with one that is not hex, and
    // 65, so both the exact length and the alphabet are tested.
    const std::string_view kBad[] = {
        "", "0011", std::string_view(kKey).substr(1),
        "g0112233445566778899aabbccddeeff00112233445566778899aabbccddeeff",
        "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff0"};
    for (auto bad : kBad) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(SecretBox::FromHex(bad));
    }
}

TEST(SecretBox, SealsWithFreshNonceAndOpensOnlyUnderItsKey) {
    auto box = *SecretBox::FromHex(kKey);
    auto other = *SecretBox::FromHex(kOtherKey);
    for (std::string_view plain : {"", "x", "Secret-pw-1", "密码 with blanks\n"}) {
        SCOPED_TRACE(plain);
        std::string sealed = box.Seal(plain);
        EXPECT_TRUE(sealed.starts_with("enc:v1:")) << sealed;
        // Short texts are exempt: a single "x" can turn up in the base64 by chance, and an empty
        // text is found in any string.
        EXPECT_TRUE(plain.size() < 4 || sealed.find(plain) == std::string::npos);
        EXPECT_NE(box.Seal(plain), sealed);  // a new nonce each time
        EXPECT_EQ(box.Open(sealed).value_or("<refused>"), std::string(plain));
        EXPECT_TRUE(other.Open(sealed).has_error());
    }
}

TEST(SecretBox, RefusesAlteredOrMalformedValues) {
    auto box = *SecretBox::FromHex(kKey);
    std::string sealed = box.Seal("Secret-pw-1");
    // Flip one base64 character inside the ciphertext, then one inside the tag.
    std::string body = sealed;
    // Choosing 'B' when the character is already 'A' guarantees a real change whatever the random
    // nonce produced.
    body[kSealedPrefix.size() + 20] = body[kSealedPrefix.size() + 20] == 'A' ? 'B' : 'A';
    std::string tag = sealed;
    tag[tag.size() - 3] = tag[tag.size() - 3] == 'A' ? 'B' : 'A';
    using base::biz::ErrorCode;
    // Denied is expected where the value still decodes but fails authentication, Invalid where it
    // has no usable form. Cutting four base64 characters removes three whole bytes, so the rest
    // still decodes and the result is Denied.
    const std::pair<std::string, ErrorCode> kBad[] = {
        {body, ErrorCode::Denied},
        {tag, ErrorCode::Denied},
        {"enc:v1:", ErrorCode::Invalid},
        {"enc:v1:@@@@", ErrorCode::Invalid},
        {"enc:v1:AAAA", ErrorCode::Invalid},
        {sealed.substr(0, sealed.size() - 4), ErrorCode::Denied},
        {"Secret-pw-1", ErrorCode::Invalid},
    };
    for (const auto& [bad, kind] : kBad) {
        SCOPED_TRACE(bad);
        auto opened = box.Open(bad);
        // The assertion must stop the test here, since the lines below read error().
        ASSERT_TRUE(opened.has_error());
        EXPECT_EQ(opened.error().Kind(), kind) << opened.error().Message();
        // Error texts may reach logs or users, so they must not repeat the secret, even when the
        // input itself was the plain text.
        EXPECT_EQ(opened.error().Message().find("Secret-pw"), std::string::npos);
    }
}

const SecretBinding kRow{"t_machine", 7, "10.0.0.5", 22};

TEST(SecretBox, StoredValuesRevealedWithTheConfiguredKeyPlainOnesAsTheyAre) {
    // Sealed once under kKey and reused in the blocks below, so only the configured key differs
    // between them.
    std::string sealed = SecretBox::FromHex(kKey)->Seal("Secret-pw-1", kRow);
    {
        ConfiguredKey key(kKey);
        EXPECT_EQ(testing::ValueAndError(RevealStoredSecret(sealed, key.box, kRow)).first,
                  "Secret-pw-1");
        EXPECT_FALSE(testing::ValueAndError(RevealStoredSecret(sealed, key.box, kRow)).second);
        EXPECT_EQ(testing::ValueAndError(RevealStoredSecret("legacy plain", key.box, kRow)).first,
                  "legacy plain");
        auto resealed = SealWithConfiguredKey("abc", key.box, kRow);
        ASSERT_FALSE(resealed.has_error()) << resealed.error().Message();
        EXPECT_EQ(testing::ValueAndError(RevealStoredSecret(*resealed, key.box, kRow)).first,
                  "abc");
    }
    {
        ConfiguredKey key(kOtherKey);
        auto [plain, err] = testing::ValueAndError(RevealStoredSecret(sealed, key.box, kRow));
        ASSERT_TRUE(err);
        EXPECT_EQ(err->Message().find("Secret-pw"), std::string::npos);
    }
    {
        ConfiguredKey key("");
        EXPECT_TRUE(testing::ValueAndError(RevealStoredSecret(sealed, key.box, kRow)).second);
        EXPECT_EQ(testing::ValueAndError(RevealStoredSecret("legacy plain", key.box, kRow)).first,
                  "legacy plain");
        EXPECT_TRUE(SealWithConfiguredKey("abc", key.box, kRow).has_error());
    }
}

// A value opens only for the row and address it was sealed for; one sealed before bindings
// existed opens for any row until it is sealed again.
TEST(SecretBox, BoundValueOpensOnlyForItsRowAndAddress) {
    auto box = *SecretBox::FromHex(kKey);
    const std::string sealed = box.Seal("Secret-pw-1", kRow);
    EXPECT_EQ(box.Open(sealed, kRow).value_or("<refused>"), "Secret-pw-1");
    struct Case {
        std::string name;
        SecretBinding other;
    };
    // Each case departs from kRow in one respect. In "fields shifted", row and port written
    // together read 722 both times (7 and 22, 72 and 2), so the binding has to keep its fields
    // apart.
    const Case cases[] = {
        {"another table", {"t_db", 7, "10.0.0.5", 22}},
        {"another row", {"t_machine", 8, "10.0.0.5", 22}},
        {"another host", {"t_machine", 7, "10.0.0.6", 22}},
        {"another port", {"t_machine", 7, "10.0.0.5", 2222}},
        {"fields shifted", {"t_machine", 72, "10.0.0.5", 2}},
        {"no row", {"t_machine", 0, "10.0.0.5", 22}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(box.Open(sealed, c.other).has_error());
    }
    EXPECT_TRUE(box.Open(sealed).has_error()) << "a bound value does not open without its binding";

    const std::string legacy = box.Seal("Old-pw-1");
    EXPECT_EQ(box.Open(legacy, kRow).value_or("<refused>"), "Old-pw-1");
    // cases[1] is row 8, which was refused for the bound value above.
    EXPECT_EQ(box.Open(legacy, cases[1].other).value_or("<refused>"), "Old-pw-1");
}

}  // namespace
}  // namespace devops::models
