#pragma once

#include <string_view>

namespace devops::db {

// A part of a query that makes it write somewhere other than its answer.
enum class WritingConstruct {
    None,
    IntoOutfile,   // SELECT … INTO OUTFILE 'path'
    IntoDumpfile,  // SELECT … INTO DUMPFILE 'path'
    IntoVariable,  // SELECT … INTO @var
    Assignment,    // @var := value
};

// The first writing construct of one SQL text, read as the server reads it: comments (#,
// "-- ", /* */) and the insides of quoted strings and backquoted names are skipped, while the
// body of an executable comment (/*! … */, /*M! … */, whatever its version) is code. As the
// server's sql_mode is unknown, backslashes and double quotes are read each way the modes
// allow (NO_BACKSLASH_ESCAPES, ANSI_QUOTES) and a construct found under any reading counts.
// Errs towards finding one: a number run into a word ("1into") counts as that word.
WritingConstruct FindWritingConstruct(std::string_view sql);

// Why a query with construct c is refused, for the answer; "" for None.
std::string_view RefusalText(WritingConstruct c);

}  // namespace devops::db
