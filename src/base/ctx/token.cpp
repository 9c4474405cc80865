/*
 * Issues and checks login tokens in the three-part form header.claims.signature. CreateToken
 * writes the claims, encodes them and appends an HMAC over the encoded text. ParseToken goes the
 * other way: it splits the text, takes the digest from the header, compares the signature, tests
 * the time claims and only then turns the claims into an account. Both reach OpenSSL through
 * hmac(), whose contexts belong to the calling thread, so callers need no lock. The overloads
 * without a time pass on the current second.
 */
#include "base/ctx/token.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>

#include "base/biz/biz_error.h"
#include "base/biz/failure.h"
#include "base/ctx/base64_url.h"
#include "base/model/json/json_writer.h"

namespace base::ctx {
namespace {

// {"alg":"HS256","typ":"JWT"}, the header of every token this server issues.
constexpr std::string_view kHeaderPart = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9";

std::int64_t currentSecond() {
    using namespace std::chrono;
    return floor<seconds>(system_clock::now()).time_since_epoch().count();
}

// The HMAC digests a token may name; every other algorithm is refused.
enum class Digest { Sha256, Sha384, Sha512 };

std::optional<Digest> digestOf(std::string_view alg) {
    if (alg == "HS256") {
        return Digest::Sha256;
    }
    if (alg == "HS384") {
        return Digest::Sha384;
    }
    if (alg == "HS512") {
        return Digest::Sha512;
    }
    // Names are compared exactly, so "hs256" and "none" both end here, and ParseToken refuses the
    // token before it computes a digest.
    return std::nullopt;
}

struct MacCtxFree {
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

// One HMAC context per digest and thread, made on first use: fetching the algorithm for every
// token would take the library's shared locks on each request.
EVP_MAC_CTX* macContext(Digest d) {
    // Fetched once per process and shared by the threads. If the fetch fails, the pointer stays
    // null for the life of the process: CreateToken then raises its error and ParseToken refuses
    // signatures.
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    // Indexed by the enumerator's value, so a digest added to the enum needs a larger array and a
    // name below. Each thread frees its contexts when it ends.
    thread_local std::unique_ptr<EVP_MAC_CTX, MacCtxFree> contexts[3];
    auto& ctx = contexts[static_cast<int>(d)];
    if (!ctx && mac != nullptr) {
        // The parameter constructor takes a non-const char pointer, hence a local array; size 0
        // makes it measure the text itself. Seven bytes are needed with the terminator.
        char name[8] = "SHA256";
        if (d == Digest::Sha384) {
            std::strcpy(name, "SHA384");
        } else if (d == Digest::Sha512) {
            std::strcpy(name, "SHA512");
        }
        std::unique_ptr<EVP_MAC_CTX, MacCtxFree> made(EVP_MAC_CTX_new(mac));
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, name, 0),
                               OSSL_PARAM_construct_end()};
        // The slot is filled only after the digest was accepted; a failed attempt leaves it empty
        // and the next call tries again.
        if (made && EVP_MAC_CTX_set_params(made.get(), params) == 1) {
            ctx = std::move(made);
        }
    }
    return ctx.get();
}

// HMAC of data under key; empty when the digest fails.
std::string hmac(Digest d, std::string_view key, std::string_view data) {
    EVP_MAC_CTX* ctx = macContext(d);
    unsigned char out[EVP_MAX_MD_SIZE];
    std::size_t len = 0;
    // Initialising with a key restarts the reused context, so nothing from an earlier or failed
    // token carries over, while the digest set in macContext stays.
    if (ctx == nullptr ||
        EVP_MAC_init(ctx, reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                     nullptr) != 1 ||
        EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size()) !=
            1 ||
        EVP_MAC_final(ctx, out, &len, sizeof out) != 1) {
        return {};
    }
    // These are raw bytes, 32, 48 or 64 of them by digest, so they still need encoding before they
    // go into a token.
    return std::string(reinterpret_cast<const char*>(out), len);
}

// The JSON object that a part encodes; null when it is not one. Values live in sp.
boost::json::value decodeObject(std::string_view part, const boost::json::storage_ptr& sp) {
    auto bytes = Base64UrlDecode(part);
    if (!bytes) {
        return nullptr;
    }
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(*bytes, ec, sp);
    // A valid JSON array, text or number is turned away here too, so callers need only test
    // is_object().
    if (ec || !v.is_object()) {
        return nullptr;
    }
    return v;
}

// A time claim as the whole seconds of its number; absent when missing or not a number.
std::optional<double> timeClaim(const boost::json::object& claims, std::string_view name) {
    const boost::json::value* v = claims.if_contains(name);
    if (v == nullptr || !v->is_number()) {
        return std::nullopt;
    }
    return std::trunc(v->to_number<double>());
}

biz::Error refused(std::string reason) { return biz::Error(std::move(reason)); }

// ParseToken calls this after the signature matched, so a throw here means that a correctly signed
// token carries unusable claims, which is kept apart from an ordinary refusal.
model::LoginAccount accountOf(const boost::json::object& claims) {
    const boost::json::value* id = claims.if_contains("id");
    if (id == nullptr || !id->is_number()) {
        throw biz::Failure("token claim id is not a number");
    }
    const boost::json::value* username = claims.if_contains("username");
    if (username == nullptr || !username->is_string()) {
        throw biz::Failure("token claim username is not a text");
    }
    // Claims are numbers in double precision: ids above 2^53 may come back changed.
    double whole = std::trunc(id->to_number<double>());
    // The test is negated so that NaN fails it as well. The upper bound is 2^64, exclusive, which
    // keeps the cast below defined: 12.9 becomes 12, while -1 throws.
    if (!(whole >= 0 && whole < 18446744073709551616.0)) {
        throw biz::Failure("token claim id is out of range");
    }
    return {static_cast<std::uint64_t>(whole), std::string(username->as_string())};
}

}  // namespace

