#!/usr/bin/env python3
"""Runs clang-tidy (the checks of the repository's .clang-tidy) over every source file of src/ and
tools/ listed in a build directory's compile_commands.json, in parallel, and fails on any finding.

A file whose preprocessed text (comments kept, so NOLINT markers count), compile flags, clang-tidy
version and configuration are unchanged since it was last found clean is not analysed again: the
key of each clean result is kept in a cache directory ($TESSALINE_TIDY_CACHE, else
$XDG_CACHE_HOME/tessaline-clang-tidy, else ~/.cache/tessaline-clang-tidy), the way ccache keeps
objects. Paths inside the repository enter the key relative to it, so clones in other directories
share the cache.

usage: scripts/clang_tidy.py BUILD_DIR [-j JOBS]
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import shlex
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE_DIRS = ("src/", "tools/")
# Clean results unused for this long are dropped.
CACHE_MAX_AGE_DAYS = 30


def cache_dir():
    explicit = os.environ.get("TESSALINE_TIDY_CACHE")
    if explicit:
        return explicit
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "tessaline-clang-tidy")


def arguments_of(entry):
    if "arguments" in entry:
        return list(entry["arguments"])
    return shlex.split(entry["command"])


def preprocess_command(args):
    """The compile command turned into one that writes the preprocessed text with comments."""
    out = []
    skip = False
    for arg in args:
        if skip:
            skip = False
            continue
        if arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if arg in ("-c", "-MD", "-MMD"):
            continue
        out.append(arg)
    return out + ["-E", "-C", "-o", "-"]


def key_of(entry, common):
    args = arguments_of(entry)
    run = subprocess.run(preprocess_command(args), cwd=entry["directory"], capture_output=True)
    if run.returncode != 0:
        return None  # let clang-tidy report why it does not compile
    digest = hashlib.sha256(common)
    flags = [a for a in args if not a.endswith(".o")]
    digest.update(" ".join(flags).replace(ROOT, "@").encode())
    digest.update(b"\0")
    digest.update(run.stdout.replace(ROOT.encode(), b"@"))
    return digest.hexdigest()


def analyse(entry, build_dir, common, cache):
    path = os.path.relpath(entry["file"], ROOT)
    key = key_of(entry, common)
    marker = os.path.join(cache, key[:2], key) if key else None
    if marker and os.path.exists(marker):
        os.utime(marker)
        return path, True, ""
    run = subprocess.run(["clang-tidy", "-p", build_dir, "--quiet", entry["file"]], cwd=ROOT,
                         capture_output=True, text=True)
    # Progress lines ("N warnings generated.") go to standard error; the findings to standard out.
    findings = run.stdout.strip()
    clean = run.returncode == 0 and "warning:" not in findings and "error:" not in findings
    if clean and marker:
        os.makedirs(os.path.dirname(marker), exist_ok=True)
        with open(marker, "w"):
            pass
    return path, False, "" if clean else (findings or run.stderr.strip())


def prune(cache):
    limit = time.time() - CACHE_MAX_AGE_DAYS * 86400
    for dirpath, _, names in os.walk(cache):
        for name in names:
            full = os.path.join(dirpath, name)
            try:
                if os.stat(full).st_mtime < limit:
                    os.unlink(full)
            except FileNotFoundError:
                pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("-j", type=int, default=os.cpu_count() or 1)
    options = parser.parse_args()
    build_dir = os.path.abspath(options.build_dir)
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        entries = [e for e in json.load(f)
                   if os.path.relpath(e["file"], ROOT).startswith(SOURCE_DIRS)]
    version = subprocess.run(["clang-tidy", "--version"], capture_output=True, check=True).stdout
    with open(os.path.join(ROOT, ".clang-tidy"), "rb") as f:
        common = version + b"\0" + f.read() + b"\0"
    cache = cache_dir()
    os.makedirs(cache, exist_ok=True)

    started = time.monotonic()
    failed = []
    reused = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=options.j) as pool:
        jobs = [pool.submit(analyse, e, build_dir, common, cache) for e in entries]
        for job in concurrent.futures.as_completed(jobs):
            path, was_cached, findings = job.result()
            reused += was_cached
            if findings:
                failed.append((path, findings))
    prune(cache)

    for path, findings in sorted(failed):
        print(f"--- {path}\n{findings}\n")
    print(f"clang-tidy: {len(entries)} files ({reused} unchanged since found clean), "
          f"{len(failed)} with findings, {time.monotonic() - started:.0f} s")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
