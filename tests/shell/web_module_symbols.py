#!/usr/bin/env python3
"""The reader loads the web panels' module at run time, bound at once: every
symbol the module leaves undefined must be defined by the reader's binary or
by a library the module needs itself. Prints what is missing.

    web_module_symbols.py READER_BINARY MODULE
"""
import re
import subprocess
import sys


def symbols(path, which):
    out = subprocess.run(["nm", "-D", "--format=posix", which, path],
                         check=True, capture_output=True, text=True).stdout
    found = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 2:
            # Versioned names ("name@VERSION") match by name.
            found[parts[0].split("@")[0]] = parts[1]
    return found


def needed_libraries(path):
    out = subprocess.run(["ldd", path], check=True, capture_output=True, text=True).stdout
    return re.findall(r"=> (/\S+)", out)


def main():
    reader, module = sys.argv[1:3]
    # Weak references ("w", "v") may stay unresolved.
    undefined = {name for name, kind in symbols(module, "--undefined-only").items() if kind == "U"}
    defined = set(symbols(reader, "--defined-only"))
    for library in needed_libraries(module):
        defined |= set(symbols(library, "--defined-only"))
    missing = sorted(undefined - defined)
    for name in missing:
        print("missing:", name)
    print(f"{len(undefined)} undefined in the module, {len(missing)} missing")
    return 1 if missing or not undefined else 0


if __name__ == "__main__":
    sys.exit(main())
