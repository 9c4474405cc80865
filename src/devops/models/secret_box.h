#pragma once

#include <array>
#include <cstdint>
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

// The row a stored password belongs to, and the address it was entered for. A value sealed with
// a binding holds it as AES-GCM's associated data: copied into another row, or kept after the
// row's address changed, it no longer opens.
struct SecretBinding {
    std::string Table;  // "t_machine", "t_db"
    std::uint64_t Id = 0;
    std::string Host;
    std::int64_t Port = 0;
};

// AES-256-GCM under one key: a sealed value is kSealedPrefix followed by the base64 of a fresh
// 12-byte nonce, the ciphertext and the 16-byte tag. The key is wiped when the box goes away.
class SecretBox {
  public:
    // The box of a key written as 64 hexadecimal characters; nullopt for any other text.
    static std::optional<SecretBox> FromHex(std::string_view hex);
    ~SecretBox();
    SecretBox(const SecretBox& other) = default;
    SecretBox& operator=(const SecretBox& other) = default;

    // The sealed text of plain, bound to binding. Throws base::biz::Failure when the cipher
    // fails.
    std::string Seal(std::string_view plain, const SecretBinding& binding) const;
    // The plain text of a value sealed for binding, or of one sealed without a binding (as
    // written before bindings existed). An Invalid error when it is malformed, a Denied one
    // when it was sealed under another key or for another binding, or was altered; the error
    // never holds the value.
    base::biz::Expected<std::string> Open(std::string_view sealed,
                                          const SecretBinding& binding) const;

    // Without a binding, as values were sealed before bindings existed.
    std::string Seal(std::string_view plain) const;
    base::biz::Expected<std::string> Open(std::string_view sealed) const;

  private:
    SecretBox() = default;
    std::string seal(std::string_view plain, std::string_view associated) const;
    base::biz::Expected<std::string> open(std::string_view sealed,
                                          std::string_view associated) const;

    std::array<unsigned char, 32> key_{};
};

// The box of server.secret-key; nullopt when it is empty or not 64 hexadecimal characters.
std::optional<SecretBox> ConfiguredSecretBox(std::string_view secretKey);

// The password a stored value of the row binding stands for: a sealed value opened with the
// configured box of server.secret-key, any other value as it is. The error (which never holds
// the value) when a sealed value cannot be opened: no key is configured, the key is not the one
// it was sealed with, or it was sealed for another row or address.
base::biz::Expected<std::string> RevealStoredSecret(std::string_view stored,
                                                    const std::optional<SecretBox>& configured,
                                                    const SecretBinding& binding);

// plain sealed with the configured box for binding; an error when no key is configured.
base::biz::Expected<std::string> SealWithConfiguredKey(std::string_view plain,
                                                       const std::optional<SecretBox>& configured,
                                                       const SecretBinding& binding);

}  // namespace devops::models
