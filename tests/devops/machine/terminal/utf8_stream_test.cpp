// The terminal's output made valid UTF-8 piece by piece.
#include "devops/machine/terminal/utf8_stream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/utils/utf8.h"

namespace devops::machine {
namespace {

constexpr std::string_view kFffd = "\xef\xbf\xbd";

// ValidUtf8 replaces what is invalid, so text that it leaves unchanged was valid.
bool isValidUtf8(std::string_view s) { return base::utils::ValidUtf8(s) == s; }

// The result is the number of bytes that can go out now; what lies behind it may still become a
// character. "a" with the first byte of three gives 1, as the rest may follow, while "a" with 0xff
// gives 2, because no later byte could make that one valid and holding it would only delay it.
TEST(CompleteUtf8PrefixTest, HoldsOnlyTheValidBeginningOfALastCharacter) {
    struct Case {
        std::string_view name, bytes;
        std::size_t want;
    };
    const Case cases[] = {
        {"empty", "", 0},
        {"ascii", "abc", 3},
        {"complete 3-byte", "a\xe4\xb8\xad", 4},
        {"1 of 3", "a\xe4", 1},
        {"2 of 3", "a\xe4\xb8", 1},
        {"1 of 4", "a\xf0", 1},
        {"3 of 4", "a\xf0\x9f\x98", 1},
        {"complete 4-byte", "\xf0\x9f\x98\x80", 4},
        {"1 of 2", "ab\xc3", 2},
        {"stray continuation", "a\x80", 2},
        {"invalid lead", "a\xff", 2},
        {"overlong lead", "a\xc0", 2},
        {"bad second byte", "a\xe0\x80", 3},
        {"surrogate start", "a\xed\xa0", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CompleteUtf8Prefix(c.bytes), c.want);
    }
}

TEST(Utf8StreamTest, PiecesBecomeValidTextAndACutCharacterWaitsForItsRest) {
    struct Case {
        std::string_view name;
        std::vector<std::string_view> pieces;
        std::vector<std::string> want;  // the text of each piece
        std::string flushed;            // what Flush gives after the last piece
    };
    const std::string fffd(kFffd);
    // A character cut by the end of a piece shows as missing text there and appears whole in the
    // piece that completes it. If it is never completed, each held byte becomes its own U+FFFD:
    // two held bytes followed by "x" give two replacements and then "x".
    const Case cases[] = {
        {"ascii and a whole character", {"ab", "\xe4\xb8\xad"}, {"ab", "\xe4\xb8\xad"}, ""},
        {"latin-1 byte", {"caf\xe9\n"}, {"caf" + fffd + "\n"}, ""},
        {"split in two",
         {"a\xe4",
          "\xb8\xad"
          "b"},
         {"a",
          "\xe4\xb8\xad"
          "b"},
         ""},
        {"split in three", {"\xf0", "\x9f\x98", "\x80"}, {"", "", "\xf0\x9f\x98\x80"}, ""},
        {"the next piece does not complete it", {"\xe4\xb8", "x"}, {"", fffd + fffd + "x"}, ""},
        {"the next piece starts another",
         {"\xe4", "\xe4\xb8\xad"},
         {"", fffd + "\xe4\xb8\xad"},
         ""},
        {"the end never comes", {"a\xe4\xb8"}, {"a"}, fffd + fffd},
        {"overlong slash", {"\xc0\xaf"}, {fffd + fffd}, ""},
        {"overlong three bytes", {"\xe0\x80\xaf"}, {fffd + fffd + fffd}, ""},
        {"surrogate", {"\xed\xa0\x80"}, {fffd + fffd + fffd}, ""},
        {"above U+10FFFF", {"\xf4\x90\x80\x80"}, {fffd + fffd + fffd + fffd}, ""},
        {"lone continuation", {"\x80z"}, {fffd + "z"}, ""},
        {"invalid lead at the end is not held", {"a\xff"}, {"a" + fffd}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Utf8Stream stream;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            // Feed rewrites its argument in place, putting held bytes in front and keeping back an
            // unfinished end, so it needs a copy of the case's text.
            std::string piece(c.pieces[i]);
            stream.Feed(piece);
            EXPECT_EQ(piece, c.want[i]) << "piece " << i;
        }
        // Something is held exactly when Flush is expected to give text, and Flush must leave the
        // stream empty.
        EXPECT_EQ(stream.Holding(), !c.flushed.empty());
        EXPECT_EQ(stream.Flush(), c.flushed);
        EXPECT_FALSE(stream.Holding());
    }
}

// Wherever a byte stream is cut, every piece is valid and the pieces together are the
// stream's valid form, as if it had come in one piece.
TEST(Utf8StreamTest, AnyCutOfAnyBytesGivesTheWholeStreamsValidForm) {
    // The fixed seed repeats the same rounds on every run with the same library, so a reported
    // round can be run again.
    std::mt19937 rng(20270102);
    // Mostly bytes that form or break characters, so that cuts fall inside them often.
    const std::string alphabet =
        "a\n\x80\xbf\xc2\xc3\xa9\xe0\xe4\xb8\xad\xed\xa0\xf0\x9f\x98\xf4"
        "\x90\xff\xc0";
    // The distribution includes both ends, hence the size minus one.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    // Zero is included on purpose: an empty piece must neither release nor lose held bytes.
    std::uniform_int_distribution<std::size_t> length(0, 7);
    for (int round = 0; round < 2000; ++round) {
        std::string whole;
        // One to six pieces, by the round number.
        std::vector<std::string> pieces(1 + round % 6);
        for (auto& piece : pieces) {
            for (std::size_t n = length(rng); n > 0; --n) {
                piece += alphabet[pick(rng)];
            }
            // Collected before Feed changes the piece, so whole keeps the raw bytes.
            whole += piece;
        }
        Utf8Stream stream;
        std::string joined;
        for (auto& piece : pieces) {
            stream.Feed(piece);
            ASSERT_TRUE(isValidUtf8(piece)) << "round " << round;
            joined += piece;
        }
        // Without the flush, a character cut off at the very end would be missing from the joined
        // text.
        joined += stream.Flush();
        ASSERT_EQ(joined, base::utils::ValidUtf8(whole)) << "round " << round;
    }
}

}  // namespace
}  // namespace devops::machine
