# One static library per source folder ("module"), declared in the folder's CMakeLists.txt:
#
#   ops_module(SOURCES a.cpp b.cpp DEPS base/biz base/model/json LIBS fmt::fmt)
#
# The module is the folder (relative to src/), its target the folder with "_" for "/"
# (base/model/json -> base_model_json). DEPS are the modules whose headers it may include;
# they are linked PUBLIC, so a module's users get them too. LIBS are outside libraries.
#
# Linking alone does not stop a header-only include against the direction, so every module
# depends on ops_include_check (cmake/CheckIncludes.cmake), which reads each
# #include "base/..." and "devops/..." line under src/ and fails the build when a file
# includes a module that its own module does not list in DEPS, or when the declared graph
# has a cycle or a base module depends on devops.

set(OPS_SRC_ROOT ${CMAKE_CURRENT_SOURCE_DIR}/src)

function(ops_module_target out dir)
    string(REPLACE "/" "_" target "${dir}")
    set(${out} ${target} PARENT_SCOPE)
endfunction()

function(ops_module)
    cmake_parse_arguments(M "" "" "SOURCES;DEPS;LIBS" ${ARGN})
    file(RELATIVE_PATH dir ${OPS_SRC_ROOT} ${CMAKE_CURRENT_SOURCE_DIR})
    ops_module_target(target "${dir}")
    set(deps)
    foreach(dep IN LISTS M_DEPS)
        ops_module_target(depTarget "${dep}")
        list(APPEND deps ${depTarget})
    endforeach()
    add_library(${target} STATIC ${M_SOURCES})
    target_include_directories(${target} PUBLIC ${OPS_SRC_ROOT})
    target_link_libraries(${target} PUBLIC ${deps} ${M_LIBS} Boost::headers fmt::fmt Threads::Threads
                                    project_sanitizers project_source_paths
                                    PRIVATE project_warnings)
    add_dependencies(${target} ops_include_check)
    set_property(GLOBAL APPEND PROPERTY OPS_MODULES "${dir}")
    set_property(GLOBAL PROPERTY "OPS_MODULE_DEPS_${target}" "${M_DEPS}")
endfunction()

# Writes the declared module graph and adds the check every module waits for. Call once,
# after every ops_module.
function(ops_add_include_check)
    get_property(modules GLOBAL PROPERTY OPS_MODULES)
    set(graph "set(OPS_MODULES \"${modules}\")\n")
    foreach(dir IN LISTS modules)
        ops_module_target(target "${dir}")
        get_property(deps GLOBAL PROPERTY "OPS_MODULE_DEPS_${target}")
        string(APPEND graph "set(OPS_MODULE_DEPS_${target} \"${deps}\")\n")
    endforeach()
    set(graphFile ${CMAKE_BINARY_DIR}/module_graph.cmake)
    file(GENERATE OUTPUT ${graphFile} CONTENT "${graph}")
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${OPS_SRC_ROOT}/*.h ${OPS_SRC_ROOT}/*.cpp)
    set(stamp ${CMAKE_BINARY_DIR}/include_check.stamp)
    add_custom_command(
        OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} -DGRAPH=${graphFile} -DSRC=${OPS_SRC_ROOT} -DSTAMP=${stamp}
                -P ${PROJECT_SOURCE_DIR}/cmake/CheckIncludes.cmake
        DEPENDS ${sources} ${graphFile} ${PROJECT_SOURCE_DIR}/cmake/CheckIncludes.cmake
        COMMENT "Checking that includes follow the module graph"
        VERBATIM)
    add_custom_target(ops_include_check DEPENDS ${stamp})
endfunction()
