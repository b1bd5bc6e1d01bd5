#!/usr/bin/env python3
"""No two source files of a library call each other, however far round.

Reads the objects of each library (its CMake object directory) with nm: a
file that needs a symbol another file of the same library defines calls
that file.  Prints each circle of files with the symbols that close it and
exits 1 when there is one.  A hook (a function pointer set at start-up) is
no call: it leaves no symbol to need.

  check_circles.py OBJECT_DIR...
"""
import collections
import os
import subprocess
import sys


def symbols(obj, *flags):
    out = subprocess.run(["nm", "-C", *flags, obj], capture_output=True, text=True, check=True).stdout
    return out.splitlines()


def library_circles(directory):
    objs = sorted(
        os.path.join(d, f) for d, _, files in os.walk(directory) for f in files if f.endswith(".o")
    )
    defined = collections.defaultdict(set)
    needed = {}
    for obj in objs:
        for line in symbols(obj, "--defined-only", "-g"):
            parts = line.split(" ", 2)
            if len(parts) == 3 and parts[1] in "TDBRu":
                defined[parts[2]].add(obj)
        needed[obj] = {l.split("U ", 1)[1] for l in symbols(obj, "-u") if l.strip().startswith("U ")}
    calls = collections.defaultdict(dict)
    for obj, names in needed.items():
        for name in names:
            for other in defined.get(name, ()):
                if other != obj:
                    calls[obj].setdefault(other, name)
    # Tarjan's strongly connected components: each of more than one file is a circle.
    index, low, stack, on_stack, circles = {}, {}, [], set(), []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in calls[v]:
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            part = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                part.append(w)
                if w == v:
                    break
            if len(part) > 1:
                circles.append(sorted(part))

    sys.setrecursionlimit(10000)
    for obj in objs:
        if obj not in index:
            visit(obj)
    return objs, circles, calls


def source_of(obj, directory):
    return os.path.relpath(obj, directory)[: -len(".o")]


def main(directories):
    bad = False
    count = 0
    for directory in directories:
        objs, circles, calls = library_circles(directory)
        count += len(objs)
        for circle in circles:
            bad = True
            print("files that call each other:")
            for a in circle:
                for b, name in sorted(calls[a].items()):
                    if b in circle:
                        print("  %s -> %s (%s)" % (source_of(a, directory), source_of(b, directory), name))
    if bad:
        return 1
    if count == 0:
        print("no objects found in " + " ".join(directories))
        return 2
    print("%d files: no two of a library call each other" % count)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
