#include "devops/machine/ssh/private_key.h"

#include <libssh/libssh.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace devops::machine {
namespace {

struct KeyFree {
    void operator()(ssh_key k) const { ssh_key_free(k); }
};
using KeyPtr = std::unique_ptr<std::remove_pointer_t<ssh_key>, KeyFree>;

std::vector<unsigned char> base64Decode(std::string_view text) {
    std::string clean;
    for (char c : text) {
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t') {
            clean += c;
        }
    }
    std::vector<unsigned char> out(clean.size() / 4 * 3 + 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                                  static_cast<int>(clean.size()));
    if (n < 0) {
        return {};
    }
    std::size_t size = static_cast<std::size_t>(n);
    for (auto it = clean.rbegin(); it != clean.rend() && *it == '='; ++it) {
        --size;  // EVP_DecodeBlock counts the padding as bytes
    }
    out.resize(size);
    return out;
}

// A length-prefixed field of an SSH wire blob at pos; advances pos. None past the end.
std::optional<std::string_view> wireString(const std::vector<unsigned char>& blob,
                                           std::size_t& pos) {
    if (pos + 4 > blob.size()) {
        return std::nullopt;
    }
    const std::uint32_t len = (std::uint32_t{blob[pos]} << 24) |
                              (std::uint32_t{blob[pos + 1]} << 16) |
                              (std::uint32_t{blob[pos + 2]} << 8) | std::uint32_t{blob[pos + 3]};
    pos += 4;
    if (pos + len > blob.size()) {
        return std::nullopt;
    }
    std::string_view field(reinterpret_cast<const char*>(blob.data() + pos), len);
    pos += len;
    return field;
}

// The body between a PEM-style key's first line and its end line.
std::string_view pemBody(std::string_view text) {
    auto begin = text.find('\n');
    auto end = text.find("-----END");
    if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) {
        return {};
    }
    return text.substr(begin + 1, end - begin - 1);
}

// Whether the key text is encrypted in any of the three forms.
bool isEncrypted(std::string_view text) {
    if (text.find("BEGIN ENCRYPTED PRIVATE KEY") != std::string_view::npos ||
        text.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos) {
        return true;
    }
    if (text.find("BEGIN OPENSSH PRIVATE KEY") == std::string_view::npos) {
        return false;
    }
    const auto blob = base64Decode(pemBody(text));
    constexpr std::string_view kMagic("openssh-key-v1\0", 15);
    if (blob.size() < kMagic.size() ||
        std::string_view(reinterpret_cast<const char*>(blob.data()), kMagic.size()) != kMagic) {
        return false;
    }
    std::size_t pos = kMagic.size();
    auto cipher = wireString(blob, pos);
    return cipher && *cipher != "none";
}

// The bits of an RSA public key blob's modulus.
int rsaBits(std::string_view publicBase64) {
    const auto blob = base64Decode(publicBase64);
    std::size_t pos = 0;
    if (!wireString(blob, pos) || !wireString(blob, pos)) {
        return 0;
    }
    auto n = wireString(blob, pos);
    if (!n) {
        return 0;
    }
    std::string_view modulus = *n;
    while (!modulus.empty() && modulus.front() == '\0') {
        modulus.remove_prefix(1);
    }
    if (modulus.empty()) {
        return 0;
    }
    int bits = static_cast<int>(modulus.size()) * 8;
    for (auto top = static_cast<unsigned char>(modulus.front()); (top & 0x80) == 0; top <<= 1) {
        --bits;
    }
    return bits;
}

