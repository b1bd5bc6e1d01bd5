#!/usr/bin/env python3
"""Damaged archives through the runs that write: a small archive made by
HOARDEX (a shrunk, a stored and a short entry) gets one to three bytes changed
in its end record, its central directory or its local headers, INPUTS times;
each copy goes through -u, -d of a name that matches nothing, -z, -f, -o and
-m.  Counts the runs that end with exit 0, those of them on an archive that
UNHOARD refuses as unreadable (exit 6 of -l or -t), the written archives that
UNHOARD refuses, and, for the runs refused with 51 on an archive that UNHOARD
reads, the reason given.  Its scratch directory is on /dev/shm.

    damaged_runs.py HOARDEX UNHOARD INPUTS [SEED]
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile


def main():
    hoardex, unhoard, inputs = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), int(sys.argv[3])
    rng = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 5)
    work = tempfile.mkdtemp(dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    output = [b""]

    def run(args, cwd, stdin=b""):
        p = subprocess.run(args, cwd=cwd, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        output[0] = p.stdout
        return p.returncode

    os.makedirs(work + "/src")
    with open(work + "/src/A.TXT", "wb") as f:
        f.write(b"first entry first entry first entry\r\n" * 20)
    with open(work + "/src/B.BIN", "wb") as f:
        f.write(rng.randbytes(300))
    with open(work + "/src/C.TXT", "wb") as f:
        f.write(b"c" * 50)
    run([hoardex, "BASE", "A.TXT", "B.BIN", "C.TXT"], work + "/src")
    with open(work + "/src/BASE.ZIP", "rb") as f:
        base = f.read()
    first_central = base.find(b"PK\x01\x02")
    modes = [(["-u", "ARC", "NEW.TXT"], b""), (["-d", "ARC", "NOSUCH.TXT"], b""), (["-z", "ARC"], b"note\r\n"),
             (["-f", "ARC"], b""), (["-o", "ARC", "NEW.TXT"], b""), (["-m", "ARC", "NEW.TXT"], b"")]
    runs = zero = zero_on_refused = written_refused = 0
    reasons = {}
    for _ in range(inputs):
        z = bytearray(base)
        for _ in range(rng.randrange(1, 4)):
            region = rng.random()
            if region < 0.4:
                at = rng.randrange(len(z) - 22, len(z))
            elif region < 0.8:
                at = rng.randrange(first_central, len(z) - 22)
            else:
                at = rng.randrange(0, first_central)
            z[at] = rng.randrange(256) if rng.random() < 0.7 else (z[at] + rng.choice([1, -1, 8, 16])) % 256
        d = work + "/run"
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        with open(d + "/IN.ZIP", "wb") as f:
            f.write(z)
        refused = run([unhoard, "-l", "IN.ZIP"], d) == 6 or run([unhoard, "-t", "IN.ZIP"], d) == 6
        for args, stdin in modes:
            for name, data in (("ARC.ZIP", bytes(z)), ("NEW.TXT", b"a new file\r\n"), ("A.TXT", b"a newer A\r\n")):
                with open(os.path.join(d, name), "wb") as f:
                    f.write(data)
            rc = run([hoardex] + args, d, stdin)
            runs += 1
            if rc == 51 and not refused:
                lines = [x for x in output[0].split(b"\n") if b"damaged" in x or b"not a ZIP" in x]
                reason = lines[-1].split(b": ")[-1].decode("latin-1") if lines else "?"
                reasons[reason] = reasons.get(reason, 0) + 1
            if rc != 0:
                continue
            zero += 1
            zero_on_refused += refused
            with open(d + "/ARC.ZIP", "rb") as f:
                changed = f.read() != bytes(z)
            if changed and run([unhoard, "-t", "ARC.ZIP"], d) == 6:
                written_refused += 1
    print("runs %d, exit 0: %d, exit 0 on an archive unhoard refuses: %d, written archives unhoard refuses: %d" %
          (runs, zero, zero_on_refused, written_refused))
    for reason, count in sorted(reasons.items(), key=lambda x: -x[1]):
        print("  refused with 51 although unhoard reads the archive: %d, %s" % (count, reason))
    shutil.rmtree(work)
    return 1 if zero_on_refused or written_refused else 0


if __name__ == "__main__":
    sys.exit(main())
