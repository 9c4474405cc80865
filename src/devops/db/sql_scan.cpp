/*
 * Looks through a SQL text for constructs that write a file or set a variable, and supplies the
 * refusal message for each. A scanner walks the text token by token, passing over blanks, comments
 * and quoted text, and remembers whether the previous token was INTO. How quotes end depends on
 * the server's sql_mode, so the text is scanned once per possible reading until one of them finds
 * something. The result names the first construct found, or None when no reading finds one.
 */
#include "devops/db/sql_scan.h"

#include <array>
#include <cctype>
#include <cstddef>

namespace devops::db {
namespace {

// How the server may read quoted text, depending on its sql_mode.
struct Reading {
    bool backslashInSingle;  // '\'' escapes in '…' (off with NO_BACKSLASH_ESCAPES)
    bool backslashInDouble;  // '\"' escapes in "…" (off with ANSI_QUOTES: a name then)
};
// The fourth combination is absent because NO_BACKSLASH_ESCAPES turns escapes off in both kinds of
// quotes. The readings can differ: in SELECT '\' INTO @a -- ' the first sees one long string,
// while the last ends the string after the backslash and finds INTO @a.
constexpr std::array<Reading, 3> kReadings = {{{true, true}, {true, false}, {false, false}}};

bool isWordByte(unsigned char c) {
    // Bytes from 0x80 up belong to words, so a name in a multibyte encoding is not split.
    return std::isalnum(c) != 0 || c == '_' || c == '$' || c >= 0x80;
}

bool isSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Compares whole words without regard to case; upper must already be in capitals. "Into" matches
// "INTO", "intox" does not.
bool sameWord(std::string_view word, std::string_view upper) {
    if (word.size() != upper.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(word[i])) != upper[i]) {
            return false;
        }
    }
    return true;
}

// A word without the number the lexer may read before it: "1.5into" reaches here as "5into",
// "1e1into" as "1e1into"; both become "into".
std::string_view withoutLeadingNumber(std::string_view word) {
    std::size_t i = 0;
    while (i < word.size() && std::isdigit(static_cast<unsigned char>(word[i])) != 0) {
        ++i;
    }
    // An exponent counts only when a digit follows the e; otherwise the letter starts the word, so
    // "5else" becomes "else".
    if (i > 0 && i + 1 < word.size() && (word[i] == 'e' || word[i] == 'E') &&
        std::isdigit(static_cast<unsigned char>(word[i + 1])) != 0) {
        ++i;
        while (i < word.size() && std::isdigit(static_cast<unsigned char>(word[i])) != 0) {
            ++i;
        }
    }
    return word.substr(i);
}

// Reads the code of one text under one reading, token by token.
class Scanner {
  public:
    // Find moves the position and does not reset it, so each scan needs a new Scanner.
    Scanner(std::string_view sql, Reading reading) : s_(sql), reading_(reading) {}

    WritingConstruct Find() {
        bool afterInto = false;
        while (skipBlanksAndComments()) {
            const unsigned char c = static_cast<unsigned char>(s_[i_]);
            if (c == '\'' || c == '"' || c == '`') {
                // Quoted text is one token whatever it holds, so 'INTO OUTFILE' as a string value
                // or a quoted name is not reported.
                skipQuoted(static_cast<char>(c));
                afterInto = false;
            } else if (isWordByte(c)) {
                const std::size_t start = i_;
                while (i_ < s_.size() && isWordByte(static_cast<unsigned char>(s_[i_]))) {
                    ++i_;
                }
                const std::string_view word = withoutLeadingNumber(s_.substr(start, i_ - start));
                if (afterInto && sameWord(word, "OUTFILE")) {
                    return WritingConstruct::IntoOutfile;
                }
                if (afterInto && sameWord(word, "DUMPFILE")) {
                    return WritingConstruct::IntoDumpfile;
                }
                afterInto = sameWord(word, "INTO");
            } else if (c == '@') {
                // A single @ after INTO names a user variable; @@ starts a system variable and is
                // stepped over as a whole.
                if (afterInto && !at("@@")) {
                    return WritingConstruct::IntoVariable;
                }
                i_ += at("@@") ? 2 : 1;
                afterInto = false;
            } else if (at(":=")) {
                // Reported wherever it stands in code, with or without INTO before it. A lone
                // colon falls through to the last branch.
                return WritingConstruct::Assignment;
            } else {
                ++i_;
                afterInto = false;
            }
        }
        return WritingConstruct::None;
    }

