#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace devops::machine {

// Turns a byte stream that arrives in pieces into valid UTF-8 text, piece by piece: every
// byte that is not part of a valid sequence (a stray byte, an overlong form, a surrogate, a
// value above U+10FFFF) becomes U+FFFD, and the valid beginning of a character cut off at the
// end of a piece is held back for the next one. Held bytes that the next piece does not
// complete become U+FFFD too, as does what Flush gives.
class Utf8Stream {
  public:
    // Makes bytes (prefixed with what was held) valid in place, holding back a cut-off last
    // character.
    void Feed(std::string& bytes);
    // Gives the held beginning as U+FFFD, one per byte, and holds nothing afterwards.
    std::string Flush();
    bool Holding() const { return !held_.empty(); }

  private:
    std::string held_;  // at most three bytes
};

// The length of the longest prefix of bytes that does not end inside the valid beginning of
// a UTF-8 sequence (whose other bytes may still come).
std::size_t CompleteUtf8Prefix(std::string_view bytes);

}  // namespace devops::machine
