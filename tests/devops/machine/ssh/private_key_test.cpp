// Private keys of credentials: each accepted type read back with its public line, and each way
// a key is refused, told apart.
#include "devops/machine/ssh/private_key.h"

#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <string>

namespace {

using devops::machine::GenerateKey;
using devops::machine::InspectPrivateKey;
using devops::machine::KeyKind;
using devops::machine::KeyRefusal;

// A key of type and size exported by libssh, encrypted under passphrase when one is given.
std::string exportedKey(enum ssh_keytypes_e type, int bits, const char* passphrase = nullptr) {
    ssh_key key = nullptr;
    // Ed25519 keys have a fixed size, so callers pass 0 bits for them; RSA callers pass the real
    // size.
    EXPECT_EQ(ssh_pki_generate(type, bits, &key), SSH_OK);
    char* b64 = nullptr;
    EXPECT_EQ(ssh_pki_export_privkey_base64(key, passphrase, nullptr, nullptr, &b64), SSH_OK);
    // The exported text belongs to libssh's allocator, so it is copied before being released with
    // ssh_string_free_char.
    std::string text(b64);
    ssh_string_free_char(b64);
    ssh_key_free(key);
    return text;
}

// A key made by OpenSSL in PKCS#8 form ("BEGIN PRIVATE KEY") or its type's own PEM form.
std::string opensslKey(const char* algorithm, bool pkcs8, const char* passphrase = nullptr) {
    // EC needs a curve name as an extra argument. The other branch passes none, so it fits only
    // algorithms without parameters, such as ED25519; RSA would need a bit count there.
    EVP_PKEY* key = std::string_view(algorithm) == "EC"
                        ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384")
                        : EVP_PKEY_Q_keygen(nullptr, nullptr, algorithm);
    BIO* out = BIO_new(BIO_s_mem());
    // A null cipher makes the PEM writers leave the key unencrypted, and the passphrase and its
    // length are then unused.
    const EVP_CIPHER* cipher = passphrase != nullptr ? EVP_aes_256_cbc() : nullptr;
    const int len =
        passphrase != nullptr ? static_cast<int>(std::string_view(passphrase).size()) : 0;
    // The PEM writers take a non-const pointer but only read the passphrase, which is why the
    // const can be cast away.
    auto* pass = reinterpret_cast<unsigned char*>(const_cast<char*>(passphrase));
    if (pkcs8) {
        PEM_write_bio_PrivateKey(out, key, cipher, pass, len, nullptr, nullptr);
    } else {
        PEM_write_bio_PrivateKey_traditional(out, key, cipher, pass, len, nullptr, nullptr);
    }
    char* data = nullptr;
    // The pointer refers to memory owned by the BIO and the data has no terminating zero. The
    // string must be built with the explicit size, and before BIO_free.
    const long size = BIO_get_mem_data(out, &data);
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(out);
    EVP_PKEY_free(key);
    return text;
}

TEST(PrivateKey, PemAndPkcs8FormsAreRead) {
    struct Case {
        std::string_view name;
        std::string text;
        std::string_view passphrase, type;
    };
    const Case cases[] = {
        {"PKCS#8 Ed25519", opensslKey("ED25519", true), "", "ssh-ed25519"},
        {"PEM ECDSA P-384", opensslKey("EC", false), "", "ecdsa-sha2-nistp384"},
        {"encrypted PKCS#8 ECDSA", opensslKey("EC", true, "pw-1234"), "pw-1234",
         "ecdsa-sha2-nistp384"},
        {"encrypted PEM ECDSA", opensslKey("EC", false, "pw-1234"), "pw-1234",
         "ecdsa-sha2-nistp384"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto check = InspectPrivateKey(c.text, c.passphrase, "");
        ASSERT_TRUE(check.Info.has_value()) << static_cast<int>(check.Refusal);
        EXPECT_EQ(check.Info->Type, c.type);
        // Only encrypted keys can be opened wrongly, so the plain cases skip this. Both encrypted
        // containers must report a bad passphrase as such, not as an unreadable key.
        if (!c.passphrase.empty()) {
            EXPECT_EQ(InspectPrivateKey(c.text, "not-it", "").Refusal, KeyRefusal::WrongPassphrase);
        }
    }
}

TEST(PrivateKey, GeneratedKeysReadBackWithTheirPublicLine) {
    struct Case {
        KeyKind kind;
        std::string_view type;
        int bits;
    };
    const Case cases[] = {{KeyKind::Ed25519, "ssh-ed25519", 256},
                          {KeyKind::Ecdsa, "ecdsa-sha2-nistp256", 256},
                          {KeyKind::Rsa, "ssh-rsa", 3072}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        auto generated = GenerateKey(c.kind, "ops@console");
        ASSERT_FALSE(generated.has_error());
        // The key blob opens with the four-byte length of the type name. That length is small, so
        // its first three bytes are zero, and three zero bytes are "AAAA" in base64.
        EXPECT_TRUE(generated->PublicLine.starts_with(std::string(c.type) + " AAAA"));
        EXPECT_TRUE(generated->PublicLine.ends_with(" ops@console"));
        // The comment is passed in again because the public line compared below ends with it;
        // another comment would make the two lines differ.
        auto check = InspectPrivateKey(generated->PrivateKey, "", "ops@console");
        ASSERT_TRUE(check.Info.has_value());
        EXPECT_EQ(check.Info->Type, c.type);
        EXPECT_EQ(check.Info->Bits, c.bits);
        EXPECT_EQ(check.Info->PublicLine, generated->PublicLine);
    }
}

TEST(PrivateKey, EncryptedKeyOpensOnlyWithItsPassphrase) {
    const std::string key = exportedKey(SSH_KEYTYPE_ED25519, 0, "s3cret phrase");
    EXPECT_TRUE(InspectPrivateKey(key, "s3cret phrase", "").Info.has_value());
    // An empty passphrase counts as none given, so a caller can tell "ask for one" from "the one
    // given is wrong".
    EXPECT_EQ(InspectPrivateKey(key, "", "").Refusal, KeyRefusal::PassphraseNeeded);
    EXPECT_EQ(InspectPrivateKey(key, "wrong", "").Refusal, KeyRefusal::WrongPassphrase);
}

TEST(PrivateKey, RefusalsSayWhy) {
    struct Case {
        std::string_view name;
        std::string text;
        KeyRefusal want;
    };
    // The cut key keeps its opening 120 characters, so a proper beginning alone must not be
    // enough. A public key is unreadable here too, although it is well formed.
    const Case cases[] = {
        {"not a key", "hello", KeyRefusal::Unreadable},
        {"a public key", GenerateKey(KeyKind::Ed25519, "")->PublicLine, KeyRefusal::Unreadable},
        {"cut short", exportedKey(SSH_KEYTYPE_ED25519, 0).substr(0, 120), KeyRefusal::Unreadable},
        {"RSA of 1024 bits", exportedKey(SSH_KEYTYPE_RSA, 1024), KeyRefusal::WeakRsa},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto check = InspectPrivateKey(c.text, "", "");
        EXPECT_FALSE(check.Info.has_value());
        EXPECT_EQ(check.Refusal, c.want);
    }
    // Together with the refused 1024-bit key this brackets the RSA limit: it lies above 1024 and
    // no higher than 2048.
    EXPECT_TRUE(InspectPrivateKey(exportedKey(SSH_KEYTYPE_RSA, 2048), "", "").Info.has_value());
}

}  // namespace
