/*
 * Runs the same byte sequences through Utf8Width, IsCutUtf8 and ValidUtf8 to check that they agree
 * on what is valid. Text that merely ends too early is told apart from text that no further byte
 * could repair.
 */
#include "base/utils/utf8.h"

#include <gtest/gtest.h>

#include <string_view>

namespace base::utils {
namespace {

TEST(Utf8, WidthCutAndReplacementAgree) {
    struct Case {
        std::string_view name, text;
        std::size_t width;  // of the sequence at byte 0
        bool cut;           // the text ends inside a valid beginning
        // The text after repair, where ef bf bd is the replacement character U+FFFD.
        std::string_view valid;
    };
    // Each bad byte gets a replacement of its own, so "\xf0\x9f" yields two. "\xe4" alone counts
    // as cut, but "\xe4\x41" does not, since 41 cannot continue it and survives as the letter A.
    const Case kCases[] = {
        {"ascii", "a", 1, false, "a"},
        {"two bytes", "\xc3\xa9", 2, false, "\xc3\xa9"},
        {"three bytes", "\xe4\xb8\xad", 3, false, "\xe4\xb8\xad"},
        {"four bytes", "\xf0\x9f\x98\x80", 4, false, "\xf0\x9f\x98\x80"},
        {"cut after the lead", "\xe4", 0, true, "\xef\xbf\xbd"},
        {"cut after two of four", "\xf0\x9f", 0, true, "\xef\xbf\xbd\xef\xbf\xbd"},
        {"overlong", "\xc0\xaf", 0, false, "\xef\xbf\xbd\xef\xbf\xbd"},
        {"overlong three bytes", "\xe0\x80\xaf", 0, false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"surrogate", "\xed\xa0\x80", 0, false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", 0, false,
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"lone continuation", "\x80", 0, false, "\xef\xbf\xbd"},
        {"bad second byte of a cut one", "\xe4\x41", 0, false,
         "\xef\xbf\xbd"
         "A"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8Width(c.text, 0), c.width);
        EXPECT_EQ(IsCutUtf8(c.text, 0), c.cut);
        EXPECT_EQ(ValidUtf8(c.text), c.valid);
    }
    EXPECT_EQ(DecodeRune("\xf0\x9f\x98\x80", 0), std::make_pair(char32_t{0x1F600}, std::size_t{4}));
    // The length is 1 here although Utf8Width gives 0 for the same byte, so a loop that advances
    // by it still moves on.
    EXPECT_EQ(DecodeRune("\xe4", 0), std::make_pair(kInvalidRune, std::size_t{1}));
}

}  // namespace
}  // namespace base::utils