std::optional<PrivateKeyInfo> describe(ssh_key key, std::string_view comment) {
    char* b64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK || b64 == nullptr) {
        return std::nullopt;
    }
    std::string publicBase64(b64);
    ssh_string_free_char(b64);
    const char* typeName = ssh_key_type_to_char(ssh_key_type(key));
    PrivateKeyInfo info;
    info.Type = typeName != nullptr ? typeName : "";
    switch (ssh_key_type(key)) {
        case SSH_KEYTYPE_RSA:
            info.Bits = rsaBits(publicBase64);
            break;
        case SSH_KEYTYPE_ECDSA_P256:
            info.Bits = 256;
            break;
        case SSH_KEYTYPE_ECDSA_P384:
            info.Bits = 384;
            break;
        case SSH_KEYTYPE_ECDSA_P521:
            info.Bits = 521;
            break;
        case SSH_KEYTYPE_ED25519:
            info.Bits = 256;
            break;
        default:
            break;
    }
    info.PublicLine = info.Type + " " + publicBase64;
    if (!comment.empty()) {
        info.PublicLine += " " + std::string(comment);
    }
    return info;
}

bool supported(enum ssh_keytypes_e type) {
    return type == SSH_KEYTYPE_ED25519 || type == SSH_KEYTYPE_RSA ||
           type == SSH_KEYTYPE_ECDSA_P256 || type == SSH_KEYTYPE_ECDSA_P384 ||
           type == SSH_KEYTYPE_ECDSA_P521;
}

void putWireString(std::string& out, std::string_view field) {
    const auto len = static_cast<std::uint32_t>(field.size());
    out += static_cast<char>(len >> 24);
    out += static_cast<char>(len >> 16);
    out += static_cast<char>(len >> 8);
    out += static_cast<char>(len);
    out += field;
}

std::string base64Encode(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// An Ed25519 key in PEM or PKCS#8 form (which libssh reads only in OpenSSH form) rewritten in
// OpenSSH form, unencrypted; none when OpenSSL does not read it as Ed25519.
std::optional<std::string> ed25519AsOpenssh(std::string_view text, const std::string& passphrase) {
    std::unique_ptr<BIO, decltype(&BIO_free)> in(
        BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), &BIO_free);
    if (!in) {
        return std::nullopt;
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(
            in.get(), nullptr, nullptr,
            passphrase.empty() ? nullptr : const_cast<char*>(passphrase.c_str())),
        &EVP_PKEY_free);
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        return std::nullopt;
    }
    unsigned char seed[32];
    unsigned char pub[32];
    std::size_t seedLen = sizeof seed;
    std::size_t pubLen = sizeof pub;
    if (EVP_PKEY_get_raw_private_key(key.get(), seed, &seedLen) != 1 ||
        EVP_PKEY_get_raw_public_key(key.get(), pub, &pubLen) != 1) {
        return std::nullopt;
    }
    const std::string_view pubBytes(reinterpret_cast<const char*>(pub), pubLen);
    std::string publicBlob;
    putWireString(publicBlob, "ssh-ed25519");
    putWireString(publicBlob, pubBytes);
    std::string secret;
    secret.append(4, '\x2a');  // the two check numbers, equal
    secret.append(4, '\x2a');
    putWireString(secret, "ssh-ed25519");
    putWireString(secret, pubBytes);
    putWireString(
        secret, std::string(reinterpret_cast<const char*>(seed), seedLen) + std::string(pubBytes));
    putWireString(secret, "");
    for (char pad = 1; secret.size() % 8 != 0; ++pad) {
        secret += pad;
    }
    std::string blob("openssh-key-v1\0", 15);
    putWireString(blob, "none");
    putWireString(blob, "none");
    putWireString(blob, "");
    blob += std::string("\0\0\0\1", 4);
    putWireString(blob, publicBlob);
    putWireString(blob, secret);
    std::string out = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    const std::string encoded = base64Encode(blob);
    for (std::size_t i = 0; i < encoded.size(); i += 70) {
        out += encoded.substr(i, 70) + "\n";
    }
    out += "-----END OPENSSH PRIVATE KEY-----\n";
    OPENSSL_cleanse(seed, sizeof seed);
    OPENSSL_cleanse(secret.data(), secret.size());
    return out;
}

}  // namespace

