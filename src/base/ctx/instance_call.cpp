/*
 * Signs calls between instances and checks them on arrival. SignInstanceCall draws a nonce and
 * signs the parts; Check recomputes that signature with its own name as callee, so both sides
 * depend on the same parts in the same order. Check tests presence and format first, then the
 * time, then the HMAC, so only a correctly signed call can reach the nonce map, which the mutex
 * guards.
 */
#include "base/ctx/instance_call.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <charconv>
#include <stdexcept>

#include "base/ctx/keyed_digest.h"

namespace base::ctx {
namespace {

constexpr std::size_t kNonceBytes = 16;

std::string hmacHex(std::string_view key, std::string_view data) {
    return LowerHex(HmacSha256(key, data));
}

// The length keeps the borders between parts unambiguous: "ab" and "c" give "2:ab1:c", while "a"
// and "bc" give "1:a2:bc".
void frame(std::string& out, std::string_view part) {
    out += std::to_string(part.size());
    out += ':';
    out.append(part);
}

// CRYPTO_memcmp takes equally long wherever the texts differ, so timing does not reveal how much
// of a guessed signature is right. It reads the same length from both, hence the size test first.
bool sameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string InstanceCallKey(std::string_view tokenKey) {
    return hmacHex(tokenKey, "opsconsole calls between instances v1");
}

std::string InstanceCallSignature(std::string_view key, std::string_view method,
                                  std::string_view path, std::string_view callee, std::int64_t time,
                                  std::string_view nonce) {
    std::string in;
    frame(in, method);
    frame(in, path);
    frame(in, callee);
    frame(in, std::to_string(time));
    frame(in, nonce);
    return hmacHex(key, in);
}

SignedInstanceCall SignInstanceCall(std::string_view key, std::string_view method,
                                    std::string_view path, std::string_view callee,
                                    std::int64_t time) {
    unsigned char bytes[kNonceBytes];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        throw std::runtime_error("no random bytes for a nonce");
    }
    SignedInstanceCall call;
    call.Time = std::to_string(time);
    call.Nonce = LowerHex(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
    call.Signature = InstanceCallSignature(key, method, path, callee, time, call.Nonce);
    return call;
}

InstanceCallFault InstanceCallCheck::Check(std::string_view method, std::string_view path,
                                           std::optional<std::string_view> time,
                                           std::optional<std::string_view> nonce,
                                           std::optional<std::string_view> signature,
                                           std::int64_t now) {
    std::int64_t at = 0;
    if (!time || !nonce || !signature || nonce->empty() || nonce->size() > 2 * kNonceBytes) {
        return InstanceCallFault::Unsigned;
    }
    auto [end, ec] = std::from_chars(time->data(), time->data() + time->size(), at);
    // The whole text must be the number: "1700x" parses as 1700 but leaves end short of the last
    // character.
    if (ec != std::errc{} || end != time->data() + time->size()) {
        return InstanceCallFault::Unsigned;
    }
    if (at > now + kWindow.count() || at < now - kWindow.count()) {
        return InstanceCallFault::Stale;
    }
    if (!sameText(InstanceCallSignature(key_, method, path, self_, at, *nonce), *signature)) {
        return InstanceCallFault::BadSignature;
    }
    // Held from the purge to the insertion, so that two copies of a call arriving together cannot
    // both find the nonce absent.
    std::lock_guard lock(mu_);
    for (auto it = nonces_.begin(); it != nonces_.end();) {
        // A nonce kept until 1030 is still held when now is 1030, because its call passes the time
        // test then too; it goes at 1031.
        it = it->second < now ? nonces_.erase(it) : std::next(it);
    }
    if (nonces_.contains(*nonce)) {
        return InstanceCallFault::Replayed;
    }
    // A full map refuses the new call instead of evicting a nonce, since an evicted one could be
    // used again within its window.
    if (nonces_.size() >= kMaxNonces) {
        return InstanceCallFault::Busy;
    }
    // Past at + kWindow the call is stale anyway.
    nonces_.emplace(std::string(*nonce), at + kWindow.count());
    return InstanceCallFault::None;
}

}  // namespace base::ctx
