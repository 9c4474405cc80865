# cmake -DGRAPH=<module_graph.cmake> -DSRC=<src dir> [-DSTAMP=<file>] -P CheckIncludes.cmake
#
# Fails when the declared module graph has a cycle or lets a base module use devops, or when
# a file under SRC includes a header of a module its own module does not declare (DEPS of
# ops_module). A file belongs to the module whose folder is the longest prefix of its path;
# files of no module (main.cpp, tools/) may include anything. Relative includes that climb
# out of a folder ("../x.h") are refused, since they would bypass the check.
cmake_minimum_required(VERSION 3.25)
include(${GRAPH})

function(owner_of path out)
    set(best "")
    string(LENGTH "" bestLength)
    foreach(dir IN LISTS OPS_MODULES)
        string(LENGTH "${dir}/" length)
        string(SUBSTRING "${path}" 0 ${length} head)
        if(head STREQUAL "${dir}/" AND length GREATER bestLength)
            set(best "${dir}")
            set(bestLength ${length})
        endif()
    endforeach()
    set(${out} "${best}" PARENT_SCOPE)
endfunction()

function(target_of dir out)
    string(REPLACE "/" "_" target "${dir}")
    set(${out} ${target} PARENT_SCOPE)
endfunction()

set(failures "")

# The declared graph: base never on devops, and no cycle (depth-first, three colours).
foreach(dir IN LISTS OPS_MODULES)
    target_of("${dir}" target)
    foreach(dep IN LISTS OPS_MODULE_DEPS_${target})
        if(NOT dep IN_LIST OPS_MODULES)
            string(APPEND failures "  ${dir} depends on ${dep}, which is no module\n")
        elseif(dir MATCHES "^base/" AND dep MATCHES "^devops/")
            string(APPEND failures "  ${dir} depends on ${dep}: base never uses devops\n")
        endif()
    endforeach()
endforeach()

function(visit dir trail)
    target_of("${dir}" target)
    get_property(state GLOBAL PROPERTY "visit_${target}")
    if(state STREQUAL "done")
        return()
    elseif(state STREQUAL "open")
        set_property(GLOBAL APPEND_STRING PROPERTY cycle_failures
                     "  the modules form a cycle: ${trail} -> ${dir}\n")
        return()
    endif()
    set_property(GLOBAL PROPERTY "visit_${target}" "open")
    foreach(dep IN LISTS OPS_MODULE_DEPS_${target})
        if(dep IN_LIST OPS_MODULES)
            visit("${dep}" "${trail} -> ${dir}")
        endif()
    endforeach()
    set_property(GLOBAL PROPERTY "visit_${target}" "done")
endfunction()
foreach(dir IN LISTS OPS_MODULES)
    visit("${dir}" "")
endforeach()
get_property(cycles GLOBAL PROPERTY cycle_failures)
string(APPEND failures "${cycles}")

# Every include of every module file.
file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*.h ${SRC}/*.cpp)
foreach(file IN LISTS files)
    owner_of("${file}" module)
    if(module STREQUAL "")
        continue()
    endif()
    target_of("${module}" target)
    set(allowed ${OPS_MODULE_DEPS_${target}})
    file(STRINGS ${SRC}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS lines)
        if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[\"<]((base|devops)/[^\">]*)[\">]")
            set(included "${CMAKE_MATCH_1}")
            owner_of("${included}" used)
            if(used STREQUAL "")
                string(APPEND failures "  ${file} includes ${included}, which is in no module\n")
            elseif(NOT used STREQUAL module AND NOT used IN_LIST allowed)
                string(APPEND failures
                       "  ${file} includes ${included}: ${module} may not use ${used}"
                       " (its DEPS: ${allowed})\n")
            endif()
        elseif(line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*\\.\\./[^\"]*)\"")
            string(APPEND failures
                   "  ${file} includes ${CMAKE_MATCH_1}: include headers by their path from src/\n")
        endif()
    endforeach()
endforeach()

if(NOT failures STREQUAL "")
    message(FATAL_ERROR "Includes against the module graph (see src/*/*/CMakeLists.txt):\n"
                        "${failures}")
endif()
if(STAMP)
    file(TOUCH ${STAMP})
endif()