PrivateKeyCheck InspectPrivateKey(std::string_view text, std::string_view passphrase,
                                  std::string_view comment) {
    PrivateKeyCheck check;
    const std::string key(text);
    const std::string pass(passphrase);
    ssh_key raw = nullptr;
    const int rc = ssh_pki_import_privkey_base64(key.c_str(), pass.empty() ? nullptr : pass.c_str(),
                                                 nullptr, nullptr, &raw);
    KeyPtr imported(raw);
    if (rc != SSH_OK || !imported) {
        if (auto openssh = ed25519AsOpenssh(text, pass)) {
            return InspectPrivateKey(*openssh, "", comment);
        }
        if (isEncrypted(text)) {
            check.Refusal =
                pass.empty() ? KeyRefusal::PassphraseNeeded : KeyRefusal::WrongPassphrase;
        } else {
            check.Refusal = KeyRefusal::Unreadable;
        }
        return check;
    }
    if (!supported(ssh_key_type(imported.get()))) {
        check.Refusal = KeyRefusal::UnsupportedType;
        return check;
    }
    auto info = describe(imported.get(), comment);
    if (!info) {
        // libssh reads an Ed25519 key in PKCS#8 form but cannot use it.
        if (auto openssh = ed25519AsOpenssh(text, pass)) {
            return InspectPrivateKey(*openssh, "", comment);
        }
        check.Refusal = KeyRefusal::Unreadable;
        return check;
    }
    if (ssh_key_type(imported.get()) == SSH_KEYTYPE_RSA && info->Bits < 2048) {
        check.Refusal = KeyRefusal::WeakRsa;
        return check;
    }
    check.Info = std::move(info);
    return check;
}

ssh_key ImportPrivateKey(std::string_view text, std::string_view passphrase) {
    if (!InspectPrivateKey(text, passphrase, "").Info) {
        return nullptr;
    }
    const std::string pass(passphrase);
    // An Ed25519 key in PKCS#8 form is usable by libssh only in OpenSSH form.
    const std::string key = ed25519AsOpenssh(text, pass).value_or(std::string(text));
    const bool converted = key != text;
    ssh_key imported = nullptr;
    if (ssh_pki_import_privkey_base64(key.c_str(),
                                      converted || pass.empty() ? nullptr : pass.c_str(), nullptr,
                                      nullptr, &imported) != SSH_OK) {
        return nullptr;
    }
    return imported;
}

std::optional<KeyKind> ParseKeyKind(std::string_view text) {
    if (text == "ed25519") {
        return KeyKind::Ed25519;
    }
    if (text == "ecdsa") {
        return KeyKind::Ecdsa;
    }
    if (text == "rsa") {
        return KeyKind::Rsa;
    }
    return std::nullopt;
}

base::biz::Expected<GeneratedKey> GenerateKey(KeyKind kind, std::string_view comment) {
    enum ssh_keytypes_e type = SSH_KEYTYPE_ED25519;
    int parameter = 0;
    if (kind == KeyKind::Ecdsa) {
        type = SSH_KEYTYPE_ECDSA_P256;
        parameter = 256;
    } else if (kind == KeyKind::Rsa) {
        type = SSH_KEYTYPE_RSA;
        parameter = 3072;
    }
    ssh_key raw = nullptr;
    if (ssh_pki_generate(type, parameter, &raw) != SSH_OK || raw == nullptr) {
        return base::biz::Error("the key pair could not be made");
    }
    KeyPtr key(raw);
    char* b64 = nullptr;
    if (ssh_pki_export_privkey_base64(key.get(), nullptr, nullptr, nullptr, &b64) != SSH_OK ||
        b64 == nullptr) {
        return base::biz::Error("the private key could not be written");
    }
    GeneratedKey generated;
    generated.PrivateKey = b64;
    ssh_string_free_char(b64);
    auto info = describe(key.get(), comment);
    if (!info) {
        return base::biz::Error("the public key could not be written");
    }
    generated.PublicLine = std::move(info->PublicLine);
    return generated;
}

}  // namespace devops::machine