std::string CreateToken(std::uint64_t userId, std::string_view username, std::string_view key) {
    return CreateToken(userId, username, key, currentSecond());
}

std::string CreateToken(std::uint64_t userId, std::string_view username, std::string_view key,
                        std::int64_t nowSeconds) {
    // An empty key would let anyone sign tokens.
    if (key.empty()) {
        throw biz::NewBizErr("token创建失败");
    }
    std::string claims;
    model::JsonWriter w(claims);
    w.BeginObject();
    w.Key("exp");
    // Issued at 1700000000, a token gets exp 1700604800. No issuing time is written;
    // TokenRevocations::Refuses gets it back by subtracting the same constant, so both sides must
    // use one lifetime.
    w.Int(nowSeconds + kTokenLifetimeSeconds);
    w.Key("id");
    w.Uint(userId);
    w.Key("username");
    w.String(username);
    w.EndObject();

    std::string token(kHeaderPart);
    token += '.';
    token += Base64UrlEncode(claims);
    // At this point token holds exactly header, dot and claims, which is the text ParseToken signs
    // again; the second dot must not be added earlier.
    std::string signature = hmac(Digest::Sha256, key, token);
    if (signature.empty()) {
        throw biz::NewBizErr("token创建失败");
    }
    token += '.';
    token += Base64UrlEncode(signature);
    return token;
}

biz::Expected<ParsedToken> ParseToken(std::string_view tokenStr, std::string_view key) {
    return ParseToken(tokenStr, key, currentSecond());
}

biz::Expected<ParsedToken> ParseToken(std::string_view tokenStr, std::string_view key,
                                      std::int64_t nowSeconds) {
    if (tokenStr.empty()) {
        return refused("token error");
    }
    auto dot1 = tokenStr.find('.');
    // Without a first dot the second search is skipped, since npos + 1 would wrap to 0. Exactly
    // two dots pass: "a.b" fails the first test below and "a.b.c.d" the second.
    auto dot2 = dot1 == std::string_view::npos ? dot1 : tokenStr.find('.', dot1 + 1);
    if (dot2 == std::string_view::npos || tokenStr.find('.', dot2 + 1) != std::string_view::npos) {
        return refused("token contains an invalid number of segments");
    }
    // The digest is taken over the text as received, not over a fresh encoding of the parsed
    // values, which could differ in spacing or key order.
    std::string_view signed_ = tokenStr.substr(0, dot2);
    // Both parts are small: their values live on the stack.
    unsigned char buffer[2048];
    // Larger parts spill over to the heap. The buffer and the resource are declared before the
    // values that live in them, so they are destroyed after them.
    boost::json::monotonic_resource mr(buffer, sizeof buffer);
    boost::json::storage_ptr sp(&mr);
    boost::json::value headerValue = decodeObject(tokenStr.substr(0, dot1), sp);
    if (!headerValue.is_object()) {
        return refused("token header is malformed");
    }
    boost::json::value claimsValue = decodeObject(tokenStr.substr(dot1 + 1, dot2 - dot1 - 1), sp);
    if (!claimsValue.is_object()) {
        return refused("token claims are malformed");
    }
    const boost::json::object* header = &headerValue.as_object();
    const boost::json::object* claims = &claimsValue.as_object();
    const boost::json::value* alg = header->if_contains("alg");
    // The token picks its digest before it is verified, but the choice is limited to the three
    // HMAC variants, which use the same key.
    auto digest = alg != nullptr && alg->is_string() ? digestOf(alg->as_string()) : std::nullopt;
    if (!digest) {
        return refused("signing method is unavailable");
    }

    // The signature is checked before any claim is trusted.
    if (key.empty()) {
        return refused("no signing key");
    }
    auto signature = Base64UrlDecode(tokenStr.substr(dot2 + 1));
    std::string expected = hmac(*digest, key, signed_);
    // The order matters: the decoded signature must exist and have the digest's length before
    // CRYPTO_memcmp reads that many bytes from both. A failed digest is empty and is refused even
    // against an empty signature. The comparison takes the same time wherever the bytes differ.
    if (!signature || expected.empty() || signature->size() != expected.size() ||
        CRYPTO_memcmp(signature->data(), expected.data(), expected.size()) != 0) {
        return refused("signature is invalid");
    }

    auto now = static_cast<double>(nowSeconds);
    auto exp = timeClaim(*claims, "exp");
    // The last second still counts: with exp 1700604800 the token passes at 1700604800 and is
    // refused at 1700604801.
    if (exp && *exp < now) {
        return refused("token is expired");
    }
    if (auto iat = timeClaim(*claims, "iat"); iat && *iat > now) {
        return refused("token used before issued");
    }
    if (auto nbf = timeClaim(*claims, "nbf"); nbf && *nbf > now) {
        return refused("token is not valid yet");
    }
    std::optional<std::int64_t> expires;
    // Far beyond any real expiry, the value is kept only while it fits.
    if (exp && *exp < 9.2e18) {
        expires = static_cast<std::int64_t>(*exp);
    }
    return ParsedToken{accountOf(*claims), expires};
}

}  // namespace base::ctx
