/*
 * Checks the signature that one instance puts on a call to another. SignInstanceCall produces a
 * time, a nonce and a signature over the method, path and called instance; InstanceCallCheck
 * recomputes them on the called side and remembers the nonces it let through. The tests pass the
 * present moment in as a number, so no case waits for the clock.
 */
#include "base/ctx/instance_call.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using base::ctx::InstanceCallCheck;
using base::ctx::InstanceCallFault;
using base::ctx::InstanceCallKey;
using base::ctx::SignInstanceCall;

constexpr std::int64_t kNow = 1798848000;  // 2027-01-02 00:00:00 UTC
// Both sides derive this key from the shared token key. The raw token key does not work in its
// place, as one of the cases shows.
const std::string kKey = InstanceCallKey("cluster-token-key");

TEST(InstanceCallTest, OnlyACallSignedForThisInstancePathAndMomentPassesOnce) {
    struct Case {
        const char* name;
        std::string key;  // the caller's
        std::string method, path, callee;
        std::int64_t signedAt;
        std::string askedPath;  // what the callee is asked for
        InstanceCallFault want;
    };
    const std::string path = "/internal/recordings/a.cast";
    // The window is 30 seconds in both directions with its edges included: a call signed at kNow -
    // 30 or kNow + 30 passes, and one second more on either side is stale.
    const std::vector<Case> cases = {
        {"as signed", kKey, "GET", path, "instance-1", kNow, path, InstanceCallFault::None},
        {"at the window's far edges", kKey, "GET", path, "instance-1", kNow - 30, path,
         InstanceCallFault::None},
        {"ahead by the window", kKey, "GET", path, "instance-1", kNow + 30, path,
         InstanceCallFault::None},
        {"stale", kKey, "GET", path, "instance-1", kNow - 31, path, InstanceCallFault::Stale},
        {"from the future", kKey, "GET", path, "instance-1", kNow + 31, path,
         InstanceCallFault::Stale},
        {"another token key", InstanceCallKey("another-token-key"), "GET", path, "instance-1", kNow,
         path, InstanceCallFault::BadSignature},
        {"the token key itself", "cluster-token-key", "GET", path, "instance-1", kNow, path,
         InstanceCallFault::BadSignature},
        {"tampered path", kKey, "GET", path, "instance-1", kNow, "/internal/recordings/b.cast",
         InstanceCallFault::BadSignature},
        {"another method", kKey, "HEAD", path, "instance-1", kNow, path,
         InstanceCallFault::BadSignature},
        {"signed for another instance", kKey, "GET", path, "instance-2", kNow, path,
         InstanceCallFault::BadSignature},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new check for each case starts without remembered nonces and always answers as
        // "instance-1", so a call signed for "instance-2" fails on its signature.
        InstanceCallCheck check(kKey, "instance-1");
        const auto call = SignInstanceCall(c.key, c.method, c.path, c.callee, c.signedAt);
        // The callee is always asked with GET and askedPath. A case that signed another method or
        // path therefore differs only in what the signature covers.
        EXPECT_EQ(check.Check("GET", c.askedPath, call.Time, call.Nonce, call.Signature, kNow),
                  c.want);
        if (c.want == InstanceCallFault::None) {
            // The second check repeats the first unchanged, so only the remembered nonce can make
            // the result differ.
            EXPECT_EQ(check.Check("GET", c.askedPath, call.Time, call.Nonce, call.Signature, kNow),
                      InstanceCallFault::Replayed);
        }
    }
}

TEST(InstanceCallTest, MissingOrMalformedPartsAreUnsigned) {
    InstanceCallCheck check(kKey, "instance-1");
    const std::string path = "/internal/recordings/a.cast";
    const auto call = SignInstanceCall(kKey, "GET", path, "instance-1", kNow);
    EXPECT_EQ(check.Check("GET", path, std::nullopt, call.Nonce, call.Signature, kNow),
              InstanceCallFault::Unsigned);
    EXPECT_EQ(check.Check("GET", path, call.Time, std::nullopt, call.Signature, kNow),
              InstanceCallFault::Unsigned);
    EXPECT_EQ(check.Check("GET", path, call.Time, call.Nonce, std::nullopt, kNow),
              InstanceCallFault::Unsigned);
    // The time must be a number to its last character; a trailing "x" makes the call count as
    // unsigned, not as wrongly signed.
    EXPECT_EQ(check.Check("GET", path, call.Time + "x", call.Nonce, call.Signature, kNow),
              InstanceCallFault::Unsigned);
    EXPECT_EQ(check.Check("GET", path, call.Time, "", call.Signature, kNow),
              InstanceCallFault::Unsigned);
    // Two calls signed alike differ in their nonces, and a nonce is forgotten once stale.
    const auto again = SignInstanceCall(kKey, "GET", path, "instance-1", kNow);
    EXPECT_NE(again.Nonce, call.Nonce);
    // The same nonce was part of refused calls above and still passes here, so a refusal does not
    // use it up.
    EXPECT_EQ(check.Check("GET", path, call.Time, call.Nonce, call.Signature, kNow),
              InstanceCallFault::None);
    EXPECT_EQ(check.Check("GET", path, again.Time, again.Nonce, again.Signature, kNow),
              InstanceCallFault::None);
    // This nonce was accepted before, yet the answer is Stale and not Replayed: the age decides
    // first, so a nonce need not be kept beyond the window.
    EXPECT_EQ(check.Check("GET", path, call.Time, call.Nonce, call.Signature, kNow + 31),
              InstanceCallFault::Stale);
}

}  // namespace
