#pragma once

#include <libssh/libssh.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/biz/error.h"

namespace devops::machine {

// Why a private key given for a credential is refused.
enum class KeyRefusal {
    Unreadable,        // not a private key in OpenSSH, PEM or PKCS#8 form
    PassphraseNeeded,  // encrypted, and no passphrase was given
    WrongPassphrase,   // encrypted, and the passphrase does not open it
    UnsupportedType,   // a key type other than Ed25519, ECDSA P-256/384/521 and RSA
    WeakRsa,           // an RSA key under 2048 bits
};

// What a readable private key is.
struct PrivateKeyInfo {
    std::string Type;        // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", …
    int Bits = 0;            // the modulus of an RSA key; the curve's size otherwise
    std::string PublicLine;  // "<type> <base64> <comment>": a line of authorized_keys
};

struct PrivateKeyCheck {
    std::optional<PrivateKeyInfo> Info;  // set when the key is accepted
    KeyRefusal Refusal = KeyRefusal::Unreadable;
};

// Reads a private key as a credential holds it and says what it is or why it is refused.
// comment ends the public line.
PrivateKeyCheck InspectPrivateKey(std::string_view text, std::string_view passphrase,
                                  std::string_view comment);

// The key of a credential, ready for libssh's public-key login (free it with ssh_key_free);
// null when InspectPrivateKey would refuse it.
ssh_key ImportPrivateKey(std::string_view text, std::string_view passphrase);

// The key types the console makes for a credential.
enum class KeyKind { Ed25519, Ecdsa, Rsa };

// The key kind of "ed25519", "ecdsa" or "rsa"; none for any other text.
std::optional<KeyKind> ParseKeyKind(std::string_view text);

struct GeneratedKey {
    std::string PrivateKey;  // unencrypted, as libssh exports it
    std::string PublicLine;
};

// A new key pair: Ed25519, ECDSA P-256 or RSA 3072.
base::biz::Expected<GeneratedKey> GenerateKey(KeyKind kind, std::string_view comment);

}  // namespace devops::machine
