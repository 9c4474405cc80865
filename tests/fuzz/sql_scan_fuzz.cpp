// The console's scan for queries that write (INTO OUTFILE/DUMPFILE, INTO @var, :=) on arbitrary
// SQL texts. Beside not crashing, it checks what any correct reading must satisfy: a construct
// is only found where its letters are, comments hide everything, an executable comment's body
// reads as plain code, and neither letter case nor a trailing blank changes the finding.
#include <cstdlib>
#include <string>

#include "devops/db/sql_scan.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

using devops::db::FindWritingConstruct;
using devops::db::WritingConstruct;

std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// Whether the text holds what the construct needs to be written at all.
bool hasLettersOf(std::string_view text, WritingConstruct found) {
    const std::string up = upper(text);
    switch (found) {
        case WritingConstruct::None:
            return true;
        case WritingConstruct::IntoOutfile:
            return contains(up, "INTO") && contains(up, "OUTFILE");
        case WritingConstruct::IntoDumpfile:
            return contains(up, "INTO") && contains(up, "DUMPFILE");
        case WritingConstruct::IntoVariable:
            return contains(up, "INTO") && contains(up, "@");
        case WritingConstruct::Assignment:
            return contains(up, ":=");
    }
    return false;
}

void check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view sql = fuzz::Text(data, size);
    const WritingConstruct found = FindWritingConstruct(sql);

    check(hasLettersOf(sql, found));
    check(devops::db::RefusalText(found).empty() == (found == WritingConstruct::None));
    check(FindWritingConstruct(std::string(sql) + " ") == found);
    // "/*m!" is no executable comment while "/*M!" is, so only then may case change the reading.
    if (!contains(sql, "/*m")) {
        check(FindWritingConstruct(upper(sql)) == found);
    }
    if (!contains(sql, "*/")) {
        check(FindWritingConstruct("/* " + std::string(sql) + " */") == WritingConstruct::None);
        check(FindWritingConstruct("/*! " + std::string(sql) + "\n*/") == found);
    }
    if (!contains(sql, "\n")) {
        check(FindWritingConstruct("-- " + std::string(sql)) == WritingConstruct::None);
        check(FindWritingConstruct("#" + std::string(sql)) == WritingConstruct::None);
    }
    return 0;
}
