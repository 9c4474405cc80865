#!/usr/bin/env bash
# The clang-tidy stage of scripts/lint on a two-file project: a finding fails it and names its
# file, a pass is remembered, and a change in a header (or a NOLINT comment) checks again the
# files that include it, not the others.
set -uo pipefail
driver=$(cd "$(dirname "$0")/../.." && pwd)/scripts/lib/clang_tidy_cached.py
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src" "$work/build"
printf "Checks: 'bugprone-*'\n" >"$work/.clang-tidy"
printf '#include "a.h"\nlong scaled(int n) { return widen(n); }\n' >"$work/src/a.cpp"
printf 'int twice(int n) { return 2 * n; }\n' >"$work/src/b.cpp"
cat >"$work/build/compile_commands.json" <<JSON
[
  {"directory": "$work/build", "file": "$work/src/a.cpp",
   "command": "c++ -I$work/src -std=c++20 -o a.o -c $work/src/a.cpp"},
  {"directory": "$work/build", "file": "$work/src/b.cpp",
   "command": "c++ -std=c++20 -o b.o -c $work/src/b.cpp"}
]
JSON

# name | a.h | want status | want in the output
cases=(
    "clean files pass|inline long widen(int n) { return n; }|0|passed 2 of 2 files (0 unchanged"
    "a second run checks nothing again|inline long widen(int n) { return n; }|0|passed 2 of 2 files (2 unchanged"
    "a finding in a header fails its includer|inline long widen(int n) { return n * 1024; }|1|src/a.cpp"
    "only the includer is checked again|inline long widen(int n) { return n * 1024; }|1|passed 1 of 2 files (1 unchanged"
    "a NOLINT comment counts|inline long widen(int n) { return n * 1024; }  // NOLINT|0|passed 2 of 2 files (1 unchanged"
)
failures=0
for row in "${cases[@]}"; do
    IFS='|' read -r name header want_status want <<<"$row"
    printf '#pragma once\n%s\n' "$header" >"$work/src/a.h"
    output=$(cd "$work" && python3 "$driver" build src 2 "$work/passed" 2>&1)
    status=$?
    if [[ $status != "$want_status" || $output != *"$want"* ]]; then
        echo "FAIL $name: status $status (want $want_status), output:" >&2
        echo "$output" >&2
        failures=$((failures + 1))
    fi
done
[[ $failures -eq 0 ]] && echo "lint cache: all cases passed"
exit $((failures > 0))
