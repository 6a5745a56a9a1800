#!/usr/bin/env bash
# clang-tidy (.clang-tidy) on every C++ source of the repository: with the
# compile commands of the Linux build (build/asan), the fuzz harnesses with
# those of the fuzz build, and the Windows-only sources with those of the
# windows-x64 build, for the mingw-w64 target and its headers.
#
#   scripts/tidy.sh [BUILD...]   only the sources checked with those builds'
#                                commands, so that a part can start as soon
#                                as its build is done; a part without the
#                                Linux build still needs build/asan, which
#                                tells which sources are the Linux build's
#
# A file passes once for a given content: its stamp is keyed by clang-tidy's
# version, the .clang-tidy files, the file's compile flags, the file itself and
# the headers it really includes (the build's own dependency records), so
# touching one header rechecks only the files that include it. The stamps
# live in the user's cache, outside the checkout
# (${XDG_CACHE_HOME:-~/.cache}/ombrine/tidy), so a clean clone on the same
# machine reuses them; an empty cache checks everything.
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 - "$@" <<'PY'
import concurrent.futures, hashlib, json, os, re, shlex, subprocess, sys

root = os.getcwd()
cache = os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "ombrine", "tidy")
os.makedirs(cache, exist_ok=True)

def sha(data):
    return hashlib.sha256(data).hexdigest()

file_sums = {}
def file_sum(path):
    if path not in file_sums:
        try:
            with open(path, "rb") as f:
                file_sums[path] = sha(f.read())
        except OSError:
            file_sums[path] = "missing"
    return file_sums[path]

def portable(text):
    # The key holds no trace of where the checkout lies.
    return text.replace(root, "<root>")

version = subprocess.run(["clang-tidy", "--version"], capture_output=True, text=True, check=True).stdout
configs = sorted(p for p in subprocess.run(["git", "ls-files", "*.clang-tidy", ".clang-tidy"],
                                            capture_output=True, text=True, check=True).stdout.split())
shared = sha((version + "".join(c + file_sum(c) for c in configs)).encode())
sources = subprocess.run(["git", "ls-files", "*.cpp"], capture_output=True, text=True, check=True).stdout.split()

def headers_by_object(build):
    # ninja's record of the headers each object was compiled with.
    out = subprocess.run(["ninja", "-C", build, "-t", "deps"], capture_output=True, text=True, check=True).stdout
    deps, current = {}, None
    for line in out.splitlines():
        if line and not line.startswith(" "):
            current = line.split(":")[0]
            deps[current] = []
        elif line.strip() and current:
            deps[current].append(os.path.normpath(os.path.join(build, line.strip())))
    return deps

# clang for the mingw-w64 target finds the Windows headers itself; the C++
# library headers are those of the posix compiler the build uses (not GCC's
# own intrinsics headers, which clang cannot read).
windows_args = ["--extra-arg=--target=x86_64-w64-mingw32", "--extra-arg=-Wno-unknown-warning-option"]
mingw = "/usr/lib/gcc/x86_64-w64-mingw32"
posix = sorted(d for d in os.listdir(mingw) if d.endswith("-posix")) if os.path.isdir(mingw) else []
if posix:
    cxx = os.path.join(mingw, posix[-1], "include", "c++")
    for inc in (cxx, os.path.join(cxx, "x86_64-w64-mingw32"), os.path.join(cxx, "backward")):
        windows_args.append("--extra-arg=-isystem" + inc)

gcc_only = ["-fno-keep-inline-dllexport", "-fno-gnu-unique"]

# Each source once: the Linux build first; the fuzz harnesses from theirs; what
# only the Windows build compiles, from it.
builds = (("build/asan", [], None), ("build/fuzz", [], "fuzz/"), ("build/windows-x64", windows_args, None))
asked = [os.path.normpath(b) for b in sys.argv[1:]] or [b for b, _, _ in builds]
if set(asked) - {b for b, _, _ in builds}:
    sys.exit("usage: scripts/tidy.sh [" + " ".join(b for b, _, _ in builds) + "]")
plan, others = {}, set()
for build, extra, only in builds:
    db = os.path.join(build, "compile_commands.json")
    if build not in asked:
        # Not checked here; the Linux build's sources are still its own.
        if only is None and build == builds[0][0]:
            if not os.path.exists(db):
                sys.exit(f"clang-tidy: {db} is missing: it tells which sources are the Linux build's")
            others.update(os.path.relpath(e["file"], root) for e in json.load(open(db)))
        continue
    if not os.path.exists(db):
        sys.exit(f"clang-tidy: {db} is missing: build that preset first")
    deps = headers_by_object(build)
    entries = json.load(open(db))
    if any(" " + flag in e["command"] for e in entries for flag in gcc_only):
        # GCC options clang does not know: the same commands without them,
        # in a database of their own.
        for entry in entries:
            for flag in gcc_only:
                entry["command"] = entry["command"].replace(" " + flag, "")
        tidy_db = os.path.join(build, "tidy")
        os.makedirs(tidy_db, exist_ok=True)
        with open(os.path.join(tidy_db, "compile_commands.json"), "w") as f:
            json.dump(entries, f, indent=0)
        build_for_tidy = tidy_db
    else:
        build_for_tidy = build
    for entry in entries:
        file = os.path.relpath(entry["file"], root)
        if file not in sources or file in plan or file in others or (only and not file.startswith(only)):
            continue
        if only is None and file.startswith("fuzz/") and build != "build/fuzz":
            continue
        obj = entry.get("output") or re.search(r"-o (\S+)", entry["command"]).group(1)
        headers = sorted(set(deps.get(obj, [])) - {os.path.join(root, file), file})
        if not headers:
            sys.exit(f"clang-tidy: no dependency record for {file} in {build}: build that preset first")
        command = portable(entry.get("command") or " ".join(entry["arguments"]))
        key = sha("\n".join([shared, command, " ".join(extra), file, file_sum(file)]
                            + [portable(h) + " " + file_sum(h) for h in headers]).encode())
        plan[file] = (build_for_tidy, extra, key)

todo = [(f, *v) for f, v in sorted(plan.items()) if not os.path.exists(os.path.join(cache, v[2]))]
missing = [f for f in sources if f not in plan] if len(asked) == len(builds) else []
if missing:
    print("clang-tidy: not compiled by any build, so not checked: " + " ".join(missing))
if not todo:
    print(f"clang-tidy: {len(plan)} files, none changed since they last passed")
    sys.exit(0)
print(f"clang-tidy: checking {len(todo)} of {len(plan)} files")

def check(item):
    file, build, extra, key = item
    r = subprocess.run(["clang-tidy", "--quiet", "-p", build, "--extra-arg=-Wno-error", *extra, file],
                       capture_output=True, text=True)
    if r.returncode == 0:
        open(os.path.join(cache, key), "w").close()
    return file, r

failed = []
# One check per processor this run may use (under taskset, not the machine's).
with concurrent.futures.ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0)) or 2) as pool:
    for file, r in pool.map(check, todo):
        if r.returncode != 0:
            failed.append(file)
            sys.stdout.write(r.stdout)
            sys.stderr.write(r.stderr[-4000:])
if failed:
    sys.exit("clang-tidy: findings in " + " ".join(failed))
print("clang-tidy: clean")
PY