  private:
    // substr throws when i_ is beyond the end, and skipQuoted can leave it one past the end. Call
    // this only once i_ is known to be below s_.size().
    bool at(std::string_view text) const { return s_.substr(i_).starts_with(text); }

    // Moves past blanks, comments and the ends of executable comments; false at the end.
    bool skipBlanksAndComments() {
        while (i_ < s_.size()) {
            const unsigned char c = static_cast<unsigned char>(s_[i_]);
            if (isSpace(c)) {
                ++i_;
            } else if (c == '#' || (at("--") && (i_ + 2 >= s_.size() ||
                                                 static_cast<unsigned char>(s_[i_ + 2]) <= ' '))) {
                // Two dashes start a comment only before a blank, a control character or the end
                // of the text, so 5--3 stays code.
                const std::size_t eol = s_.find('\n', i_);
                i_ = eol == std::string_view::npos ? s_.size() : eol + 1;
            } else if (at("/*!") || at("/*M!")) {
                // The body is code; a version number in front of it is not.
                i_ += at("/*!") ? 3 : 4;
                while (i_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i_])) != 0) {
                    ++i_;
                }
                inExecutable_ = true;
            } else if (at("/*")) {
                const std::size_t end = s_.find("*/", i_ + 2);
                i_ = end == std::string_view::npos ? s_.size() : end + 2;
            } else if (inExecutable_ && at("*/")) {
                i_ += 2;
                inExecutable_ = false;
            } else {
                return true;
            }
        }
        return false;
    }

    void skipQuoted(char quote) {
        // Backslashes never escape inside backticks, whatever the reading.
        const bool backslash = quote == '\''  ? reading_.backslashInSingle
                               : quote == '"' ? reading_.backslashInDouble
                                              : false;
        ++i_;
        while (i_ < s_.size()) {
            const char c = s_[i_];
            const bool doubledQuote = c == quote && i_ + 1 < s_.size() && s_[i_ + 1] == quote;
            if ((backslash && c == '\\') || doubledQuote) {
                // In 'it''s' the middle pair is skipped together and the string goes on to the
                // last quote. A backslash as the last byte moves i_ one past the end, which the
                // loop conditions take as finished.
                i_ += 2;  // an escaped character, or a doubled quote that stands for itself
            } else if (c == quote) {
                ++i_;
                return;
            } else {
                ++i_;
            }
        }
    }

    std::string_view s_;
    Reading reading_;
    std::size_t i_ = 0;
    bool inExecutable_ = false;
};

}  // namespace

WritingConstruct FindWritingConstruct(std::string_view sql) {
    for (const Reading& reading : kReadings) {
        // One reading that finds something is enough to refuse the text, even if the server would
        // read it otherwise.
        if (auto found = Scanner(sql, reading).Find(); found != WritingConstruct::None) {
            return found;
        }
    }
    return WritingConstruct::None;
}

std::string_view RefusalText(WritingConstruct c) {
    switch (c) {
        case WritingConstruct::IntoOutfile:
            return "the console does not write files (INTO OUTFILE)";
        case WritingConstruct::IntoDumpfile:
            return "the console does not write files (INTO DUMPFILE)";
        case WritingConstruct::IntoVariable:
            return "the console does not set variables (INTO @var)";
        case WritingConstruct::Assignment:
            return "the console does not set variables (:=)";
        // None gives the empty text; SelectData asks for a text only after a construct was found.
        case WritingConstruct::None:
            break;
    }
    return "";
}

}  // namespace devops::db
