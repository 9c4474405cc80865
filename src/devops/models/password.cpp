#include "devops/models/password.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <cstdlib>

#include "base/biz/failure.h"

namespace devops::models {
namespace {

// A yescrypt hash of a random text nobody knows; only its cost matters.
constexpr const char* kDummyHash =
    "$y$j9T$IRwicTGYjI2dm5b6kdoyw1$iHr0TSMx42LyD3zNxKWvvjonU3oAOYx/fI2xoancXK4";

// One crypt(3) run with a private work area, wiped before it is freed. The hash text is
// copied out before the wipe; empty when the library refuses the setting or the phrase.
std::string cryptOnce(const std::string& phrase, const char* setting) {
    void* data = nullptr;
    int size = 0;
    const char* out = crypt_ra(phrase.c_str(), setting, &data, &size);
    std::string hash;
    if (out != nullptr && out[0] != '*') {
        hash = out;
    }
    if (data != nullptr) {
        OPENSSL_cleanse(data, static_cast<std::size_t>(size));
        std::free(data);
    }
    return hash;
}

bool equalConstantTime(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

bool IsPasswordHash(std::string_view stored) { return !stored.empty() && stored.front() == '$'; }

bool VerifyPassword(std::string_view typed, std::string_view stored) {
    if (!IsPasswordHash(stored)) {
        return equalConstantTime(typed, stored);
    }
    if (typed.find('\0') != std::string_view::npos) {
        return false;
    }
    std::string phrase(typed);
    std::string hash = cryptOnce(phrase, std::string(stored).c_str());
    OPENSSL_cleanse(phrase.data(), phrase.size());
    return !hash.empty() && equalConstantTime(hash, stored);
}

void VerifyNoPassword(std::string_view typed) { (void)VerifyPassword(typed, kDummyHash); }

std::string HashPassword(std::string_view password) {
    if (password.find('\0') != std::string_view::npos) {
        throw base::biz::Failure("a password must not hold a NUL byte");
    }
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting) == nullptr) {
        throw base::biz::Failure("crypt_gensalt_rn cannot make a yescrypt salt");
    }
    std::string phrase(password);
    std::string hash = cryptOnce(phrase, setting);
    OPENSSL_cleanse(phrase.data(), phrase.size());
    if (hash.empty()) {
        throw base::biz::Failure("crypt_ra cannot hash the password");
    }
    return hash;
}

}  // namespace devops::models
