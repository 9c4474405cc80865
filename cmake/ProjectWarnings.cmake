add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE -Wall -Wextra)
# CI turns warnings into errors (scripts/test); a developer's build only shows them.
option(OPSCONSOLE_WERROR "Treat compiler warnings as errors" OFF)
if(OPSCONSOLE_WERROR)
    target_compile_options(project_warnings INTERFACE -Werror)
endif()

# Source positions (log callers, stack traces) name files from the source tree's root, as
# /src/base/..., not by the build machine's paths.
add_library(project_source_paths INTERFACE)
target_compile_options(project_source_paths INTERFACE "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=/")
