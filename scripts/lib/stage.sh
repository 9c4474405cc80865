# shellcheck shell=bash
# Sourced by scripts/test: runs each step of the routine as a named stage that announces itself
# and ends with one line saying how it went and how long it took.
#   stage "unit tests" ctest -L unit
stage() {
    local name=$1
    shift
    local start=$SECONDS
    echo "==> $name"
    if "$@"; then
        echo "==> $name: passed in $((SECONDS - start)) s"
    else
        local status=$?
        echo "==> $name: FAILED (exit $status) after $((SECONDS - start)) s" >&2
        exit "$status"
    fi
}
