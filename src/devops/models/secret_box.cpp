/*
 * Seals passwords with AES-256-GCM for storage as text and opens them again. A configured
 * hexadecimal key becomes a SecretBox; the public Seal and Open turn a row's binding into
 * associated data and pass it to the private seal and open, which do the cipher work and the
 * base64 framing. The free functions at the end add the policy for stored values: unsealed text
 * passes through on reading, while sealing demands a key. Both directions must agree on the byte
 * layout and on the associated data, or existing values stop opening.
 */
#include "devops/models/secret_box.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <vector>

#include "base/biz/failure.h"
#include "base/utils/integer_text.h"

namespace devops::models {
namespace {

// Twelve bytes is the default GCM nonce length in OpenSSL, so neither direction sets a length;
// another size would need an extra control call in both.
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

std::string base64Encode(const std::vector<unsigned char>& bytes) {
    // Four characters for each started group of three bytes: 33 bytes give 44. EVP_EncodeBlock
    // also writes a closing NUL, which lands on the string's own terminator and is not counted in
    // n.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Standard base64 with padding; nullopt for anything else.
std::optional<std::vector<unsigned char>> base64Decode(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::vector<unsigned char> out(text.size() / 4 * 3);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) {
        return std::nullopt;
    }
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    // For example, 28 bytes encode to 40 characters ending in "=="; decoding counts 30, and taking
    // off 2 restores 28. Without this the tag would be read from the wrong place.
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

// The associated data of a binding: every field with its length, so that no two bindings
// give the same bytes.
std::string associatedData(const SecretBinding& b) {
    // Table "t_db", id 7, host "db1" and port 3306 give "opsconsole-secret:4:t_db|7|3:db1|3306".
    // The text is never stored, only rebuilt on opening, so any change to this format makes values
    // already sealed with a binding unreadable.
    return fmt::format("opsconsole-secret:{}:{}|{}|{}:{}|{}", b.Table.size(), b.Table, b.Id,
                       b.Host.size(), b.Host, b.Port);
}

}  // namespace

bool IsSealedSecret(std::string_view stored) { return stored.starts_with(kSealedPrefix); }

std::optional<SecretBox> ConfiguredSecretBox(std::string_view secretKey) {
    if (secretKey.empty()) {
        return std::nullopt;
    }
    return SecretBox::FromHex(secretKey);
}

std::optional<SecretBox> SecretBox::FromHex(std::string_view hex) {
    // Exactly two digits for each of the 32 key bytes; the loop below indexes up to hex[63] on the
    // strength of this check.
    if (hex.size() != 64) {
        return std::nullopt;
    }
    SecretBox box;
    for (std::size_t i = 0; i < box.key_.size(); ++i) {
        int high = base::utils::HexDigitValue(hex[2 * i]);
        int low = base::utils::HexDigitValue(hex[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // The first digit is the high half: "a3" becomes 10 * 16 + 3 = 163.
        box.key_[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return box;
}

// Runs for every copy, including a box abandoned halfway through FromHex. As the copy operations
// are declared, a box has no move and each copy holds, and wipes, its own key.
SecretBox::~SecretBox() { OPENSSL_cleanse(key_.data(), key_.size()); }

std::string SecretBox::Seal(std::string_view plain, const SecretBinding& binding) const {
    return seal(plain, associatedData(binding));
}

base::biz::Expected<std::string> SecretBox::Open(std::string_view sealed,
                                                 const SecretBinding& binding) const {
    // The bound form is tried first, then the form without associated data. When both fail, the
    // caller gets the error of the second attempt.
    if (auto plain = open(sealed, associatedData(binding)); !plain.has_error()) {
        return plain;
    }
    return open(sealed, {});
}

std::string SecretBox::Seal(std::string_view plain) const { return seal(plain, {}); }

base::biz::Expected<std::string> SecretBox::Open(std::string_view sealed) const {
    return open(sealed, {});
}

std::string SecretBox::seal(std::string_view plain, std::string_view associated) const {
    // One buffer holds nonce, ciphertext and tag in that order. GCM ciphertext is as long as its
    // plain text, so 5 bytes take 12 + 5 + 16 = 33, which becomes 44 base64 characters after the
    // 7-character prefix.
    std::vector<unsigned char> out(kNonceSize + plain.size() + kTagSize);
    unsigned char* nonce = out.data();
    unsigned char* body = out.data() + kNonceSize;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // The order matters: the associated data goes in with a null output before the body, and the
    // tag can be fetched only after the final step. The nonce must be fresh for every call, since
    // repeating one under the same key breaks GCM; sealing the same text twice therefore gives
    // different results.
    if (!ctx || RAND_bytes(nonce, kNonceSize) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), nonce) != 1 ||
        (!associated.empty() &&
         EVP_EncryptUpdate(ctx.get(), nullptr, &len,
                           reinterpret_cast<const unsigned char*>(associated.data()),
                           static_cast<int>(associated.size())) != 1) ||
        EVP_EncryptUpdate(ctx.get(), body, &len,
                          reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), body + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, body + plain.size()) != 1) {
        throw base::biz::Failure("AES-256-GCM sealing failed");
    }
    return std::string(kSealedPrefix) + base64Encode(out);
}

base::biz::Expected<std::string> SecretBox::open(std::string_view sealed,
                                                 std::string_view associated) const {
    using base::biz::Error;
    using base::biz::ErrorCode;
    if (!IsSealedSecret(sealed)) {
        return Error("the value is not sealed", ErrorCode::Invalid);
    }
    auto bytes = base64Decode(sealed.substr(kSealedPrefix.size()));
    // At least 28 bytes are needed, which is a sealed empty text; anything shorter would make the
    // unsigned subtraction below wrap around.
    if (!bytes || bytes->size() < kNonceSize + kTagSize) {
        return Error("the sealed value is malformed", ErrorCode::Invalid);
    }
    const std::size_t bodySize = bytes->size() - kNonceSize - kTagSize;
    unsigned char* nonce = bytes->data();
    unsigned char* body = bytes->data() + kNonceSize;
    unsigned char* tag = body + bodySize;
    std::string plain(bodySize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int finalLen = 0;
    // The mirror of seal: same associated data, then the body, then the expected tag, which must
    // be set before the final step because that step compares it.
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), nonce) != 1 ||
        (!associated.empty() &&
         EVP_DecryptUpdate(ctx.get(), nullptr, &len,
                           reinterpret_cast<const unsigned char*>(associated.data()),
                           static_cast<int>(associated.size())) != 1) ||
        EVP_DecryptUpdate(ctx.get(), out, &len, body, static_cast<int>(bodySize)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out + len, &finalLen) != 1) {
        // The update step has already written decrypted bytes before the tag was checked, so they
        // are wiped rather than left in freed memory.
        OPENSSL_cleanse(plain.data(), plain.size());
        return Error("the sealed value does not open with this key for this row",
                     ErrorCode::Denied);
    }
    return plain;
}

base::biz::Expected<std::string> RevealStoredSecret(std::string_view stored,
                                                    const std::optional<SecretBox>& configured,
                                                    const SecretBinding& binding) {
    // Checked before the key, so passwords kept as typed stay readable when no key is configured.
    if (!IsSealedSecret(stored)) {
        return std::string(stored);
    }
    if (!configured) {
        return base::biz::Error(
            "the stored password is encrypted and server.secret-key "
            "is not set");
    }
    auto plain = configured->Open(stored, binding);
    if (plain.has_error()) {
        // Replaces the Invalid or Denied error of Open with one message that names the setting to
        // look at.
        return base::biz::Error("the stored password cannot be decrypted with server.secret-key");
    }
    return std::move(*plain);
}

base::biz::Expected<std::string> SealWithConfiguredKey(std::string_view plain,
                                                       const std::optional<SecretBox>& configured,
                                                       const SecretBinding& binding) {
    // An error rather than the plain text handed back, which a caller could otherwise store as if
    // it were sealed.
    if (!configured) {
        return base::biz::Error("server.secret-key is not set, so nothing can be sealed");
    }
    return configured->Seal(plain, binding);
}

}  // namespace devops::models
