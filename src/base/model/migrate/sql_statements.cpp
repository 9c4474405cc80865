/*
 * Cuts an SQL script into single statements in one pass from left to right. Quoted texts and
 * comments are copied whole into the current piece, so a ';' inside them never reaches the branch
 * that ends a statement. A flag records whether the piece holds anything to run, and decides at
 * each end whether it is kept or dropped.
 */
#include "base/model/migrate/sql_statements.h"

#include <cstddef>

namespace base::model::migrate {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && isBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// "-- " starts a comment only when followed by a blank or the end (MySQL's rule).
bool dashCommentAt(std::string_view s, std::size_t i) {
    return s.compare(i, 2, "--") == 0 && (i + 2 == s.size() || isBlank(s[i + 2]));
}

}  // namespace

biz::Expected<std::vector<std::string>> SplitSqlStatements(std::string_view script) {
    std::vector<std::string> statements;
    std::string current;
    bool hasCode = false;  // current holds more than blanks and comments
    // Ends the current piece. Comments stay in the text of a kept statement; the flag must be
    // reset with the text, or a following piece of comments alone would be kept.
    auto finish = [&] {
        if (hasCode) {
            statements.emplace_back(trimmed(current));
        }
        current.clear();
        hasCode = false;
    };
    std::size_t i = 0;
    while (i < script.size()) {
        const char c = script[i];
        if (c == '\'' || c == '"' || c == '`') {
            const std::size_t start = i++;
            // A doubled quote stands for itself; a backslash escapes in '…' and "…".
            while (true) {
                if (i >= script.size()) {
                    return biz::Error("a quote (" + std::string(1, c) + ") is not closed");
                }
                // Skips the escaped character too, so the middle quote in 'it\'s' does not close
                // the text. A backslash at the very end moves i past the script and is reported as
                // an open quote.
                if (script[i] == '\\' && c != '`') {
                    i += 2;
                    continue;
                }
                if (script[i] == c) {
                    if (i + 1 < script.size() && script[i + 1] == c) {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
            current.append(script.substr(start, i - start));
            hasCode = true;
        } else if (c == '#' || dashCommentAt(script, i)) {
            const std::size_t end = script.find('\n', i);
            // Stops before the newline, which the next round adds as an ordinary blank and so
            // keeps the comment apart from the code after it.
            const std::size_t stop = end == std::string_view::npos ? script.size() : end;
            current.append(script.substr(i, stop - i));
            i = stop;
        } else if (script.compare(i, 2, "/*") == 0) {
            const std::size_t end = script.find("*/", i + 2);
            if (end == std::string_view::npos) {
                return biz::Error("a comment (/*) is not closed");
            }
            current.append(script.substr(i, end + 2 - i));
            // "/*! … */" is run by MySQL: it counts as a statement of its own.
            hasCode = hasCode || script.compare(i, 3, "/*!") == 0;
            i = end + 2;
        } else if (c == ';') {
            finish();
            ++i;
        } else {
            current.push_back(c);
            hasCode = hasCode || !isBlank(c);
            ++i;
        }
    }
    // The last statement needs no ';' after it.
    finish();
    return statements;
}

}  // namespace base::model::migrate
