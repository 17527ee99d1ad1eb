#!/usr/bin/env python3
"""Checks the header tier that hosts of libarlume.so compile against.

  check_host_tier.py headers --compiler CXX --list host_headers.txt --include DIR:DIR...
      Compiles every listed header alone (C++20, -fvisibility=hidden, -fsyntax-only) with only the
      standard library and the given include folders, and fails when a header does not compile or
      reaches any other header (OpenCV, Eigen, glm, GL, ...) through the system include folders.

  check_host_tier.py program --compiler CXX --include DIR:DIR... --library libarlume.so
                             --source host_program.cpp --output DIR [--link -lEGL] [--arg VALUE...]
      Builds the host program at -O0 with hidden visibility, linked against the library alone (and
      the system libraries named with --link), and runs it with the arguments given by --arg.

Every failure is printed as "<header or program>: <what went wrong>"; the exit status is 1.
"""
import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile

# Sub-folders of the compiler's own include folders that belong to the C and C++ standard
# libraries (libstdc++, glibc and the kernel interfaces glibc's headers include).
STANDARD_SUBFOLDERS = {"bits", "sys", "gnu", "asm", "asm-generic", "linux", "ext", "debug", "pstl",
                       "backward", "tr1", "tr2", "experimental", "decimal", "parallel"}
FLAGS = ["-std=c++20", "-fvisibility=hidden", "-Wall", "-Wextra", "-Werror"]


def read_list(path):
    headers = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                headers.append(line)
    return headers


def system_folders(compiler):
    """The compiler's default C++ include folders, longest first."""
    out = subprocess.run([compiler, "-E", "-x", "c++", "-std=c++20", "-v", "-"], input="",
                         capture_output=True, text=True).stderr
    folders, inside = [], False
    for line in out.splitlines():
        if line.startswith("#include <...> search starts here"):
            inside = True
        elif line.startswith("End of search list"):
            break
        elif inside:
            folders.append(os.path.realpath(line.strip()))
    return sorted(folders, key=len, reverse=True)


def foreign_header(path, includes, systems):
    """None when `path` is part of the standard library or of arlume's folders, else the reason."""
    real = os.path.realpath(path)
    for folder in includes:
        if real.startswith(folder + os.sep):
            return None
    for folder in systems:
        if real.startswith(folder + os.sep):
            relative = os.path.relpath(real, folder)
            first = relative.split(os.sep)[0]
            if os.sep not in relative or first in STANDARD_SUBFOLDERS:
                return None
            return "neither the standard library nor an arlume include folder"
    return "outside every include folder a host may use"


def check_header(compiler, header, includes, systems):
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "host.cpp")
        with open(source, "w", encoding="utf-8") as f:
            f.write("#include <%s>\n" % header)
        command = [compiler, *FLAGS, "-fsyntax-only", "-H", *["-I" + d for d in includes], source]
        result = subprocess.run(command, capture_output=True, text=True)
    problems, messages = [], []
    # -H prints every header, one dot per nesting level; report a foreign header only where a
    # header of the tier includes it, not the headers it includes in turn.
    chain = []  # (path, foreign) per nesting level
    for line in result.stderr.splitlines():
        dots = len(line) - len(line.lstrip("."))
        if dots and line[dots:dots + 1] == " ":
            path = line[dots + 1:]
            del chain[dots - 1:]
            parent_foreign = bool(chain) and chain[-1][1]
            reason = foreign_header(path, includes, systems)
            chain.append((path, reason is not None))
            if reason and not parent_foreign:
                where = " (included by %s)" % os.path.realpath(chain[-2][0]) if len(chain) > 1 else ""
                problem = "reaches %s%s: %s" % (os.path.realpath(path), where, reason)
                if problem not in problems:
                    problems.append(problem)
        elif not line.startswith("Multiple include guards") and line.strip():
            messages.append(line)
    if result.returncode != 0:
        problems.append("does not compile alone:\n    " + "\n    ".join(messages[:20]))
    return problems


def run_headers(args):
    includes = [os.path.realpath(d) for d in args.include.split(":") if d]
    systems = system_folders(args.compiler)
    headers = read_list(args.list)
    if not headers:
        print(args.list + ": lists no header")
        return 1
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 4) as pool:
        results = pool.map(lambda h: (h, check_header(args.compiler, h, includes, systems)), headers)
        for header, problems in results:
            for problem in problems:
                print("%s: %s" % (header, problem))
            failed += bool(problems)
    print("%d of %d host headers compile alone with the standard library and %s" %
          (len(headers) - failed, len(headers), " ".join(includes)))
    return 1 if failed else 0


def run_program(args):
    includes = [d for d in args.include.split(":") if d]
    os.makedirs(args.output, exist_ok=True)
    binary = os.path.join(args.output, os.path.splitext(os.path.basename(args.source))[0])
    library = os.path.realpath(args.library)
    command = [args.compiler, *FLAGS, "-O0", *args.flags.split(), *["-I" + d for d in includes], args.source,
               "-o", binary, library, "-Wl,-rpath," + os.path.dirname(library), *args.link]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        print("%s: does not build at -O0 against %s alone:\n%s" % (args.source, library, result.stderr))
        return 1
    result = subprocess.run([binary, *args.arg], capture_output=True, text=True)
    sys.stdout.write(result.stdout)
    if result.returncode != 0:
        print("%s: exited with %d\n%s" % (binary, result.returncode, result.stderr))
        return 1
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=["headers", "program"])
    parser.add_argument("--compiler", required=True)
    parser.add_argument("--include", required=True, help="include folders separated by ':'")
    parser.add_argument("--list")
    parser.add_argument("--library")
    parser.add_argument("--source")
    parser.add_argument("--output")
    parser.add_argument("--flags", default="", help="more compiler flags for the program (a sanitizer build's)")
    parser.add_argument("--link", action="append", default=[], help="a system library the program links")
    parser.add_argument("--arg", action="append", default=[], help="an argument the program is run with")
    args = parser.parse_args()
    return run_headers(args) if args.mode == "headers" else run_program(args)


if __name__ == "__main__":
    sys.exit(main())
