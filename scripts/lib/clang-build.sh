# shellcheck shell=bash
# Sourced by scripts/fuzz and scripts/sanitize: configures build-fuzz/, the clang build with
# AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer's coverage hooks that both use.
clang_build=build-fuzz
configure_clang_build() {
    # clang 14 finds libbacktrace's header only in g++'s include directory. -O1 with line tables
    # only: the sanitizers' stack traces keep file and line, and the build takes half the time.
    CC=clang-14 CXX=clang++-14 cmake -S . -B "$clang_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DSANITIZE=address,undefined,fuzzer-no-link -DOPSCONSOLE_FUZZ=ON -DOPSCONSOLE_BENCH=OFF \
        -DCMAKE_CXX_FLAGS="-idirafter $(gcc -print-file-name=include)" \
        -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" >/dev/null
}
