#!/usr/bin/env python3
"""Runs that share an archive, many rounds: 2 or 4 runs of hoardex started at
one moment, each adding (or with -m moving) its own files to one archive, an
existing one or a new one; in some rounds one run is killed with SIGKILL at a
random moment and then done again.  After every round the archive is
extracted by unhoard (which checks every entry's CRC-32 and size) and
compared with the files byte for byte.

    share_stress.py HOARDEX UNHOARD ROUNDS [SEED] [--scratch DIR] [--kill-share F]

Counts: runs, runs killed, files missing from the archive, files deleted that
are not in it with their exact bytes, archives that do not read, left-over
files.  Exit status 1 when anything was lost.
"""
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import time


def make_bytes(rng, size, text):
    if not text:
        return rng.randbytes(size)
    words = [b"alpha", b"beta", b"gamma", b"delta", b"the", b"archive", b"run", b"\r\n", b"  "]
    out = bytearray()
    while len(out) < size:
        out += rng.choice(words) + b" "
    return bytes(out[:size])


def start(hoardex, cwd, args, gate_r, gate_w, log):
    pid = os.fork()
    if pid:
        return pid
    try:
        os.close(gate_w)
        os.chdir(cwd)
        fd = os.open(log, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        os.dup2(fd, 1)
        os.dup2(fd, 2)
        null = os.open("/dev/null", os.O_RDONLY)
        os.dup2(null, 0)
        while os.read(gate_r, 1):
            pass
        os.close(gate_r)
        os.execv(hoardex, [hoardex] + args)
    finally:
        os._exit(98)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("hoardex")
    ap.add_argument("unhoard")
    ap.add_argument("rounds", type=int)
    ap.add_argument("seed", type=int, nargs="?", default=12)
    ap.add_argument("--scratch", default="/dev/shm/share_stress")
    ap.add_argument("--kill-share", type=float, default=0.25)
    ap.add_argument("--verbose", action="store_true")
    a = ap.parse_args()
    rng = random.Random(a.seed)
    shutil.rmtree(a.scratch, ignore_errors=True)
    os.makedirs(a.scratch)

    totals = {}
    for runs in (2, 4):
        for move in (False, True):
            key = f"{runs} runs{' -m' if move else ''}"
            t = dict(rounds=0, runs=0, killed=0, waited=0, nonzero=0, missing=0, deleted_lost=0,
                     unreadable=0, left=0, files=0, temp_after_kill=0)
            totals[key] = t
            for rnd in range(a.rounds):
                new_archive = rnd % 2 == 1
                kill = rng.random() < a.kill_share
                work = os.path.join(a.scratch, "work")
                shutil.rmtree(work, ignore_errors=True)
                os.makedirs(work)
                logs = os.path.join(a.scratch, "logs")
                shutil.rmtree(logs, ignore_errors=True)
                os.makedirs(logs)
                expected = {}
                if not new_archive:
                    base = make_bytes(rng, 6000, True)
                    with open(os.path.join(work, "BASE.TXT"), "wb") as f:
                        f.write(base)
                    subprocess.run([a.hoardex, "ARC", "BASE.TXT"], cwd=work, stdout=subprocess.DEVNULL, check=True)
                    os.unlink(os.path.join(work, "BASE.TXT"))
                    expected["BASE.TXT"] = base
                per_run = []
                for k in range(runs):
                    files = {}
                    for j in range(3):
                        name = f"R{k}F{j}.TXT"
                        size = rng.randrange(1000, 200000)
                        files[name] = make_bytes(rng, size, j != 2)
                        with open(os.path.join(work, name), "wb") as f:
                            f.write(files[name])
                    per_run.append(files)
                    expected.update(files)
                t["files"] += sum(len(f) for f in per_run)
                victim = rng.randrange(runs) if kill else -1
                gate_r, gate_w = os.pipe()
                pids = []
                for k in range(runs):
                    args = (["-m"] if move else []) + ["ARC", f"R{k}F*.TXT"]
                    pids.append(start(a.hoardex, work, args, gate_r, gate_w, os.path.join(logs, f"run{k}")))
                os.close(gate_r)
                os.close(gate_w)
                if kill:
                    time.sleep(rng.uniform(0, 0.08 * runs))
                    os.kill(pids[victim], signal.SIGKILL)
                    t["killed"] += 1
                for k, pid in enumerate(pids):
                    _, status = os.waitpid(pid, 0)
                    t["runs"] += 1
                    try:
                        log = open(os.path.join(logs, f"run{k}"), errors="replace").read()
                    except FileNotFoundError:  # killed before it started
                        log = ""
                    if "waiting for another run" in log:
                        t["waited"] += 1
                    code = os.waitstatus_to_exitcode(status)
                    if k != victim and code != 0:
                        t["nonzero"] += 1
                        if a.verbose:
                            print(f"{key} round {rnd} run {k}: exit {code}\n{log}")
                if kill:
                    # Whatever the killed run left must not hinder it done again.
                    args = (["-m"] if move else []) + ["ARC", f"R{victim}F*.TXT"]
                    r = subprocess.run([a.hoardex] + args, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                    t["runs"] += 1
                    # 12: the killed run had already put everything in place.
                    if r.returncode not in (0, 12) or (r.returncode == 12 and move):
                        t["nonzero"] += 1
                        if a.verbose:
                            print(f"{key} round {rnd} rerun: exit {r.returncode}\n{r.stdout.decode(errors='replace')}")
                    # A killed run may leave its temporary archive.
                    for n in os.listdir(work):
                        if "$" in n:
                            t["temp_after_kill"] += 1
                            os.unlink(os.path.join(work, n))
                out = os.path.join(a.scratch, "out")
                shutil.rmtree(out, ignore_errors=True)
                x = subprocess.run([a.unhoard, "-d", out, os.path.join(work, "ARC.ZIP")],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                if x.returncode != 0:
                    t["unreadable"] += 1
                    if a.verbose:
                        print(f"{key} round {rnd}: unhoard exit {x.returncode}\n{x.stdout.decode(errors='replace')}")
                for name, data in expected.items():
                    p = os.path.join(out, name)
                    stored = os.path.exists(p) and open(p, "rb").read() == data
                    on_disk = os.path.exists(os.path.join(work, name))
                    if on_disk and open(os.path.join(work, name), "rb").read() != data:
                        on_disk = False
                    if not stored:
                        t["missing"] += 1
                        if not on_disk:
                            t["deleted_lost"] += 1
                    elif move and on_disk:
                        t["left"] += 1  # stored but not moved
                wanted = {"ARC.ZIP"} | (set() if move else {n for f in per_run for n in f})
                t["left"] += len(set(os.listdir(work)) - wanted)
                t["rounds"] += 1
            print(f"{key}: {t}", flush=True)
    shutil.rmtree(a.scratch, ignore_errors=True)
    bad = sum(t["missing"] + t["deleted_lost"] + t["unreadable"] + t["nonzero"] + t["left"] for t in totals.values())
    print("total runs", sum(t["runs"] for t in totals.values()), "killed", sum(t["killed"] for t in totals.values()),
          "waited", sum(t["waited"] for t in totals.values()),
          "files", sum(t["files"] for t in totals.values()),
          "missing", sum(t["missing"] for t in totals.values()),
          "deleted and lost", sum(t["deleted_lost"] for t in totals.values()))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
