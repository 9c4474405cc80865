#!/usr/bin/env python3
"""Runs clang-tidy on the sources of a compile database that lie under one folder, in parallel,
with every warning an error, skipping a source whose translation unit passed before.

    clang_tidy_cached.py BUILD_DIR SOURCE_DIR JOBS CACHE_DIR    (from the repository's root)

A pass is remembered under a key made of the preprocessed translation unit (the source and every
header it reaches, comments kept so that NOLINT counts), its compile command, .clang-tidy and
clang-tidy's version: any change that could change a finding runs the file again, and a tree
already checked costs only the preprocessing. Only passes are remembered. Exits 1 with the
findings on standard error when any file has one.
"""
import concurrent.futures
import hashlib
import json
import os
import shlex
import subprocess
import sys


def main() -> int:
    build_dir, source_dir, jobs, cache_dir = sys.argv[1:5]
    source_dir = os.path.abspath(source_dir) + os.sep
    os.makedirs(cache_dir, exist_ok=True)
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        entries = [e for e in json.load(f) if os.path.abspath(e["file"]).startswith(source_dir)]

    root = os.getcwd()
    with open(os.path.join(root, ".clang-tidy"), "rb") as f:
        config = f.read()
    version = subprocess.run(["clang-tidy", "--version"], capture_output=True, check=True).stdout
    # GCC's own headers (libbacktrace's backtrace.h) are not on clang's search path; after
    # clang's own, so that clang's intrinsics headers still win.
    gcc_include = subprocess.run(["gcc", "-print-file-name=include"], capture_output=True,
                                 text=True, check=True).stdout.strip()
    tidy_args = ["clang-tidy", "-p", build_dir, "--quiet", "--warnings-as-errors=*",
                 f"--header-filter=^{source_dir}", f"--extra-arg=-idirafter{gcc_include}"]

    def key_of(entry) -> str | None:
        args = entry.get("arguments") or shlex.split(entry["command"])
        pre, skip = [], False
        for a in args:
            if skip:
                skip = False
            elif a == "-o":
                skip = True
            elif a != "-c":
                pre.append(a)
        done = subprocess.run(pre + ["-E", "-C", "-o", "-"], cwd=entry["directory"],
                              capture_output=True)
        if done.returncode != 0:
            return None
        h = hashlib.sha256()
        for part in (version, config, " ".join(tidy_args).encode(), " ".join(args).encode(),
                     done.stdout):
            h.update(hashlib.sha256(part).digest())
        return h.hexdigest()

    def check(entry):
        path = os.path.abspath(entry["file"])
        key = key_of(entry)
        mark = os.path.join(cache_dir, key) if key else None
        if mark and os.path.exists(mark):
            return path, True, "", True
        done = subprocess.run(tidy_args + [path], capture_output=True, text=True)
        output = done.stdout + done.stderr
        passed = done.returncode == 0 and "warning:" not in output and "error:" not in output
        # A file edited while it was checked is not remembered.
        if passed and mark and key_of(entry) == key:
            open(mark, "w").close()
        return path, passed, output, False

    failed, cached = [], 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=int(jobs)) as pool:
        for path, passed, output, was_cached in pool.map(check, entries):
            cached += was_cached
            if not passed:
                failed.append((path, output))
    print(f"lint: clang-tidy passed {len(entries) - len(failed)} of {len(entries)} files "
          f"({cached} unchanged since they passed)")
    if not failed:
        return 0
    findings = set()
    for _, output in failed:
        findings.update(line for line in output.splitlines()
                        if "warning:" in line or "error:" in line)
    for line in sorted(findings):
        print(line, file=sys.stderr)
    print(f"lint: clang-tidy found the above in {len(failed)} files:", file=sys.stderr)
    for path, _ in failed:
        print(f"  {os.path.relpath(path, root)}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
