/*
 * Pins down how account tokens are made and read back, and how their base64url parts are coded.
 * CreateToken produces the text header.claims.signature from an id, a name, a key and an issuing
 * second; ParseToken takes such text with a key and the current second and yields either the
 * account or an error. Tokens that CreateToken would not make are assembled by makeToken from raw
 * claims, so that a claim can be tested under a valid signature. Python's hmac serves as a second
 * opinion in both directions.
 */
#include "base/ctx/token.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <boost/json/parse.hpp>
#include <cstdio>
#include <memory>
#include <string>

#include "base/biz/biz_error.h"
#include "base/biz/failure.h"
#include "base/ctx/base64_url.h"

namespace base::ctx {
namespace {

constexpr std::string_view kKey = "token-test-key";
constexpr std::int64_t kNow = 1700000000;

// A name other than HS512 and HS384 falls through to SHA-256. The RS256 case relies on this: its
// signature is a correct HS256 one, so the refusal has to come from the algorithm name.
std::string sign(std::string_view alg, std::string_view signedPart, std::string_view key) {
    const EVP_MD* md = alg == "HS512" ? EVP_sha512() : alg == "HS384" ? EVP_sha384() : EVP_sha256();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(md, key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(signedPart.data()), signedPart.size(), out, &len);
    return Base64UrlEncode(std::string_view(reinterpret_cast<const char*>(out), len));
}

// A token with the given header and claims JSON, signed under key by the header's algorithm.
std::string makeToken(std::string_view alg, std::string_view claims, std::string_view key = kKey) {
    std::string header = R"({"alg":")" + std::string(alg) + R"(","typ":"JWT"})";
    std::string signedPart = Base64UrlEncode(header) + "." + Base64UrlEncode(claims);
    return signedPart + "." + sign(alg, signedPart, key);
}

std::string claimsWithExp(std::int64_t exp) {
    return R"({"exp":)" + std::to_string(exp) + R"(,"id":7,"username":"admin"})";
}

// Output of a python3 program run with args; the standard library only.
std::string python(const std::string& program, const std::vector<std::string>& args) {
    // Program and arguments are wrapped in single quotes for the shell, so neither may contain
    // one. The Python sources below use double quotes throughout.
    std::string cmd = "python3 -c '" + program + "'";
    for (const auto& a : args) {
        cmd += " '" + a + "'";
    }
    // The deleter closes the pipe on the way out. unique_ptr skips it when popen returned null,
    // and the result is then empty text.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), ::pclose);
    std::string out;
    std::array<char, 512> buf{};
    // fgets takes at most 511 characters a call, so a longer line arrives in pieces and is joined
    // here.
    while (pipe && std::fgets(buf.data(), buf.size(), pipe.get())) {
        out += buf.data();
    }
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

// Adds the '=' signs that bring the length to a multiple of four: 43 characters get one, 42 get
// two, and 44 get none because of the outer remainder.
std::string padded(std::string_view part) {
    std::string s(part);
    s.append((4 - s.size() % 4) % 4, '=');
    return s;
}

TEST(Token, RefusalsAndAcceptances) {
    std::string good = CreateToken(7, "admin", kKey, kNow);
    // The base64url alphabet has no dot, so the first and last dots enclose the claims part.
    auto dot1 = good.find('.');
    auto dot2 = good.rfind('.');
    std::string tamperedSig = good;
    // Picks a replacement that surely differs from the present character and is still valid
    // base64url, so the signature comparison has to fail, not the decoding.
    tamperedSig[dot2 + 1] = tamperedSig[dot2 + 1] == 'A' ? 'B' : 'A';
    std::string tamperedClaims = good;
    tamperedClaims[dot1 + 3] = tamperedClaims[dot1 + 3] == 'A' ? 'B' : 'A';
    std::string noneHeader = Base64UrlEncode(R"({"alg":"none","typ":"JWT"})");
    std::string claimsPart = good.substr(dot1 + 1, dot2 - dot1 - 1);
    // The signature's last character carries two unused bits; a non-zero one is refused.
    std::string sloppySig = good;
    char& last = sloppySig.back();
    // A 32-byte digest fills 43 characters with two bits to spare, so a canonical last character
    // has an index divisible by four, such as A, E or 8. The next character sets just the lowest
    // spare bit: E becomes F and still stands for the same 32 bytes.
    last = last == 'A' ? 'B' : static_cast<char>(last + 1);
    // A signer that keeps the padding signs the padded text.
    std::string paddedSigned = padded(good.substr(0, dot1)) + "." + padded(claimsPart);
    std::string paddedToken = paddedSigned + "." + padded(sign("HS256", paddedSigned, kKey));
    // Here the signature still covers the unpadded text, while the check runs over the parts as
    // sent, so the same padding that passes above fails.
    std::string paddingAdded =
        padded(good.substr(0, dot1)) + "." + padded(claimsPart) + good.substr(dot2);

    struct Case {
        std::string name, token;
        bool accepted;
    };
    // Time limits are inclusive: an exp equal to now still passes and one second less fails, while
    // iat and nbf may equal now but not exceed it. A missing exp is accepted, and so is one given
    // as text: read as a number, "0" would have expired long ago.
    const Case cases[] = {
        {"fresh token", good, true},
        {"signature changed", tamperedSig, false},
        {"claims changed", tamperedClaims, false},
        {"alg none, empty signature", noneHeader + "." + claimsPart + ".", false},
        {"alg none, copied signature", noneHeader + "." + claimsPart + good.substr(dot2), false},
        {"alg RS256", makeToken("RS256", claimsWithExp(kNow)), false},
        {"HS384", makeToken("HS384", claimsWithExp(kNow)), true},
        {"HS512", makeToken("HS512", claimsWithExp(kNow)), true},
        {"expired one second ago", makeToken("HS256", claimsWithExp(kNow - 1)), false},
        {"expires this second", makeToken("HS256", claimsWithExp(kNow)), true},
        {"no exp", makeToken("HS256", R"({"id":7,"username":"admin"})"), true},
        {"exp not a number", makeToken("HS256", R"({"exp":"0","id":7,"username":"a"})"), true},
        {"fractional exp this second",
         makeToken("HS256", R"({"exp":1700000000.9,"id":7,"username":"a"})"), true},
        {"iat now", makeToken("HS256", R"({"iat":1700000000,"id":7,"username":"a"})"), true},
        {"iat in the future", makeToken("HS256", R"({"iat":1700000001,"id":7,"username":"a"})"),
         false},
        {"nbf in the future", makeToken("HS256", R"({"nbf":1700000001,"id":7,"username":"a"})"),
         false},
        {"nbf now", makeToken("HS256", R"({"nbf":1700000000,"id":7,"username":"a"})"), true},
        {"Bearer prefix", "Bearer " + good, false},
        {"padded parts", paddedToken, true},
        {"padding added after signing", paddingAdded, false},
        {"wrong key", makeToken("HS256", claimsWithExp(kNow), "another-key"), false},
        {"non-canonical signature bits", sloppySig, false},
        {"two parts", good.substr(0, dot2), false},
        {"four parts", good + ".x", false},
        {"claims not an object", makeToken("HS256", "[1,2]"), false},
        {"claims not JSON", makeToken("HS256", "{\"id\":"), false},
        {"signature not base64url", good.substr(0, dot2 + 1) + "***", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The current second is passed in, so the results do not depend on the machine's clock.
        auto parsed = ParseToken(c.token, kKey, kNow);
        EXPECT_EQ(parsed.has_error(), !c.accepted);
    }
}

TEST(Token, EmptyTextIsThePlainTokenError) {
    auto parsed = ParseToken("", kKey, kNow);
    ASSERT_TRUE(parsed.has_error());
    EXPECT_EQ(parsed.error().Message(), "token error");
}

TEST(Token, EmptyKeyNeitherSignsNorVerifies) {
    try {
        CreateToken(1, "admin", "", kNow);
        // Reached when CreateToken did not throw; FAIL then returns from the test at once.
        FAIL() << "signed with an empty key";
    } catch (const biz::BizError& e) {
        EXPECT_EQ(e.Code(), 400);
        EXPECT_EQ(e.Error(), "token创建失败");
    }
    std::string emptyKeyToken = makeToken("HS256", claimsWithExp(kNow), "");
    EXPECT_TRUE(ParseToken(emptyKeyToken, "", kNow).has_error());
}

TEST(Token, LayoutOfAFreshToken) {
    std::string token = CreateToken(42, "a<b", kKey, kNow);
    auto dot1 = token.find('.');
    auto dot2 = token.rfind('.');
    EXPECT_EQ(Base64UrlDecode(token.substr(0, dot1)), R"({"alg":"HS256","typ":"JWT"})");
    auto claims = Base64UrlDecode(token.substr(dot1 + 1, dot2 - dot1 - 1));
    ASSERT_TRUE(claims);
    EXPECT_EQ(*claims, R"({"exp":1700604800,"id":42,"username":"a\u003cb"})");
    // No issuing time is among the three claims, so a reader that needs it has to derive it from
    // exp.
    EXPECT_EQ(boost::json::parse(*claims).as_object().size(), 3u);
    EXPECT_EQ(token.find('='), std::string::npos);
    auto parsed = ParseToken(token, kKey, kNow);
    ASSERT_FALSE(parsed.has_error());
    EXPECT_EQ(parsed->Account.Id, 42u);
    EXPECT_EQ(parsed->Account.Username, "a<b");
}

TEST(Token, IdsUpToTwoToTheFiftyThirdComeBackExactly) {
    // Up to this value a double holds each whole number exactly; one more would round back to it.
    constexpr std::uint64_t kMaxExact = std::uint64_t{1} << 53;
    for (std::uint64_t id : {std::uint64_t{0}, std::uint64_t{1}, kMaxExact - 1, kMaxExact}) {
        SCOPED_TRACE(id);
        auto parsed = ParseToken(CreateToken(id, "u", kKey, kNow), kKey, kNow);
        ASSERT_FALSE(parsed.has_error());
        EXPECT_EQ(parsed->Account.Id, id);
    }
    // A fractional id is cut, not rounded: 7.9 reads as 7.
    auto fractional = ParseToken(makeToken("HS256", R"({"id":7.9,"username":"u"})"), kKey, kNow);
    ASSERT_FALSE(fractional.has_error());
    EXPECT_EQ(fractional->Account.Id, 7u);
}

// Such a token has a valid signature and no time claim, so what is left to fail is the account
// itself. That comes out as a thrown biz::Failure instead of the returned error that the refusals
// above give.
TEST(Token, SignedTokenWithBadAccountClaimsIsAServerFailure) {
    for (std::string claims : {R"({"id":"7","username":"u"})", R"({"username":"u"})",
                               R"({"id":7,"username":5})", R"({"id":-1,"username":"u"})"}) {
        SCOPED_TRACE(claims);
        EXPECT_THROW(ParseToken(makeToken("HS256", claims), kKey, kNow), biz::Failure);
    }
}

TEST(Token, InteropWithAnIndependentImplementation) {
    // Our token verifies under Python's hmac over the first two parts.
    std::string token = CreateToken(9, "运维", kKey, kNow);
    // Python's remainder by 4 is not negative, so -len(p)%4 gives the missing padding: 1 for 43
    // characters. The claims are sorted before printing, which makes the expected text independent
    // of their order.
    const std::string verify =
        "import base64,hashlib,hmac,json,sys\n"
        "h,c,s=sys.argv[1].split(\".\")\n"
        "d=lambda p:base64.urlsafe_b64decode(p+\"=\"*(-len(p)%4))\n"
        "ok=hmac.compare_digest(d(s),hmac.new(sys.argv[2].encode(),(h+\".\"+c).encode(),"
        "hashlib.sha256).digest())\n"
        "print(ok,sorted(json.loads(d(c)).items()))";
    EXPECT_EQ(python(verify, {token, std::string(kKey)}),
              "True [('exp', 1700604800), ('id', 9), ('username', '运维')]");

    // A token made by Python with HS512 is accepted.
    const std::string make =
        "import base64,hashlib,hmac,json,sys\n"
        "e=lambda b:base64.urlsafe_b64encode(b).rstrip(b\"=\").decode()\n"
        "h=e(json.dumps({\"alg\":\"HS512\",\"typ\":\"JWT\"}).encode())\n"
        "c=e(json.dumps({\"username\":\"ops\",\"id\":12,\"exp\":int(sys.argv[2])}).encode())\n"
        "s=e(hmac.new(sys.argv[1].encode(),(h+\".\"+c).encode(),hashlib.sha512).digest())\n"
        "print(h+\".\"+c+\".\"+s)";
    // json.dumps puts spaces after its separators and keeps the order username, id, exp, so this
    // token differs in layout from one of CreateToken. Its exp equals the second it is read at,
    // the last one accepted.
    std::string foreign = python(make, {std::string(kKey), std::to_string(kNow)});
    auto parsed = ParseToken(foreign, kKey, kNow);
    ASSERT_FALSE(parsed.has_error()) << foreign;
    EXPECT_EQ(parsed->Account.Id, 12u);
    EXPECT_EQ(parsed->Account.Username, "ops");
}

TEST(Base64Url, PaddedAndUnpaddedReadAlike) {
    struct Case {
        std::string_view in;
        std::optional<std::string> want;
    };
    // Padding may be missing, partial or complete, as with QQ, QQ= and QQ==, but may not exceed
    // what the length calls for or stand in the middle. A lone Q holds six bits, too few for a
    // byte. QR is refused because R leaves a non-zero bit among the four unused ones. The alphabet
    // is the URL one: - and _ are read, + and / are not.
    const Case cases[] = {
        {"", ""},
        {"QQ", "A"},
        {"QQ=", "A"},
        {"QQ==", "A"},
        {"QUI", "AB"},
        {"QUI=", "AB"},
        {"QUJD", "ABC"},
        {"Q", std::nullopt},
        {"Q===", std::nullopt},
        {"QQ===", std::nullopt},
        {"QR", std::nullopt},
        {"Q=Q=", std::nullopt},
        {"-_-_", "\xfb\xff\xbf"},
        {"+/+/", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(Base64UrlDecode(c.in), c.want);
    }
    EXPECT_EQ(Base64UrlEncode("\xfb\xff\xbf"), "-_-_");
}

}  // namespace
}  // namespace base::ctx
