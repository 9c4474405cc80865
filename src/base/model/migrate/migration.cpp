/*
 * Turns the name and text of a migration file into a Migration, and puts a list of them in order.
 * ParseMigration checks the name, hashes the text, cuts it at the "-- down" line and splits both
 * halves into statements, putting the file name before any error. SortMigrations then orders the
 * parsed list, so a clash of numbers shows up only there.
 */
#include "base/model/migrate/migration.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

#include "base/model/migrate/sql_statements.h"

namespace base::model::migrate {
namespace {

constexpr std::string_view kDownLine = "-- down";

std::string sha256Hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
    std::string hex;
    hex.reserve(std::size_t{size} * 2);
    for (unsigned int i = 0; i < size; ++i) {
        hex += fmt::format("{:02x}", digest[i]);
    }
    return hex;
}

// Where the line "-- down" (blanks after it allowed) starts, or npos.
std::size_t downLineAt(std::string_view text) {
    std::size_t lineStart = 0;
    while (lineStart < text.size()) {
        std::size_t lineEnd = text.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) {
            lineEnd = text.size();
        }
        std::string_view line = text.substr(lineStart, lineEnd - lineStart);
        // Trailing blanks include '\r', so a file with CRLF line ends still matches. Leading
        // blanks are kept, so an indented "-- down" does not count.
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())) != 0) {
            line.remove_suffix(1);
        }
        if (line == kDownLine) {
            return lineStart;
        }
        lineStart = lineEnd + 1;
    }
    return std::string_view::npos;
}

bool validName(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

}  // namespace

std::string Migration::FileName() const { return Label() + ".sql"; }

std::string Migration::Label() const { return fmt::format("{:04d}_{}", version, name); }

std::string_view UpPart(std::string_view text) {
    const std::size_t at = downLineAt(text);
    return at == std::string_view::npos ? text : text.substr(0, at);
}

biz::Expected<Migration> ParseMigration(std::string_view fileName, std::string_view text) {
    auto fail = [&](std::string_view why) {
        return biz::Error(fmt::format("migration {}: {}", fileName, why));
    };
    // Ten characters is the shortest name, as in "0007_x.sql". The size test comes first because
    // the later tests read the first five characters.
    if (fileName.size() < 10 || !fileName.ends_with(".sql") || fileName[4] != '_' ||
        !std::all_of(fileName.begin(), fileName.begin() + 4,
                     [](char c) { return c >= '0' && c <= '9'; })) {
        return fail("the name is not NNNN_name.sql");
    }
    Migration m;
    m.version = std::stoi(std::string(fileName.substr(0, 4)));
    // Nine characters go: four digits, the underscore and ".sql". For "0007_add_x.sql", 14 long,
    // this takes 5 characters from position 5, "add_x".
    m.name = std::string(fileName.substr(5, fileName.size() - 9));
    if (m.version == 0 || !validName(m.name)) {
        return fail("the name is not NNNN_name.sql (NNNN from 0001, name of a-z, 0-9 and _)");
    }
    // The hash covers the undo half and comments too, so editing either makes an applied migration
    // count as changed.
    m.checksum = sha256Hex(text);
    const std::size_t down = downLineAt(text);
    if (down == std::string_view::npos) {
        return fail("no line \"-- down\" before the statements that undo it");
    }
    auto up = SplitSqlStatements(text.substr(0, down));
    if (up.has_error()) {
        return fail(up.error().Message());
    }
    auto undo = SplitSqlStatements(text.substr(down + kDownLine.size()));
    if (undo.has_error()) {
        return fail(undo.error().Message());
    }
    // Only the first half must hold a statement; an empty undo half is accepted and leaves down
    // empty.
    if (up->empty()) {
        return fail("no statement before \"-- down\"");
    }
    m.up = std::move(*up);
    m.down = std::move(*undo);
    return m;
}

biz::Expected<std::vector<Migration>> SortMigrations(std::vector<Migration> migrations) {
    std::sort(migrations.begin(), migrations.end(),
              [](const Migration& a, const Migration& b) { return a.version < b.version; });
    // After sorting, equal versions are neighbours, so comparing each entry with the one before
    // finds every duplicate.
    for (std::size_t i = 1; i < migrations.size(); ++i) {
        if (migrations[i].version == migrations[i - 1].version) {
            return biz::Error(fmt::format("migrations {} and {} share one number",
                                          migrations[i - 1].FileName(), migrations[i].FileName()));
        }
    }
    return migrations;
}

}  // namespace base::model::migrate
