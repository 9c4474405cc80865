# -DSANITIZE=address,undefined or -DSANITIZE=thread (with clang also fuzzer-no-link)
set(SANITIZE "" CACHE STRING "Sanitizers to build with (address,undefined | thread)")
add_library(project_sanitizers INTERFACE)
if(SANITIZE)
    target_compile_options(project_sanitizers INTERFACE -fsanitize=${SANITIZE} -fno-omit-frame-pointer)
    target_link_options(project_sanitizers INTERFACE -fsanitize=${SANITIZE})
    # clang 14's function check cannot be emitted for coroutines ("Cannot represent a
    # difference across sections"); the other checks of undefined stay on.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 15
       AND SANITIZE MATCHES "undefined")
        target_compile_options(project_sanitizers INTERFACE -fno-sanitize=function)
    endif()
endif()
