/*
 * Finds out which columns a set of CREATE TABLE statements defines and which of them another set
 * of tables lacks. It is a light scanner, not a full SQL parser: it reads words up to the table
 * name, finds the parenthesised body, cuts that at its top-level commas and takes the first word
 * of each part as a column unless it starts a key or constraint. The helpers share a position
 * passed by reference, which each moves past what it has read.
 */
#include "base/model/migrate/table_columns.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace base::model::migrate {
namespace {

// The cast matters: isspace is undefined for negative values, which bytes of UTF-8 text can have
// as plain char.
bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string upper(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

// Moves i to the next character that is neither blank nor in a comment. A comment left open runs
// to the end of the text.
void skipBlanksAndComments(std::string_view s, std::size_t& i) {
    while (i < s.size()) {
        if (isBlank(s[i])) {
            ++i;
        } else if (s.compare(i, 2, "--") == 0 || s[i] == '#') {
            const std::size_t end = s.find('\n', i);
            i = end == std::string_view::npos ? s.size() : end + 1;
        } else if (s.compare(i, 2, "/*") == 0) {
            const std::size_t end = s.find("*/", i + 2);
            i = end == std::string_view::npos ? s.size() : end + 2;
        } else {
            return;
        }
    }
}

// One word or `quoted name` at i; empty at the end.
std::string nextWord(std::string_view s, std::size_t& i) {
    skipBlanksAndComments(s, i);
    if (i >= s.size()) {
        return {};
    }
    // The backquotes are dropped and everything between them is kept, so a quoted name may hold
    // blanks or a dash.
    if (s[i] == '`') {
        const std::size_t end = s.find('`', i + 1);
        const std::size_t stop = end == std::string_view::npos ? s.size() : end;
        std::string word(s.substr(i + 1, stop - i - 1));
        i = stop + 1;
        return word;
    }
    const std::size_t start = i;
    while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) != 0 || s[i] == '_')) {
        ++i;
    }
    // Any other character comes back as a word of one character, so each call before the end moves
    // forward.
    if (i == start) {
        ++i;
    }
    return std::string(s.substr(start, i - start));
}

// The parts of a parenthesised list at top level, split at commas outside parentheses and
// quotes.
std::vector<std::string_view> topLevelParts(std::string_view body) {
    std::vector<std::string_view> parts;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        // Jumps to the closing quote. A doubled quote works as well: 'a''b' is read as two quoted
        // texts side by side.
        if (c == '\'' || c == '"' || c == '`') {
            const std::size_t end = body.find(c, i + 1);
            i = end == std::string_view::npos ? body.size() : end;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            // Depth keeps the comma of DECIMAL(10,2) from splitting: in "a DECIMAL(10,2), b INT"
            // only the second comma is at depth zero, giving two parts.
            --depth;
        } else if (c == ',' && depth == 0) {
            parts.push_back(body.substr(start, i - start));
            start = i + 1;
        }
    }
    // What follows the last comma is a part too; an empty body gives one empty part, which the
    // caller skips.
    parts.push_back(body.substr(start));
    return parts;
}

// Words that start a key or constraint rather than a column in CREATE TABLE.
constexpr std::array<std::string_view, 9> kNotColumns = {
    "PRIMARY", "KEY", "INDEX", "UNIQUE", "CONSTRAINT", "FOREIGN", "FULLTEXT", "SPATIAL", "CHECK"};

}  // namespace

TableColumns ColumnsCreatedBy(const std::vector<std::string>& statements) {
    TableColumns tables;
    for (const auto& statement : statements) {
        std::string_view s = statement;
        std::size_t i = 0;
        // The || evaluates left to right, so the second word is read only after the first proved
        // to be CREATE.
        if (upper(nextWord(s, i)) != "CREATE" || upper(nextWord(s, i)) != "TABLE") {
            continue;
        }
        std::string name = nextWord(s, i);
        // Reads past IF NOT EXISTS, so the word after it becomes the table name.
        if (upper(name) == "IF") {
            nextWord(s, i);  // NOT
            nextWord(s, i);  // EXISTS
            name = nextWord(s, i);
        }
        // A statement without a parenthesis, such as CREATE TABLE a LIKE b, lists no columns and
        // adds no table.
        const std::size_t open = s.find('(', i);
        if (open == std::string_view::npos) {
            continue;
        }
        // The matching parenthesis: the body ends at the last ')' at depth zero.
        int depth = 0;
        std::size_t close = open;
        // Parentheses within quotes, as in COMMENT 'a) b', are jumped over so that they do not
        // count. For "(id INT, n DECIMAL(10,2))" depth goes 1, 2, 1, 0 and the last one closes the
        // body.
        for (std::size_t j = open; j < s.size(); ++j) {
            if (s[j] == '\'' || s[j] == '"' || s[j] == '`') {
                const std::size_t end = s.find(s[j], j + 1);
                j = end == std::string_view::npos ? s.size() - 1 : end;
            } else if (s[j] == '(') {
                ++depth;
            } else if (s[j] == ')' && --depth == 0) {
                close = j;
                break;
            }
        }
        // Creates the entry even if no column follows; a second CREATE TABLE of the same name
        // appends to the same list.
        auto& columns = tables[name];
        for (std::string_view part : topLevelParts(s.substr(open + 1, close - open - 1))) {
            std::size_t k = 0;
            skipBlanksAndComments(part, k);
            // Noted before nextWord drops the backquotes: `key` in backquotes is a column, while a
            // bare KEY starts an index.
            const bool quoted = k < part.size() && part[k] == '`';
            std::string word = nextWord(part, k);
            if (word.empty()) {
                continue;
            }
            const std::string keyword = upper(word);
            if (!quoted &&
                std::find(kNotColumns.begin(), kNotColumns.end(), keyword) != kNotColumns.end()) {
                continue;
            }
            // Stored as written, since the upper-case copy serves only the keyword test.
            columns.push_back(word);
        }
    }
    return tables;
}

// Compares names exactly, including case. Results follow the map's order of tables and, within a
// table, the order of its columns.
std::vector<std::string> MissingColumns(const TableColumns& want, const TableColumns& have) {
    std::vector<std::string> missing;
    for (const auto& [table, columns] : want) {
        const auto found = have.find(table);
        // A table that is absent altogether is not reported, so an empty result does not mean that
        // all wanted tables exist.
        if (found == have.end()) {
            continue;
        }
        for (const auto& column : columns) {
            if (std::find(found->second.begin(), found->second.end(), column) ==
                found->second.end()) {
                missing.push_back(fmt::format("{}.{}", table, column));
            }
        }
    }
    return missing;
}

}  // namespace base::model::migrate
