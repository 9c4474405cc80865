# -DSANITIZE=address,undefined or -DSANITIZE=thread
set(SANITIZE "" CACHE STRING "Sanitizers to build with (address,undefined | thread)")
add_library(project_sanitizers INTERFACE)
if(SANITIZE)
    target_compile_options(project_sanitizers INTERFACE -fsanitize=${SANITIZE} -fno-omit-frame-pointer)
    target_link_options(project_sanitizers INTERFACE -fsanitize=${SANITIZE})
endif()
