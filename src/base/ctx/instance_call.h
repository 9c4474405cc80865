#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// Calls from one instance of the console to another (routes under /internal, never under /api):
// each carries the database's clock in seconds, a fresh nonce and an HMAC-SHA-256 under a key
// derived from server.token-key, which every instance shares, over the method, the path, the
// instance called, the time and the nonce. No user token is involved, and a call signed for one
// instance, path or moment is refused by any other, and a second time.
namespace base::ctx {

inline constexpr std::string_view kInstanceCallTimeHeader = "X-Opsconsole-Call-Time";
inline constexpr std::string_view kInstanceCallNonceHeader = "X-Opsconsole-Call-Nonce";
inline constexpr std::string_view kInstanceCallSignatureHeader = "X-Opsconsole-Call-Signature";

// The calls' key: HMAC-SHA-256 over a fixed label keyed with the token key, so no access token's
// signature is ever a call's.
std::string InstanceCallKey(std::string_view tokenKey);

// Lowercase hex HMAC-SHA-256(key, each part framed as "<length>:<bytes>").
std::string InstanceCallSignature(std::string_view key, std::string_view method,
                                  std::string_view path, std::string_view callee, std::int64_t time,
                                  std::string_view nonce);

struct SignedInstanceCall {
    std::string Time;  // decimal Unix seconds
    std::string Nonce;
    std::string Signature;
};

// Signs a call of callee at time (the database's clock) with a random nonce.
SignedInstanceCall SignInstanceCall(std::string_view key, std::string_view method,
                                    std::string_view path, std::string_view callee,
                                    std::int64_t time);

enum class InstanceCallFault {
    None,
    Unsigned,      // a header is missing or malformed
    Stale,         // its time is further than kWindow from the callee's clock
    BadSignature,  // another key, instance, method or path
    Replayed,      // its nonce was seen within the window
    Busy,          // too many nonces within the window to remember another
};

// The callee's side: checks calls and remembers their nonces for as long as they would pass.
class InstanceCallCheck {
  public:
    static constexpr std::chrono::seconds kWindow{30};
    static constexpr std::size_t kMaxNonces = 100000;

    // self: this instance's name, as callers sign it.
    InstanceCallCheck(std::string key, std::string self)
        : key_(std::move(key)), self_(std::move(self)) {}

    // now: the database's clock in Unix seconds.
    InstanceCallFault Check(std::string_view method, std::string_view path,
                            std::optional<std::string_view> time,
                            std::optional<std::string_view> nonce,
                            std::optional<std::string_view> signature, std::int64_t now);

    const std::string& Key() const { return key_; }
    const std::string& Self() const { return self_; }

  private:
    const std::string key_;
    const std::string self_;
    std::mutex mu_;
    std::map<std::string, std::int64_t, std::less<>> nonces_;  // nonce → when it may be forgotten
};

}  // namespace base::ctx
