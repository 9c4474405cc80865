/*
 * Checks the sealing of secrets for storage: which keys are accepted, that a sealed text opens
 * only under its own key and unaltered, and how stored values are revealed. The first tests use
 * SecretBox directly. The last goes through the optional box made from the configured key, where
 * values stored in plain text must stay readable beside sealed ones.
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

// Holds hex digits in both letter cases, so accepting it shows that either case is read.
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
    // Among these are a text one character short, one of the right length with a letter outside
    // hex, and one of 65 characters.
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
        // Texts under four bytes are left out, because one such as "x" can turn up in the base64
        // by chance.
        EXPECT_TRUE(plain.size() < 4 || sealed.find(plain) == std::string::npos);
        EXPECT_NE(box.Seal(plain), sealed);  // a new nonce each time
        EXPECT_EQ(box.Open(sealed), std::string(plain));
        EXPECT_FALSE(other.Open(sealed));
    }
}

TEST(SecretBox, RefusesAlteredOrMalformedValues) {
    auto box = *SecretBox::FromHex(kKey);
    std::string sealed = box.Seal("Secret-pw-1");
    // Flip one base64 character inside the ciphertext, then one inside the tag.
    std::string body = sealed;
    // Swapping A and B always changes the character and keeps the base64 valid, so the refusal has
    // to come from the authentication and not from the decoding.
    body[kSealedPrefix.size() + 20] = body[kSealedPrefix.size() + 20] == 'A' ? 'B' : 'A';
    std::string tag = sealed;
    tag[tag.size() - 3] = tag[tag.size() - 3] == 'A' ? 'B' : 'A';
    // Cutting four characters removes one whole base64 group, so the length still fits the
    // encoding. The last entry has no prefix: Open refuses it, while RevealStoredSecret returns
    // such a value unchanged.
    const std::string kBad[] = {body,          tag,           "enc:v1:",
                                "enc:v1:@@@@", "enc:v1:AAAA", sealed.substr(0, sealed.size() - 4),
                                "Secret-pw-1"};
    for (const auto& bad : kBad) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(box.Open(bad));
    }
}

TEST(SecretBox, StoredValuesRevealedWithTheConfiguredKeyPlainOnesAsTheyAre) {
    std::string sealed = SecretBox::FromHex(kKey)->Seal("Secret-pw-1");
    {
        ConfiguredKey key(kKey);
        EXPECT_EQ(testing::ValueAndError(RevealStoredSecret(sealed, key.box)).first, "Secret-pw-1");
        EXPECT_FALSE(testing::ValueAndError(RevealStoredSecret(sealed, key.box)).second);
        EXPECT_EQ(testing::ValueAndError(RevealStoredSecret("legacy plain", key.box)).first,
                  "legacy plain");
        auto resealed = SealWithConfiguredKey("abc", key.box);
        ASSERT_TRUE(resealed);
        EXPECT_EQ(testing::ValueAndError(RevealStoredSecret(*resealed, key.box)).first, "abc");
    }
    {
        ConfiguredKey key(kOtherKey);
        // Opening with the wrong key must give an error, and its message must not contain the
        // secret.
        auto [plain, err] = testing::ValueAndError(RevealStoredSecret(sealed, key.box));
        ASSERT_TRUE(err);
        EXPECT_EQ(err->Message().find("Secret-pw"), std::string::npos);
    }
    {
        ConfiguredKey key("");
        EXPECT_TRUE(testing::ValueAndError(RevealStoredSecret(sealed, key.box)).second);
        EXPECT_EQ(testing::ValueAndError(RevealStoredSecret("legacy plain", key.box)).first,
                  "legacy plain");
        EXPECT_FALSE(SealWithConfiguredKey("abc", key.box));
    }
}

}  // namespace
}  // namespace devops::models
