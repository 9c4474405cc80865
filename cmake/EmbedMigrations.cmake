# Writes OUT, a C++ source that holds every DIR/NNNN_name.sql as bytes, for AppMigrationFiles():
#   cmake -DDIR=deploy/migrations -DOUT=app_migration_files.cpp [-DUP_TO=NNNN] -P EmbedMigrations.cmake
# UP_TO leaves out the migrations numbered above it.
# The file is rewritten only when its content changes, so an unchanged set compiles nothing.
file(GLOB files RELATIVE ${DIR} ${DIR}/[0-9][0-9][0-9][0-9]_*.sql)
list(SORT files)
if(UP_TO)
    foreach(name IN LISTS files)
        string(SUBSTRING "${name}" 0 4 number)
        if(number GREATER UP_TO)
            list(REMOVE_ITEM files ${name})
        endif()
    endforeach()
endif()
set(arrays "")
set(entries "")
set(index 0)
foreach(name IN LISTS files)
    file(READ ${DIR}/${name} hex HEX)
    string(LENGTH "${hex}" hexLength)
    math(EXPR size "${hexLength} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND arrays "const unsigned char kFile${index}[] = {${bytes}0x00};\n")
    string(APPEND entries
        "        {\"${name}\", {reinterpret_cast<const char*>(kFile${index}), ${size}}},\n")
    math(EXPR index "${index} + 1")
endforeach()
set(content "// Generated from deploy/migrations by cmake/EmbedMigrations.cmake.
#include \"base/model/migrate/app_migrations.h\"

namespace base::model::migrate {
namespace {
${arrays}}  // namespace

const std::vector<MigrationFile>& AppMigrationFiles() {
    static const std::vector<MigrationFile> files = {
${entries}    };
    return files;
}

}  // namespace base::model::migrate
")
set(old "")
if(EXISTS ${OUT})
    file(READ ${OUT} old)
endif()
if(NOT old STREQUAL content)
    file(WRITE ${OUT} "${content}")
endif()
