/*
 * Checks password verification against stored values of both kinds, crypt hashes and plain text,
 * and the making of new hashes. A table of typed and stored pairs covers verification. Hashing is
 * checked by feeding its results back into verification, because the random salt rules out a fixed
 * expected text.
 */
#include "devops/models/password.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace devops::models {
namespace {

using namespace std::string_view_literals;

struct Case {
    std::string_view name;
    std::string_view typed;
    std::string_view stored;
    bool want;
};

// Hashes of "Hello world!" made once with libcrypt's own salts.
constexpr std::string_view kYescrypt =
    "$y$j9T$a71mH8lQiQttuJ0eBDDcm.$WXID77fRJV5x3m2fwix/BzMtJOYwKO2FBPEs.pRWfX.";
constexpr std::string_view kBcrypt = "$2b$05$XH6VCNX2WgJbtMCpHH7ksuBT2pvSS0.JYNG2BMdxMZbHe12aeTryq";
constexpr std::string_view kSha512 =
    "$6$saltstring$svn8UoSVapNtMuq1ukKS4tPQd8iKwSMHWjl/"
    "O817G3uBnIFNjnQJuesI68u4OTLiBFdcbYEdFCoEOfaS35inz1";
constexpr std::string_view kSha256 =
    "$5$YsckV0P0/4I/LCwN$Y9JnBJwTD9S/4FLxjMjaCCZOrm6Znqdhx9wLHIBw8e9";
constexpr std::string_view kMd5 = "$1$443G507N$2tIgpQoywHrXlRI.r1uCB/";

// A stored value that starts with a dollar sign is not compared as plain text: typing the hash
// itself fails, and so does "$" against "$" although both are equal. Cases with a NUL use the sv
// suffix, since a view made from a plain literal would end at the NUL and the case would test a
// shorter text.
const Case kCases[] = {
    {"yescrypt", "Hello world!", kYescrypt, true},
    {"yescrypt wrong", "Hello world", kYescrypt, false},
    {"bcrypt", "Hello world!", kBcrypt, true},
    {"bcrypt wrong", "hello world!", kBcrypt, false},
    {"sha512-crypt", "Hello world!", kSha512, true},
    {"sha256-crypt", "Hello world!", kSha256, true},
    {"md5-crypt", "Hello world!", kMd5, true},
    {"md5-crypt wrong", "Hello world!!", kMd5, false},
    // crypt(3) would stop at the NUL and accept the prefix.
    {"NUL cuts a hashed phrase short", "Hello world!\0tail"sv, kYescrypt, false},
    {"typing the hash itself", kYescrypt, kYescrypt, false},
    {"unknown scheme", "x", "$9$abc$def", false},
    {"lone dollar", "$", "$", false},
    {"plain", "s3cret", "s3cret", true},
    {"plain is case-sensitive", "S3CRET", "s3cret", false},
    {"plain prefix", "s3cre", "s3cret", false},
    {"plain longer", "s3crett", "s3cret", false},
    {"plain trailing blank", "s3cret ", "s3cret", false},
    {"plain with NUL", "a\0b"sv, "a\0b"sv, true},
    {"empty stored never matches a typed password", "x", "", false},
};

TEST(VerifyPassword, HashesAndPlainValues) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VerifyPassword(c.typed, c.stored), c.want);
    }
}

// Equal passwords must give different hashes, each with its own salt inside, and both must still
// verify. The last check adds a blank to show that the input is not trimmed.
TEST(HashPassword, MakesSaltedYescryptThatVerifies) {
    const std::string a = HashPassword("correct horse");
    const std::string b = HashPassword("correct horse");
    EXPECT_TRUE(a.starts_with("$y$")) << a;
    EXPECT_NE(a, b);
    EXPECT_TRUE(IsPasswordHash(a));
    EXPECT_TRUE(VerifyPassword("correct horse", a));
    EXPECT_TRUE(VerifyPassword("correct horse", b));
    EXPECT_FALSE(VerifyPassword("correct horse ", a));
}

// Hashing throws here instead of cutting the password at the NUL, which would give "a" and "a\0b"
// the same meaning.
TEST(HashPassword, RefusesNulByte) { EXPECT_THROW(HashPassword("a\0b"sv), std::runtime_error); }

}  // namespace
}  // namespace devops::models
