#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/biz/error.h"

namespace devops::models {

// Stored machine and database passwords written by the console begin with this; any other
// stored value is a password kept as typed (rows written by hand).
inline constexpr std::string_view kSealedPrefix = "enc:v1:";

// Whether a stored value is sealed (begins with kSealedPrefix).
bool IsSealedSecret(std::string_view stored);

// AES-256-GCM under one key: a sealed value is kSealedPrefix followed by the base64 of a fresh
// 12-byte nonce, the ciphertext and the 16-byte tag. The key is wiped when the box goes away.
class SecretBox {
  public:
    // The box of a key written as 64 hexadecimal characters; nullopt for any other text.
    static std::optional<SecretBox> FromHex(std::string_view hex);
    ~SecretBox();
    SecretBox(const SecretBox& other) = default;
    SecretBox& operator=(const SecretBox& other) = default;

    // The sealed text of plain. Throws base::biz::Failure when the cipher fails.
    std::string Seal(std::string_view plain) const;
    // The plain text of a sealed value; nullopt when it is malformed, was sealed under another
    // key or was altered.
    std::optional<std::string> Open(std::string_view sealed) const;

  private:
    SecretBox() = default;
    std::array<unsigned char, 32> key_{};
};

// The box of server.secret-key; nullopt when it is empty or not 64 hexadecimal characters.
std::optional<SecretBox> ConfiguredSecretBox(std::string_view secretKey);

// The password a stored value stands for: a sealed value opened with the configured box of
// server.secret-key, any other value as it is. The error (which never holds the value) when a
// sealed value cannot be opened: no key is configured, or the key is not the one it was sealed
// with.
base::biz::Expected<std::string> RevealStoredSecret(std::string_view stored,
                                                    const std::optional<SecretBox>& configured);

// plain sealed with the configured box; nullopt when no key is configured.
std::optional<std::string> SealWithConfiguredKey(std::string_view plain,
                                                 const std::optional<SecretBox>& configured);

}  // namespace devops::models
