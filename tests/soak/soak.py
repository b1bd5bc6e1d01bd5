#!/usr/bin/env python3
"""A model-based soak test of hoardex that hunts for lost data.

Each episode makes a random tree of files (names of every legal shape, sizes
from 0 bytes to hundreds of MB, the big ones sparse or generated), sometimes
starts from an archive written by Info-ZIP zip, 7zz or Python's zipfile, and
then runs a random sequence of hoardex runs against it: adds, updates,
freshens, deletes, moves, -i, -r/-p, reduce, comments, -o, -b, list files;
sometimes two to four runs at once on one archive, sometimes interrupted by
SIGINT, SIGTERM or SIGKILL, under `ulimit -f`, on a small tmpfs that fills
up, with files changed while a run reads them.

A model says what the archive may hold after each step (for every name: the
states it may be in), given the runs that completed.  After every step the
archive is checked in place: its structure and every entry through
soak_check (the test decoders, no code shared with the archiver) and 7zz;
the entries against the model; no file deleted whose exact bytes are not in
the archive; nothing left in TMPDIR (after SIGKILL too), beside the
archive or in the -b directory; the archive's mode unchanged.

Every failure is written as a reproducer: failure.txt (seed, episode, step,
command, input shapes, what was wrong) and repro.sh, which replays the
episode up to that step.

Usage: soak.py --hoardex BIN --checker BIN --seconds N [--seed S] [--work DIR]
               [--failures DIR] [--known TAGS] [--replay EPISODE:STEP]
"""

import argparse
import calendar
import errno
import io
import os
import random
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import threading
import time
import zipfile
import zlib

# Faults already known and being mended elsewhere.  A failure whose tag is
# given with --known is counted as "known" and does not fail the soak.
KNOWN_FAULTS = {
    "shrink-runs": "shrink on long runs of one value (past 62,980,096 bytes, or after a full dictionary)",
    "decoder-loop": "the test decoder rejects a prefix chain that loops",
    "descriptor": "a kept entry's data descriptor is cut",
    "stale-time": "a replaced entry keeps the old time in its extra field",
    "concurrent": "two runs on one archive at once",
    "new-archive": "a new archive written under its final name",
    "move-lost": "-m deletes a file whose bytes are not in the archive",
    "mode": "an update changes the archive's mode",
    "limits": "ulimit -f ends the run by SIGXFSZ",
    "end-in-comment": "an end record inside the archive comment",
}

DOS_EPOCH = calendar.timegm((1980, 1, 1, 0, 0, 0))
SIG_NAMES = {signal.SIGINT: "SIGINT", signal.SIGTERM: "SIGTERM", signal.SIGKILL: "SIGKILL"}


# The runs under way, ended when the soak itself is stopped.
LIVE = set()


def stop_runs(signum, frame):
    for p in list(LIVE):
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except OSError:
            pass
    raise SystemExit(128 + signum)


class Counters:
    def __init__(self):
        self.episodes = 0
        self.steps = 0
        self.runs = 0
        self.interrupted = 0
        self.faults = 0
        self.checked = 0
        self.decoded = 0
        self.lost = 0
        self.failures = 0
        self.known = 0
        self.bytes_in = 0
        self.decoded_7zz = 0

    def report(self):
        return ("episodes %d, steps run %d, hoardex runs %d, runs interrupted %d, faults injected %d, "
                "archives checked %d, entries decoded %d (by 7zz too: %d), input MB %d, files lost %d, "
                "failures %d, known faults seen %d" % (
                    self.episodes, self.steps, self.runs, self.interrupted, self.faults, self.checked, self.decoded,
                    self.decoded_7zz, self.bytes_in >> 20, self.lost, self.failures, self.known))


# ---------------------------------------------------------------- contents

def dos_stamp(seconds):
    """The DOS date and time (date in the high half) of a time in UTC."""
    if seconds < DOS_EPOCH:
        seconds = DOS_EPOCH
    t = time.gmtime(seconds)
    if t.tm_year > 2107:
        return (127 << 25) | (12 << 21) | (31 << 16) | (23 << 11) | (59 << 5) | 29
    date = ((t.tm_year - 1980) << 9) | (t.tm_mon << 5) | t.tm_mday
    tm = (t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec // 2)
    return (date << 16) | tm


def dos_to_seconds(stamp):
    date, tm = stamp >> 16, stamp & 0xFFFF
    return calendar.timegm((1980 + (date >> 9), (date >> 5) & 15, date & 31, tm >> 11, (tm >> 5) & 63,
                            (tm & 31) * 2))


WORDS = (b"the quick brown fox jumps over lazy dog archive entry file data lost never again "
         b"hoard shrink reduce store DOS ZIP 1989 README.TXT copy delete move update").split()


def chunk_of(shape, rng, n):
    if shape == "zeros":
        return bytes(n)
    if shape == "one":
        return bytes([rng.randrange(1, 256)]) * n
    if shape == "few":
        alphabet = bytes(rng.sample(range(256), rng.randrange(2, 5)))
        return bytes(rng.choice(alphabet) for _ in range(min(n, 4096))) * (n // 4096 + 1)
    if shape == "text":
        out = bytearray()
        while len(out) < min(n, 1 << 16):
            line = b" ".join(rng.choice(WORDS) for _ in range(rng.randrange(3, 14)))
            out += line + b"\r\n"
        while len(out) < n:  # longer texts repeat their lines in another order
            lines = out[:1 << 16].split(b"\r\n")
            rng.shuffle(lines)
            out += b"\r\n".join(lines)
        return bytes(out[:n])
    if shape == "random":
        return rng.randbytes(n) if n < 1 << 16 else os.urandom(n)
    if shape == "packed":
        return zlib.compress(os.urandom(min(n, 1 << 20)) + bytes(n), 9)[:n].ljust(n, b"\x55")
    raise ValueError(shape)


SHAPES = ["zeros", "one", "few", "text", "random", "packed", "mixed"]


class Content:
    """A file's content: size, CRC-32 and Adler-32, and how it was made."""

    __slots__ = ("size", "crc", "adler", "shape")

    def __init__(self, size, crc, adler, shape):
        self.size, self.crc, self.adler, self.shape = size, crc, adler, shape

    def key(self):
        return (self.size, self.crc, self.adler)

    def __repr__(self):
        return "%s:%d:%08x" % (self.shape, self.size, self.crc)


def sum_file(path, shape="?"):
    crc, adler, size = 0, 1, 0
    with open(path, "rb") as f:
        while True:
            b = f.read(1 << 22)
            if not b:
                break
            crc = zlib.crc32(b, crc)
            adler = zlib.adler32(b, adler)
            size += len(b)
    return Content(size, crc & 0xFFFFFFFF, adler & 0xFFFFFFFF, shape)


def write_content(path, shape, size, rng):
    """Writes a file of `size` bytes of `shape`; big runs of zeros are sparse."""
    with open(path, "wb") as f:
        if shape == "zeros" and size > 1 << 20:
            f.truncate(size)
        elif shape == "mixed":
            left = size
            while left > 0:
                part = min(left, rng.choice([1 << 10, 1 << 16, 1 << 20, 1 << 22]))
                sub = rng.choice(["zeros", "one", "text", "random", "few"])
                if sub == "zeros" and part >= 1 << 20:
                    f.seek(part, 1)
                    f.truncate(f.tell())
                else:
                    f.write(chunk_of(sub, rng, part))
                left -= part
        else:
            block = chunk_of(shape, rng, min(size, 1 << 22)) if size else b""
            left = size
            while left > 0:
                n = min(left, len(block))
                f.write(block[:n])
                left -= n
    return sum_file(path, shape)


# ---------------------------------------------------------------- names

NAME_PARTS = ["README", "notes", "Notes", "a", "X", "data file", "report.final", "café", "日本", "v1.2.3",
              "LONG_NAME_WITH_MANY_CHARACTERS_0123456789", "x y z", "-", "_", "~tmp", "MiXeD", "abc", "file"]
EXTS = ["", ".TXT", ".txt", ".Txt", ".BIN", ".bin", ".DOC", ".c", ".tar.gz", ".", ".ZIP", ".DAT", ".a.b.c"]


def random_name(rng):
    r = rng.random()
    if r < 0.3:
        base = "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") for _ in range(rng.randrange(1, 9)))
        name = base + rng.choice(["", ".TXT", ".BIN", ".C", ".DAT", ".ZIP"])
    elif r < 0.5:
        name = rng.choice(NAME_PARTS) + rng.choice(EXTS)
    elif r < 0.6:
        name = "." + rng.choice(["profile", "x", "HIDDEN.TXT"])
    elif r < 0.7:
        raw = bytes(rng.choice(list(range(0x80, 0x100)) + list(range(0x61, 0x7B))) for _ in range(rng.randrange(1, 12)))
        name = os.fsdecode(raw + rng.choice([b"", b".TXT", b".\xe9t\xe9"]))
    else:
        name = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz ._-+,;=()&!$%'{}~#ABCXYZ09")
                       for _ in range(rng.randrange(1, 40)))
        name = name.strip() or "blank"
    name = name.replace("/", "_").replace("*", "_").replace("?", "_").replace("\\", "_").replace("[", "(")
    if name in (".", "..") or name.startswith("@"):
        name = "N" + name
    return name


def stored_upper(name):
    """The name as the archiver stores it: ASCII letters upper-cased only,
    and a UTF-8 name beyond ASCII in code page 437 when every character has
    a form there (else as it is, flagged UTF-8); bytes that are not UTF-8 as
    they are."""
    raw = os.fsencode(name)
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        return raw.upper()
    if text.isascii():
        return raw.upper()
    try:
        return text.encode("cp437").upper()
    except UnicodeEncodeError:
        return raw.upper()


# ---------------------------------------------------------------- model

class Entry:
    """One entry as soak_check reported it."""

    __slots__ = ("name", "method", "flags", "packed", "size", "crc", "stamp", "ccrc", "cadler", "raw", "desc",
                 "ut", "state")

    def __init__(self, fields):
        self.name = bytes.fromhex(fields[0]) if fields[0] != "-" else b""
        (self.method, self.flags, self.packed, self.size, self.crc, tm, dt, self.ccrc, self.cadler, self.raw,
         self.desc) = (int(x) for x in fields[1:12])
        self.stamp = (dt << 16) | tm
        self.ut = int(fields[12])
        self.state = fields[13]

    def exact(self):
        return ("kept", self.method, self.flags, self.packed, self.size, self.crc, self.stamp, self.raw, self.desc)

    def holds(self, content):
        """Whether the entry holds `content`: by its decoded sums, or for an
        entry of another archiver's method, by its size and CRC."""
        if self.state == "foreign":
            return (self.size, self.crc) == content.key()[:2]
        return (self.size, self.ccrc, self.cadler) == content.key()


class Want:
    """A state an entry may be in: exactly an old entry ('kept'), or new
    content with a date ('new')."""

    __slots__ = ("kind", "exact", "content", "stamp", "path", "mtime")

    def __init__(self, kind, exact=None, content=None, stamp=None, path=None, mtime=None):
        self.kind, self.exact, self.content, self.stamp, self.path, self.mtime = kind, exact, content, stamp, path, mtime

    def matches(self, e):
        if self.kind == "kept":
            return e.exact() == self.exact
        if not e.holds(self.content):
            return False
        return self.stamp is None or e.stamp == self.stamp

    def __repr__(self):
        if self.kind == "kept":
            return "kept(crc %08x)" % self.exact[5]
        return "new(%s from %r, %s)" % (self.content, self.path, time.strftime("%Y-%m-%d %H:%M:%S",
                                                                                time.gmtime(dos_to_seconds(self.stamp)))
                                       if self.stamp else "any date")


ABSENT = "absent"


class Expect:
    """What the archive may hold after a run: for each name a list of
    allowed states (Want or ABSENT), the comment, and whether the whole
    archive may be missing."""

    def __init__(self, names, comment):
        self.names = names      # bytes -> list
        self.comment = comment  # (length, crc) or None for "any"


# ---------------------------------------------------------------- the soak

class Failure(Exception):
    def __init__(self, tag, text):
        super().__init__(text)
        self.tag, self.text = tag, text


class Soak:
    def __init__(self, args):
        self.args = args
        self.count = Counters()
        self.known = set(KNOWN_FAULTS) if args.known == "all" else set(t for t in args.known.split(",") if t)
        self.deadline = time.time() + args.seconds
        self.seed = args.seed
        self.can_mount = os.geteuid() == 0 and not args.no_mount
        self.have_7zz = shutil.which("7zz") is not None
        self.have_zip = shutil.which("zip") is not None
        self.failure_no = 0
        self.disk_budget = args.disk_mb << 20

    # -------------------------------------------------------- utilities

    def log(self, text):
        if self.args.verbose:
            print(text, flush=True)

    def fail(self, tag, text):
        raise Failure(tag, text)

    def check_archive_file(self, path):
        """Runs soak_check; returns (archive line fields, entries) or raises."""
        r = subprocess.run([self.args.checker, path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.count.checked += 1
        lines = r.stdout.decode("latin-1").splitlines()
        faults = [l[6:] for l in lines if l.startswith("fault\t")]
        if r.returncode != 0 or faults:
            text = "; ".join(faults) or "soak_check exit %d" % r.returncode
            tag = "decoder-loop" if "looping" in text else "descriptor" if "descriptor" in text else "structure"
            comment = self.read_comment_of(path)
            if comment and b"PK\x05\x06" in comment:
                tag = "end-in-comment"
            self.fail(tag, "archive check: " + text)
        head = None
        entries = []
        for l in lines:
            f = l.split("\t")
            if f[0] == "archive":
                head = [int(x) for x in f[1:]]
            elif f[0] == "entry":
                entries.append(Entry(f[1:]))
        self.count.decoded += sum(1 for e in entries if e.state == "ok")
        return head, entries

    def check_with_7zz(self, path, entries):
        if not self.have_7zz or not entries:
            return
        # A comment that holds an end record may be taken by 7zz for the
        # archive's own (one that is whole, with its comment reaching the end
        # of the file, is as good as the real one to a reader that looks from
        # the end); 7zz then reads a copy whose comment is blanked.
        comment = self.read_comment_of(path)
        if comment and b"PK\x05\x06" in comment:
            with open(path, "rb") as f:
                data = f.read()
            if data.endswith(comment):
                # (beside the episodes, not beside the archive, which may be
                # on a small file system that is full)
                blanked = os.path.join(self.args.work, "7zz-copy.zip")
                with open(blanked, "wb") as f:
                    f.write(data[:len(data) - len(comment)] + b"x" * len(comment))
                try:
                    return self.check_with_7zz_at(blanked, entries)
                finally:
                    os.unlink(blanked)
        return self.check_with_7zz_at(path, entries)

    def check_with_7zz_at(self, path, entries):
        if all(e.method <= 1 and e.state == "ok" for e in entries):
            # 7zz decodes every entry in archive order to a pipe; the sums of
            # its output must be those of the contents the test decoders gave
            # (and that were compared with the model).
            p = subprocess.Popen(["7zz", "x", "-so", "-bd", "-p-", path], stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
            adler, size = 1, 0
            while True:
                b = p.stdout.read(1 << 22)
                if not b:
                    break
                adler = zlib.adler32(b, adler)
                size += len(b)
            rc = p.wait()
            want, want_size = 1, 0
            for e in entries:
                want = adler32_combine(want, e.cadler, e.size)
                want_size += e.size
            if rc != 0 or adler != want or size != want_size:
                self.fail("structure", "7zz x -so (exit %d) gave %d bytes with Adler-32 %08x, the entries hold "
                          "%d bytes with %08x" % (rc, size, adler, want_size, want))
            self.count.decoded_7zz += len(entries)
            return
        r = subprocess.run(["7zz", "t", "-bd", "-bso1", "-bse1", "-p-", path], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        if r.returncode == 0:
            return
        reduced = any(2 <= e.method <= 5 for e in entries)
        out = r.stdout.decode("latin-1")
        bad = [l for l in out.splitlines() if l.startswith("ERROR") and "Unsupported Method" not in l]
        if reduced and not bad:
            return
        self.fail("structure", "7zz t exit %d: %s" % (r.returncode, out[-600:]))

    # -------------------------------------------------------- episode set-up

    def make_tree(self, ep):
        rng = ep.rng
        ep.files = {}  # relative path (str) -> [Content, mtime]
        dirs = [""]
        for _ in range(rng.randrange(0, 4)):
            parent = rng.choice(dirs)
            d = os.path.join(parent, random_name(rng).lstrip(".") or "D")
            if any(x.upper() == d.upper() for x in dirs) or d.upper().endswith(".ZIP"):
                continue
            if rng.random() < 0.15:
                d = os.path.join(parent, ".dot" + str(len(dirs)))
            os.makedirs(os.path.join(ep.tree, d), exist_ok=True)
            dirs.append(d)
        ep.dirs = dirs
        for _ in range(rng.randrange(1, self.args.max_files + 1)):
            self.new_file(ep, rng.choice(dirs))
        # case twins of a few names
        for rel in rng.sample(sorted(ep.files), min(len(ep.files), rng.randrange(0, 3))):
            d, n = os.path.split(rel)
            twin = os.path.join(d, n.swapcase() if n.swapcase() != n else n.lower() + "x")
            if twin not in ep.files:
                self.new_file(ep, d, twin_of=twin)

    def pick_size(self, ep):
        rng = ep.rng
        r = rng.random()
        if r < 0.35:
            return rng.choice([0, 1, 2, 3, 100, 2047, 2048, 2049]) if rng.random() < 0.3 else rng.randrange(0, 2048)
        if r < 0.7:
            return rng.randrange(2048, 1 << 16)
        if r < 0.9:
            return rng.randrange(1 << 16, 1 << 21)
        if r < 0.98 or not self.args.big:
            return rng.randrange(1 << 21, 24 << 20)
        return rng.choice([62980096, 62980097, 63 << 20, 100 << 20, rng.randrange(30 << 20, 300 << 20)])

    def new_file(self, ep, d, twin_of=None, size=None):
        rng = ep.rng
        rel = twin_of or os.path.join(d, random_name(rng))
        if rel in ep.files or os.path.isdir(os.path.join(ep.tree, rel)):
            return None
        size = self.pick_size(ep) if size is None else size
        shape = rng.choice(SHAPES)
        if size > 24 << 20 and shape not in ("zeros", "one", "mixed"):
            shape = rng.choice(["zeros", "one", "mixed", "text"])
        if self.disk_used(ep) + size > self.disk_budget and not (shape == "zeros"):
            size = rng.randrange(0, 1 << 16)
        path = os.path.join(ep.tree, rel)
        c = write_content(path, shape, size, rng)
        mtime = ep.clock()
        os.utime(path, (mtime, mtime))
        ep.files[rel] = [c, mtime]
        return rel

    def disk_used(self, ep):
        return sum(os.stat(os.path.join(ep.tree, r)).st_blocks * 512 for r in ep.files
                   if os.path.exists(os.path.join(ep.tree, r)))

    def make_foreign(self, ep, kind=None):
        """An archive written by another program, sharing some names with the tree."""
        rng = ep.rng
        stage = os.path.join(ep.root, "stage")
        os.makedirs(stage)
        names = []
        top = sorted(r for r in ep.files if os.path.dirname(r) == "")
        picks = rng.sample(top, min(3, len(top)))
        for rel in picks:
            up = os.fsdecode(stored_upper(os.path.basename(rel)))
            if up.startswith(".") or up in names or up.startswith("-") or not up.isascii():
                continue
            shutil.copyfile(os.path.join(ep.tree, rel), os.path.join(stage, up))
            os.utime(os.path.join(stage, up), (ep.files[rel][1] - rng.choice([2, 4000, -4000]),) * 2)
            names.append(up)
        for i in range(rng.randrange(1, 4)):
            up = "FOREIGN%d.%s" % (i, rng.choice(["TXT", "BIN", "DAT"]))
            write_content(os.path.join(stage, up), rng.choice(SHAPES), rng.randrange(0, 70000), rng)
            os.utime(os.path.join(stage, up), (ep.clock(),) * 2)
            names.append(up)
        arc = os.path.join(ep.arcdir, "ARC.ZIP")
        kind = kind or rng.choice(["zip", "zip0", "zipstream", "7zz", "python", "pystream", "pystream64"])
        if kind.startswith("zip") and not self.have_zip or kind == "7zz" and not self.have_7zz:
            kind = "python"
        ep.shapes.append("foreign archive by " + kind)
        if kind in ("zip", "zip0"):
            subprocess.run(["zip", "-q"] + (["-0"] if kind == "zip0" else []) + [arc] + names, cwd=stage, check=True)
        elif kind == "zipstream":
            subprocess.run(["zip", "-q", arc] + names, cwd=stage, check=True)
            with open(os.path.join(stage, names[-1]), "rb") as src:
                subprocess.run(["zip", "-q", "-fz-", arc, "-"], cwd=stage, stdin=src, check=True)
        elif kind == "7zz":
            subprocess.run(["7zz", "a", "-tzip", "-bd", "-bso0", arc] + names, cwd=stage, check=True)
        else:
            buf = io.BytesIO()

            class Pipe(io.RawIOBase):
                def writable(self):
                    return True

                def write(self, b):
                    buf.write(b)
                    return len(b)

            target = Pipe() if kind.startswith("pystream") else buf
            with zipfile.ZipFile(target, "w", rng.choice([zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED])) as z:
                for n in names:
                    with open(os.path.join(stage, n), "rb") as f:
                        data = f.read()
                    info = zipfile.ZipInfo(n, time.gmtime(os.stat(os.path.join(stage, n)).st_mtime)[:6])
                    info.compress_type = z.compression
                    with z.open(info, "w", force_zip64=(kind == "pystream64")) as w:
                        w.write(data)
                if rng.random() < 0.5:
                    z.comment = b"made by zipfile " + rng.randbytes(rng.randrange(0, 40)).hex().encode()
            with open(arc, "wb") as f:
                f.write(buf.getvalue())
        if rng.random() < 0.3 and kind != "python":
            with open(arc, "r+b") as f:  # give it an archive comment
                f.seek(-2, 2)
                if f.read(2) == b"\0\0":
                    comment = b"foreign comment"
                    f.seek(-2, 2)
                    f.write(len(comment).to_bytes(2, "little") + comment)
        shutil.rmtree(stage)

    # -------------------------------------------------------- the model

    def scan(self, ep, cmd):
        """The files a run would take: stored name -> list of (rel, certain)."""
        found = {}
        specs = cmd.specs or ["*.*"]
        for spec in specs:
            d, pat = os.path.split(spec)
            base = None
            for x in ep.dirs:
                if x.upper() == d.upper():
                    base = x
            if base is None:
                continue
            for rel in sorted(ep.files):
                rd, rn = os.path.split(rel)
                if cmd.recurse:
                    if base and not (rd.upper() == base.upper() or rd.upper().startswith(base.upper() + "/")):
                        continue
                    if not base and False:
                        continue
                    below = rd[len(base) + 1:] if base else rd
                    if any(p.startswith(".") for p in below.split("/") if p):
                        continue
                else:
                    if rd.upper() != base.upper():
                        continue
                    below = ""
                m = self.wild(pat, rn)
                if m is False:
                    continue
                stored = stored_upper(os.path.join(below, rn) if cmd.paths else rn)
                found.setdefault(stored, [])
                if all(r != rel for r, _ in found[stored]):
                    found[stored].append((rel, m is True))
        return found

    @staticmethod
    def wild(pat, name):
        """True, False, or None when the DOS rules leave it unclear to us."""
        up = os.fsencode(name).upper()
        p = os.fsencode(pat).upper()
        if p == b"*.*":
            return True
        if p.startswith(b"*.") and b"*" not in p[2:] and b"?" not in p[2:]:
            if not up.endswith(p[1:]):
                return None if b"." not in up or up.startswith(b".") else False
            return True if up.count(b".") == 1 and not up.startswith(b".") else None
        if b"*" not in p and b"?" not in p:
            if p.endswith(b".") or p.startswith(b".") or up.endswith(b"."):
                return None if up.rstrip(b".") == p.rstrip(b".") else False
            return up == p
        return None

    def expect(self, ep, cmd, before):
        """What a completed run leaves: Expect over names."""
        entries = {e.name: e for e in before}
        names = {n: [Want("kept", exact=e.exact())] for n, e in entries.items()}
        comment = ep.comment if not cmd.comment else (len(cmd.comment), zlib.crc32(cmd.comment) & 0xFFFFFFFF)
        if (cmd.mode == "d" and not cmd.specs) or comment_refused(cmd):
            # (-d with no names is refused with nothing to do: -z too; a
            # comment that holds an end record's signature is refused)
            return Expect(names, ep.comment)
        if cmd.mode == "d":
            for n in list(names):
                for spec in cmd.specs:
                    m = self.wild_entry(spec, n)
                    if m is True:
                        names[n] = [ABSENT]
                    elif m is None:
                        names[n].append(ABSENT)
            return Expect(names, comment)
        if cmd.comment_only:
            return Expect(names, comment)
        found = self.scan(ep, cmd)
        cmd.taken = found
        for stored, cands in found.items():
            wants = []
            old = entries.get(stored)
            uncertain = any(not c for _, c in cands) or len(cands) > 1
            for rel, certain in cands:
                if cmd.mode == "i" and rel in ep.archived:
                    uncertain = True
                content, mtime = ep.files[rel]
                stamp = dos_stamp(mtime)
                if old is None:
                    if cmd.mode == "f":
                        continue
                elif cmd.mode in ("u", "f") and stamp <= old.stamp:
                    # a change made while the run goes on may make the file
                    # newer before the scan reaches it
                    for m, changed_at in ep.mutated.get(rel, []):
                        if dos_stamp(changed_at) > old.stamp:
                            wants.append(Want("new", content=m, stamp=None, path=rel + " (changed before its scan)"))
                            uncertain = True
                    continue
                wants.append(Want("new", content=content, stamp=stamp, path=rel, mtime=mtime))
                for m, _ in ep.mutated.get(rel, []):
                    wants.append(Want("new", content=m, stamp=None, path=rel + " (changed while read)"))
                    uncertain = True
            if not wants:
                continue
            if uncertain:
                wants.append(Want("kept", exact=old.exact()) if old else ABSENT)
            names[stored] = wants
        return Expect(names, comment)

    @staticmethod
    def wild_entry(spec, name):
        """A specification with a slash matches the whole stored name, any
        other one the part after the last slash."""
        p = os.fsencode(spec).upper()
        if b"/" not in p:
            name = name.rsplit(b"/", 1)[-1]
        if p in (b"*.*", b"*"):
            return True if p == b"*.*" else None
        if b"*" not in p and b"?" not in p:
            if p.endswith(b".") or name.endswith(b"."):
                return None if name.rstrip(b".") == p.rstrip(b".") else False
            return name == p
        if p.startswith(b"*.") and b"/" not in p:
            return Soak.wild(spec, os.fsdecode(name))
        return None

    def matches(self, expect, entries, head):
        """Problems of the archive against one Expect (empty when it fits)."""
        problems = []
        got = {}
        for e in entries:
            if e.name in got:
                problems.append("name %r twice" % e.name)
            got[e.name] = e
        for n, wants in expect.names.items():
            e = got.get(n)
            if e is None:
                if ABSENT not in wants:
                    problems.append("%r missing (wanted %r)" % (n, wants))
            elif not any(w != ABSENT and w.matches(e) for w in wants):
                problems.append("%r holds %d bytes crc %08x date %s, wanted one of %r" % (
                    n, e.size, e.ccrc if e.state == "ok" else e.crc,
                    time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(dos_to_seconds(e.stamp))), wants))
        for n in got:
            if n not in expect.names:
                problems.append("%r in the archive but not in the model" % n)
        return problems

    # -------------------------------------------------------- the checks

    def archive_state(self, ep):
        path = os.path.join(ep.arcdir, "ARC.ZIP")
        if not os.path.exists(path):
            return None
        st = os.stat(path)
        with open(path, "rb") as f:
            h = 0
            while True:
                b = f.read(1 << 22)
                if not b:
                    break
                h = zlib.crc32(b, h)
        return (st.st_size, h, stat.S_IMODE(st.st_mode), st.st_mtime)

    def leftovers(self, ep):
        left = []
        for d in (ep.arcdir, ep.tmpdir, ep.bdir):
            for n in os.listdir(d):
                if d == ep.arcdir and n == "ARC.ZIP":
                    continue
                if os.path.join(d, n) in ep.allowed_left:
                    continue
                left.append(os.path.join(os.path.basename(d), n))
        return left

    def disk_check(self, ep, entries, step_desc):
        """No file gone from the disk whose exact bytes aren't in the archive."""
        by_name = {e.name: e for e in entries} if entries is not None else {}
        lost = []
        for rel, (content, mtime) in list(ep.files.items()):
            if os.path.lexists(os.path.join(ep.tree, rel)):
                continue
            final = ep.mutated[rel][-1][0] if ep.mutated.get(rel) else content
            candidates = {stored_upper(os.path.basename(rel)), stored_upper(rel)}
            for d in ep.dirs:
                if d and rel.upper().startswith(d.upper() + "/"):
                    candidates.add(stored_upper(rel[len(d) + 1:]))
            ok = any(n in by_name and by_name[n].holds(final) for n in candidates)
            if not ok:
                lost.append("%r (%s, last written %s)" % (rel, final, time.strftime(
                    "%Y-%m-%d %H:%M:%S", time.gmtime(mtime))))
            del ep.files[rel]
            ep.mutated.pop(rel, None)
        if lost:
            self.count.lost += len(lost)
            self.fail("move-lost", "files deleted whose bytes are not in the archive: " + "; ".join(lost))

    # -------------------------------------------------------- commands

    def random_command(self, ep):
        rng = ep.rng
        c = Cmd()
        r = rng.random()
        have = ep.archive_exists()
        if r < 0.3 or not have:
            c.mode = "a" if rng.random() < 0.4 else ""
        elif r < 0.5:
            c.mode = "u"
        elif r < 0.62:
            c.mode = "f"
        elif r < 0.77:
            c.mode = "d"
        elif r < 0.87:
            c.mode = "i"
        else:
            c.mode = "u"
        if c.mode != "d":
            c.recurse = rng.random() < 0.4
            c.paths = rng.random() < 0.4
            if c.mode != "i":
                c.move = rng.random() < 0.3
            if rng.random() < 0.3:
                c.reduce = rng.choice(["-e", "-ea", "-eb", "-ex", "-e1", "-ea2", "-ex4", "-eb4", "-ea3 -eb3"])
        if rng.random() < 0.15:
            c.comment = rng.choice([b"", b"x", b"Hoarded " + rng.randbytes(8).hex().encode(),
                                    b"PK\x05\x06" + bytes(18), rng.randbytes(rng.randrange(1, 300))])
            c.comment_only = c.mode == "" and not c.move and rng.random() < 0.4
        c.date = rng.random() < 0.15
        c.build = rng.random() < 0.15
        # specifications
        names = sorted(ep.files)
        r = rng.random()
        if c.mode == "d":
            entries = ep.last_entries or []
            if entries and rng.random() < 0.8:
                c.specs = [os.fsdecode(e.name) for e in rng.sample(entries, rng.randrange(1, min(4, len(entries)) + 1))]
            else:
                c.specs = [rng.choice(["*.*", "*.TXT", "*.BIN", "NOSUCH.FIL"])]
            c.specs = [s for s in c.specs if not s.startswith(("-", "@"))] or ["*.BIN"]
        elif c.comment_only:
            c.specs = []
        elif r < 0.35:
            c.specs = []
        elif r < 0.5:
            c.specs = [rng.choice(["*.*", "*.TXT", "*.BIN", "*.DAT"])]
        elif r < 0.6 and len(ep.dirs) > 1:
            d = rng.choice([x for x in ep.dirs if x and not os.path.basename(x).startswith(".")] or [""])
            c.specs = [os.path.join(d, "*.*") if d else "*.*"]
        else:
            pick = [n for n in names if not os.path.basename(n).startswith(("-", "@"))]
            c.specs = rng.sample(pick, min(len(pick), rng.randrange(1, 5))) if pick else []
        c.specs = [s for s in c.specs if not s.startswith(("-", "@"))]
        if c.comment is not None and c.mode == "" and not c.move and not c.specs:
            c.comment_only = True  # -z alone only edits the comment
        if c.specs and rng.random() < 0.2:
            c.listfile = True
            c.specs = [s for s in c.specs if " " not in s]
            if not c.specs:
                c.listfile = False
        return c

    def argv(self, ep, c):
        a = []
        if c.mode:
            a.append("-" + c.mode)
        if c.move:
            a.append("-m")
        if c.recurse:
            a.append("-r")
        if c.paths:
            a.append("-p")
        if c.reduce:
            a += c.reduce.split()
        if c.comment is not None:
            a.append("-z")
        if c.date:
            a.append("-o")
        if c.build:
            a.append("-b" + os.path.relpath(ep.bdir, ep.tree) + "/")
        a.append(os.path.relpath(os.path.join(ep.arcdir, "ARC.ZIP"), ep.tree))
        if c.listfile:
            with open(os.path.join(ep.root, "LIST.LST"), "wb") as f:
                f.write(b"\r\n".join(os.fsencode(s) for s in c.specs if " " not in s) + b"\r\n")
            a.append("@" + os.path.relpath(os.path.join(ep.root, "LIST.LST"), ep.tree))
        else:
            a += c.specs
        return a

    def start(self, ep, c, fsize=None):
        env = dict(os.environ, TZ="UTC", TMPDIR=ep.tmpdir, LC_ALL="C")
        pre = None
        if fsize is not None:
            def pre():
                import resource
                resource.setrlimit(resource.RLIMIT_FSIZE, (fsize, fsize))
        stdin = subprocess.DEVNULL
        if c.comment is not None:
            with open(os.path.join(ep.root, "COMMENT.IN"), "wb") as f:
                f.write(c.comment + b"\r\n")
            stdin = open(os.path.join(ep.root, "COMMENT.IN"), "rb")
        p = subprocess.Popen([self.args.hoardex] + c.args, cwd=ep.tree, env=env, stdin=stdin,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, preexec_fn=pre,
                             start_new_session=True)
        if stdin is not subprocess.DEVNULL:
            stdin.close()
        self.count.runs += 1
        for q in [q for q in LIVE if q.poll() is not None]:
            LIVE.discard(q)
        LIVE.add(p)
        return p

    # -------------------------------------------------------- steps

    def mutate_before(self, ep):
        """Edits between runs: new content, new files, same-slot edits, old dates, deletions."""
        rng = ep.rng
        for _ in range(rng.randrange(0, 4)):
            r = rng.random()
            live = sorted(x for x in ep.files if os.path.exists(os.path.join(ep.tree, x)))
            if r < 0.35 or not live:
                self.new_file(ep, rng.choice(ep.dirs))
                continue
            rel = rng.choice(live)
            path = os.path.join(ep.tree, rel)
            old_mtime = ep.files[rel][1]
            size = self.pick_size(ep) if rng.random() < 0.5 else ep.files[rel][0].size + rng.randrange(-100, 100)
            c = write_content(path, rng.choice(SHAPES), max(0, size), rng)
            r = rng.random()
            if r < 0.1:
                mtime = old_mtime  # an edit within the same DOS time slot
                ep.shapes.append("same-slot edit of " + rel)
            elif r < 0.15:
                mtime = rng.choice([0, 86400 * 365 * 5, calendar.timegm((2107, 12, 31, 23, 59, 58))])
                ep.shapes.append("odd date on " + rel)
            else:
                mtime = ep.clock()
            os.utime(path, (mtime, mtime))
            ep.files[rel] = [c, mtime]
            ep.archived.discard(rel)

    def mutator(self, ep, c, proc, stop):
        """Changes one of the files the run takes while it runs."""
        rng = random.Random(ep.rng.random())
        cands = [rel for group in (c.taken or {}).values() for rel, _ in group]
        if not cands:
            return
        rel = rng.choice(cands)
        delay = rng.random() * 0.3
        if stop.wait(delay) or proc.poll() is not None:
            return
        path = os.path.join(ep.tree, rel)
        how = rng.choice(["append", "truncate", "replace", "rewrite"])
        try:
            if how == "append":
                with open(path, "r+b") as f:
                    f.seek(0, 2)
                    f.write(os.urandom(rng.randrange(1, 100000)))
            elif how == "truncate":
                with open(path, "r+b") as f:
                    f.truncate(max(0, os.fstat(f.fileno()).st_size // 2))
            elif how == "rewrite":
                with open(path, "r+b") as f:
                    f.write(os.urandom(min(64, os.fstat(f.fileno()).st_size)))
            else:
                tmp = path + ".new"
                with open(tmp, "wb") as f:
                    f.write(os.urandom(rng.randrange(0, 50000)))
                os.rename(tmp, path)
        except OSError:
            return
        try:
            nc = sum_file(path, "changed")
        except OSError:
            return
        mtime = ep.clock()
        try:
            os.utime(path, (mtime, mtime))
        except OSError:
            pass
        ep.mutated.setdefault(rel, []).append((nc, mtime))
        ep.shapes.append("%s of %s during the run" % (how, rel))
        self.count.faults += 1

    def step(self, ep):
        rng = ep.rng
        self.mutate_before(ep)
        before = ep.last_entries if ep.archive_exists() else []
        state_before = self.archive_state(ep)
        r = rng.random()
        if r < self.args.concurrent and ep.archive_exists() is not None:
            return self.concurrent_step(ep, before, state_before)
        c = self.random_command(ep)
        exp = self.expect(ep, c, before or [])
        c.args = self.argv(ep, c)
        self.count.bytes_in += sum(ep.files[r][0].size for g in (c.taken or {}).values() for r, _ in g)
        fault = None
        r = rng.random()
        if r < 0.18:
            fault = ("signal", rng.choice([signal.SIGINT, signal.SIGTERM, signal.SIGKILL]), rng.random() ** 2 * 1.5)
        elif r < 0.24:
            fault = ("ulimit", rng.choice([0, 100, 4096, 30000, 200000, 2 << 20]))
        elif r < 0.34:
            fault = ("mutate",)
        ep.current = (c, fault)
        ep.history.append("step %d: hoardex %s%s" % (ep.step, " ".join(shlex.quote(a) for a in c.args),
                                                     "  fault %s" % (fault,) if fault else ""))
        self.log("  step %d: hoardex %s %s" % (ep.step, " ".join(shlex.quote(a) for a in c.args), fault or ""))
        proc = self.start(ep, c, fsize=fault[1] if fault and fault[0] == "ulimit" else None)
        stop = threading.Event()
        mut = None
        if fault and fault[0] == "mutate":
            mut = threading.Thread(target=self.mutator, args=(ep, c, proc, stop))
            mut.start()
        sig = None
        if fault and fault[0] == "signal":
            try:
                proc.wait(timeout=fault[2])
            except subprocess.TimeoutExpired:
                sig = fault[1]
                os.kill(proc.pid, sig)
                self.count.interrupted += 1
                self.count.faults += 1
        limit = self.args.run_timeout + (self.count_taken(ep, c) >> 20) // 2
        try:
            out, _ = proc.communicate(timeout=limit)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, _ = proc.communicate()
            stop.set()
            if mut:
                mut.join()
            ep.last_output = out.decode("latin-1")
            self.fail(self.runs_tag(ep, c, "hang"), "run did not end within %d s (killed)" % limit)
        stop.set()
        if mut:
            mut.join()
        rc = proc.returncode
        ep.last_output = out.decode("latin-1")
        if fault and fault[0] == "ulimit":
            self.count.faults += 1
        if ep.mutated:
            exp = self.expect(ep, c, before or [])
        self.judge(ep, c, exp, before, state_before, rc, sig, fault)

    def count_taken(self, ep, c):
        return sum(ep.files[r][0].size for g in (c.taken or {}).values() for r, _ in g if r in ep.files)

    def runs_tag(self, ep, c, tag):
        """Runs of one value of a megabyte or more (the shapes that make
        them, in files of 4 MB or more) hang or break shrink until its
        mend is in: such failures get the known tag."""
        for g in (c.taken or {}).values():
            for r, _ in g:
                content = ep.files.get(r, [None])[0]
                if content and content.shape in ("zeros", "one", "mixed", "packed") and content.size >= 4 << 20:
                    return "shrink-runs"
        return tag

    def judge(self, ep, c, exp, before, state_before, rc, sig, fault):
        rc_text = "exit %d" % rc if rc >= 0 else "killed by signal %d" % -rc
        state_after = self.archive_state(ep)
        # leftovers
        if sig == signal.SIGKILL or rc == -signal.SIGKILL:
            for d in (ep.arcdir, ep.bdir):
                for n in os.listdir(d):
                    if not (d == ep.arcdir and n == "ARC.ZIP"):
                        ep.allowed_left.add(os.path.join(d, n))
            # The work files have no name in TMPDIR: not even a kill leaves one.
            left = [os.path.join(os.path.basename(ep.tmpdir), n) for n in os.listdir(ep.tmpdir)]
            if left:
                self.fail("leftover", "%s; left in TMPDIR: %s" % (rc_text, ", ".join(left)))
        else:
            left = self.leftovers(ep)
            if left:
                tag = "limits" if fault and fault[0] == "ulimit" else "new-archive" if state_before is None and sig else "leftover"
                self.fail(tag, "%s; left behind: %s" % (rc_text, ", ".join(left)))
        if fault and fault[0] == "ulimit" and rc == -signal.SIGXFSZ:
            self.fail("limits", "killed by SIGXFSZ under ulimit -f %d" % fault[1])
        if rc < 0 and rc not in (-signal.SIGINT, -signal.SIGTERM, -signal.SIGKILL):
            self.fail(self.runs_tag(ep, c, "crash"), rc_text + "\n" + ep.last_output[-800:])
        if state_after is None:
            entries, head = [], None
        else:
            try:
                head, entries = self.check_archive_file(os.path.join(ep.arcdir, "ARC.ZIP"))
            except Failure as f:
                if state_before is None and sig:
                    f.tag = "new-archive"
                f.tag = self.runs_tag(ep, c, f.tag)
                raise
            self.check_with_7zz(os.path.join(ep.arcdir, "ARC.ZIP"), entries)
        unchanged = (state_after == state_before) if state_before is None or state_after is None else \
            state_after[:2] == state_before[:2]
        # the outcome: the old archive, or the complete new one
        problems = self.matches(exp, entries, head)
        if exp.comment is not None and head is not None and not problems:
            if comment_refused(c):
                comment = self.read_comment(ep) or b""
                if (len(comment), zlib.crc32(comment) & 0xFFFFFFFF) != ep.comment:
                    problems.append("a refused comment changed the archive's comment to %r" % comment[:60])
            elif c.comment is not None and not (c.mode == "d" and not c.specs):
                comment = self.read_comment(ep)
                if comment != c.comment:
                    problems.append("comment is %r, wanted %r" % (comment[:60], c.comment[:60]))
        normal = fault is None or fault[0] == "mutate" or (fault[0] == "signal" and sig is None)
        bad = problems and ((rc == 0 and sig is None) or not unchanged or (rc == 12 and normal))
        if bad and self.runs_tag(ep, c, "model") == "shrink-runs":
            self.fail("shrink-runs", rc_text + "; " + "; ".join(problems))
        if bad and ep.fake_end:
            self.fail("end-in-comment", rc_text + "; " + "; ".join(problems))
        if rc == 0 and sig is None:
            if problems:
                self.fail("model" if normal else "fault", rc_text + "; " + "; ".join(problems))
        else:
            if not unchanged and problems:
                tag = "new-archive" if state_before is None else "interrupted"
                self.fail(tag, "%s, and the archive is neither the old one nor the new one: %s" % (
                    rc_text, "; ".join(problems)))
            lines = ep.last_output.strip().splitlines() or [""]
            if normal and sig is None and rc != 12 and not (rc == 14 and ep.mounted) and \
                    not (rc == 18 and comment_refused(c)):
                self.fail("exit", rc_text + ": " + lines[-1][:300])
            if rc == 12 and not unchanged:
                self.fail("exit", "exit 12 but the archive changed")
            if rc == 12 and problems and normal:
                self.fail("model", "exit 12 (%s) but the model wants: %s" % (lines[-1][:200], "; ".join(problems)))
        # modes and dates
        if state_after is not None and state_before is not None and not unchanged:
            if state_after[2] != state_before[2]:
                self.fail("mode", "archive mode %o became %o" % (state_before[2], state_after[2]))
        rewritten = [e.exact() for e in entries] != [e.exact() for e in before or []]
        # (a -z run with nothing to add rewrites only the comment, in place,
        # and gives the archive no date)
        if rc == 0 and c.date and state_after is not None and entries and not unchanged and rewritten:
            newest = max(e.stamp for e in entries)
            if abs(state_after[3] - dos_to_seconds(newest)) > 2:
                self.fail("model", "-o: archive dated %s, newest entry %s" % (
                    time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(state_after[3])),
                    time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(dos_to_seconds(newest)))))
        # replaced entries must not keep an older time in their extra field
        if rc == 0 and not unchanged:
            for e in entries:
                # (a DOS date past the 32-bit field's end, 2106-02-07, gets
                # the latest time the field holds)
                past_field = dos_to_seconds(e.stamp) > 0xFFFFFFFF and e.ut == 0xFFFFFFFF
                if e.ut >= 0 and (e.stamp != (before_stamp(before, e.name))) and not past_field and \
                        abs(dos_to_seconds(dos_stamp(e.ut)) - dos_to_seconds(e.stamp)) > 2:
                    self.fail("stale-time", "%r: DOS date %s but its extended timestamp says %s" % (
                        e.name, time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(dos_to_seconds(e.stamp))),
                        time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(e.ut))))
        self.disk_check(ep, entries, c)
        if c.mode == "i" and not unchanged:
            for group in (c.taken or {}).values():
                for rel, _ in group:
                    ep.archived.add(rel)
        if state_after is not None:
            ep.last_entries = entries
            comment = self.read_comment(ep) or b""
            ep.comment = (len(comment), zlib.crc32(comment) & 0xFFFFFFFF)
            ep.fake_end = b"PK\x05\x06" in comment
        else:
            ep.last_entries = []
        for rel, changes in ep.mutated.items():
            if rel in ep.files:
                ep.files[rel] = [changes[-1][0], changes[-1][1]]
        ep.mutated.clear()

    def read_comment(self, ep):
        return self.read_comment_of(os.path.join(ep.arcdir, "ARC.ZIP"))

    @staticmethod
    def read_comment_of(path):
        with open(path, "rb") as f:
            f.seek(0, 2)
            size = f.tell()
            f.seek(max(0, f.tell() - 65536 - 22))
            data = f.read()
        for at in range(len(data) - 22, max(-1, len(data) - 22 - 65536), -1):
            if data[at:at + 4] == b"PK\x05\x06" and at + 22 + int.from_bytes(data[at + 20:at + 22], "little") == len(data) \
                    and int.from_bytes(data[at + 12:at + 16], "little") + int.from_bytes(data[at + 16:at + 20], "little") \
                    == size - len(data) + at:
                return data[at + 22:]
        return None

    def concurrent_step(self, ep, before, state_before):
        """Two to four adds (some with -m) at once, on disjoint sets of files."""
        rng = ep.rng
        top = [r for r in sorted(ep.files) if os.path.dirname(r) == "" and not r.startswith((".", "-", "@"))
               and not r.endswith(".")]
        groups = {}
        for r in top:
            groups.setdefault(stored_upper(r), []).append(r)
        singles = [v[0] for v in groups.values() if len(v) == 1]
        rng.shuffle(singles)
        n = rng.randrange(2, 5)
        if len(singles) < n:
            for _ in range(n - len(singles)):
                r = self.new_file(ep, "", size=rng.randrange(0, 200000))
                # (a name read as an option or a list file can't be given
                # on the command line: a lone "-" is an empty option group)
                if r and stored_upper(r) not in groups and not r.startswith((".", "-", "@")) \
                        and not r.endswith("."):
                    singles.append(r)
        cmds = []
        for i in range(n):
            part = singles[i::n]
            if not part:
                continue
            c = Cmd()
            c.mode = rng.choice(["", "u"])
            c.move = rng.random() < 0.4
            c.specs = part
            c.args = self.argv(ep, c)
            cmds.append(c)
        ep.current = (cmds, ("concurrent",))
        ep.history.append("step %d: at once: %s" % (ep.step, " & ".join(
            "hoardex " + " ".join(shlex.quote(a) for a in c.args) for c in cmds)))
        self.log("  step %d: %d runs at once" % (ep.step, len(cmds)))
        procs = [self.start(ep, c) for c in cmds]
        rcs = []
        for p in procs:
            try:
                p.communicate(timeout=self.args.run_timeout + 60)
            except subprocess.TimeoutExpired:
                for q in procs:
                    q.kill()
                    q.communicate()
                self.fail("concurrent", "runs at once did not end within %d s (killed)" % (self.args.run_timeout + 60))
            rcs.append(p.returncode)
        ep.last_output = ""
        self.count.faults += 1
        state_after = self.archive_state(ep)
        left = self.leftovers(ep)
        if left:
            self.fail("concurrent", "left behind: " + ", ".join(left))
        try:
            head, entries = self.check_archive_file(os.path.join(ep.arcdir, "ARC.ZIP")) if state_after else (None, [])
            self.check_with_7zz(os.path.join(ep.arcdir, "ARC.ZIP"), entries)
        except Failure as f:
            f.tag = "concurrent" if f.tag in ("structure", "model") else f.tag
            raise
        # every run that succeeded is in the archive: the disjoint files
        # make every serial order give the same names
        exp_names = {e.name: [Want("kept", exact=e.exact())] for e in before}
        for c, rc in zip(cmds, rcs):
            found = self.scan(ep, c)
            for stored, cands in found.items():
                rel = cands[0][0]
                content, mtime = ep.files[rel]
                old = [e for e in before if e.name == stored]
                if c.mode == "u" and old and dos_stamp(mtime) <= old[0].stamp:
                    continue
                w = [Want("new", content=content, stamp=dos_stamp(mtime), path=rel)]
                if rc != 0:
                    w += [Want("kept", exact=old[0].exact())] if old else [ABSENT]
                exp_names[stored] = w
        problems = self.matches(Expect(exp_names, None), entries, head)
        bad = [rc for rc in rcs if rc not in (0,)]
        if problems:
            self.fail("end-in-comment" if ep.fake_end else "concurrent", "exits %s: %s" % (rcs, "; ".join(problems)))
        if bad and any(rc < 0 for rc in bad):
            self.fail("crash", "exits %s" % rcs)
        if state_after and state_before and state_after[2] != state_before[2]:
            self.fail("mode", "archive mode %o became %o" % (state_before[2], state_after[2]))
        self.disk_check(ep, entries, None)
        ep.last_entries = entries

    # -------------------------------------------------------- episodes

    def episode(self, number, until=None):
        ep = Episode(self, number)
        self.count.episodes += 1
        try:
            self.setup(ep)
            steps = ep.rng.randrange(3, self.args.max_steps + 1)
            for ep.step in range(1, steps + 1):
                if time.time() > self.deadline and until is None:
                    break
                self.count.steps += 1
                try:
                    self.step(ep)
                except Failure as f:
                    self.record(ep, f)
                    break
                except (OSError, subprocess.SubprocessError, ValueError, KeyError, IndexError, TypeError) as e:
                    import traceback
                    self.record(ep, Failure("soak-error", "the soak itself failed: %r\n%s" % (
                        e, traceback.format_exc())))
                    break
                if until is not None and ep.step >= until:
                    print("replay stopped after step %d; the episode is in %s" % (ep.step, ep.root))
                    return
        finally:
            if until is None:
                ep.teardown()

    def setup(self, ep):
        rng = ep.rng
        os.makedirs(ep.tree)
        for d in (ep.tmpdir, ep.bdir):
            os.makedirs(d)
        os.makedirs(ep.arcdir)
        if self.can_mount and rng.random() < self.args.tmpfs:
            size = rng.choice([256 << 10, 1 << 20, 4 << 20, 16 << 20, 64 << 20])
            r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % size, "soaktmpfs", ep.arcdir],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if r.returncode == 0:
                ep.mounted = True
                ep.shapes.append("archive on a %d KB tmpfs" % (size >> 10))
                self.count.faults += 1
            else:
                self.can_mount = False
        self.make_tree(ep)
        ep.shapes.append("%d files: %s" % (len(ep.files), ", ".join(
            "%r %s" % (r, c) for r, (c, m) in sorted(ep.files.items())[:40])))
        if rng.random() < 0.3:
            try:
                self.make_foreign(ep)
            except (subprocess.CalledProcessError, OSError) as e:
                ep.shapes.append("foreign archive failed: %s" % e)
                if os.path.exists(os.path.join(ep.arcdir, "ARC.ZIP")):
                    os.unlink(os.path.join(ep.arcdir, "ARC.ZIP"))
        arc = os.path.join(ep.arcdir, "ARC.ZIP")
        if os.path.exists(arc):
            os.chmod(arc, rng.choice([0o644, 0o600, 0o640, 0o664, 0o444 | 0o200]))
            ep.last_entries = self.check_archive_file(arc)[1]
            c = self.read_comment(ep) or b""
            ep.comment = (len(c), zlib.crc32(c) & 0xFFFFFFFF)

    def record(self, ep, f):
        if f.tag in self.known:
            self.count.known += 1
            kind = "known"
        else:
            self.count.failures += 1
            kind = "FAILURE"
        self.failure_no += 1
        d = os.path.join(self.args.failures, "%s-%03d-%s" % (kind.lower(), self.failure_no, f.tag))
        os.makedirs(d, exist_ok=True)
        cmd, fault = ep.current if ep.current else (None, None)
        if isinstance(cmd, list):
            command = "\n".join("  hoardex " + " ".join(shlex.quote(a) for a in c.args) for c in cmd) + "  (at once)"
        elif cmd is not None:
            command = "  hoardex " + " ".join(shlex.quote(a) for a in cmd.args)
            if cmd.comment is not None:
                command += "   (comment on stdin: %r)" % cmd.comment[:80]
        else:
            command = "  (set-up)"
        text = ["%s [%s: %s]" % (kind, f.tag, KNOWN_FAULTS.get(f.tag, "new")),
                "seed %d, episode %d, step %d" % (self.seed, ep.number, ep.step),
                "command (in the tree directory, TZ=UTC, TMPDIR=%s):" % os.path.relpath(ep.tmpdir, ep.tree),
                command,
                "fault: %s" % (fault,),
                "what is wrong: %s" % f.text,
                "input shapes:"] + ["  " + s for s in ep.shapes] + ["the episode's runs:"] + \
            ["  " + h for h in ep.history] + ["last output:", ep.last_output[-1500:]]
        with open(os.path.join(d, "failure.txt"), "w", errors="backslashreplace") as out:
            out.write("\n".join(text) + "\n")
        here = os.path.dirname(os.path.abspath(__file__))
        with open(os.path.join(d, "repro.sh"), "w") as out:
            out.write("#!/bin/sh\n# Replays seed %d episode %d up to step %d and keeps its directory.\n"
                      "exec python3 %s --hoardex \"${HOARDEX:-%s}\" --checker \"${SOAK_CHECK:-%s}\" "
                      "--seed %d --replay %d:%d --work \"${1:-/tmp/soak-replay}\" %s\n" % (
                          self.seed, ep.number, ep.step, shlex.quote(os.path.join(here, "soak.py")),
                          self.args.hoardex, self.args.checker, self.seed, ep.number, ep.step,
                          "" if self.args.big else "--no-big"))
        os.chmod(os.path.join(d, "repro.sh"), 0o755)
        arc = os.path.join(ep.arcdir, "ARC.ZIP")
        if os.path.exists(arc) and os.path.getsize(arc) < (32 << 20 if kind == "FAILURE" else 1 << 20):
            shutil.copyfile(arc, os.path.join(d, "ARC.ZIP"))
        print("%s [%s] seed %d episode %d step %d: %s" % (kind, f.tag, self.seed, ep.number, ep.step,
                                                         f.text[:600]), flush=True)
        print("  reproducer: %s" % d, flush=True)

    def run(self):
        if self.args.replay:
            number, step = (int(x) for x in self.args.replay.split(":"))
            self.episode(number, until=step)
            return 0
        number = 0
        while time.time() < self.deadline:
            number += 1
            self.episode(number)
        print("soak seed %d: %s" % (self.seed, self.count.report()), flush=True)
        return 1 if self.count.failures else 0


def adler32_combine(a1, a2, len2):
    base = 65521
    rem = len2 % base
    s1 = a1 & 0xFFFF
    s2 = (rem * s1) % base
    s1 += (a2 & 0xFFFF) + base - 1
    s2 += ((a1 >> 16) & 0xFFFF) + ((a2 >> 16) & 0xFFFF) + base - rem
    if s1 >= base:
        s1 -= base
    if s1 >= base:
        s1 -= base
    if s2 >= base << 1:
        s2 -= base << 1
    if s2 >= base:
        s2 -= base
    return s1 | (s2 << 16)


def comment_refused(c):
    """A -z comment holding an end record's signature (with the two length
    bytes in front of it) is refused, exit 18, before anything is written;
    -d with no names is refused before the comment is read."""
    if c.comment is None or (c.mode == "d" and not c.specs):
        return False
    return b"PK\x05\x06" in len(c.comment).to_bytes(2, "little") + c.comment


def before_stamp(before, name):
    for e in before or []:
        if e.name == name:
            return e.stamp
    return None


class Cmd:
    def __init__(self):
        self.mode = ""
        self.move = self.recurse = self.paths = self.date = self.build = self.listfile = False
        self.comment_only = False
        self.reduce = None
        self.comment = None
        self.specs = []
        self.args = []
        self.taken = None


class Episode:
    def __init__(self, soak, number):
        self.soak = soak
        self.number = number
        self.rng = random.Random("%d:%d" % (soak.seed, number))
        self.root = os.path.join(soak.args.work, "ep%d" % number)
        if os.path.exists(self.root):
            subprocess.run(["umount", "-l", os.path.join(self.root, "ARCDIR")], stderr=subprocess.DEVNULL)
            shutil.rmtree(self.root)
        self.tree = os.path.join(self.root, "TREE")
        self.arcdir = os.path.join(self.root, "ARCDIR")
        self.tmpdir = os.path.join(self.root, "TMP")
        self.bdir = os.path.join(self.root, "BDIR")
        self.mounted = False
        self.files = {}
        self.dirs = [""]
        self.mutated = {}
        self.archived = set()
        self.allowed_left = set()
        self.last_entries = []
        self.comment = (0, 0)
        self.fake_end = False
        self.history = []
        self.shapes = []
        self.step = 0
        self.current = None
        self.last_output = ""
        self.now = calendar.timegm((2001, 1, 1, 0, 0, 0)) + self.rng.randrange(0, 10 ** 8) * 2

    def clock(self):
        self.now += 2 * self.rng.randrange(1, 2000)
        return self.now

    def archive_exists(self):
        return os.path.exists(os.path.join(self.arcdir, "ARC.ZIP"))

    def teardown(self):
        if self.mounted:
            subprocess.run(["umount", self.arcdir], stderr=subprocess.DEVNULL)
        shutil.rmtree(self.root, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--hoardex", required=True)
    ap.add_argument("--checker", required=True)
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--work", default=None)
    ap.add_argument("--failures", default=None)
    ap.add_argument("--known", default="", help="comma-separated tags of known faults, or 'all'")
    ap.add_argument("--replay", default=None, help="EPISODE:STEP")
    ap.add_argument("--max-files", type=int, default=30)
    ap.add_argument("--max-steps", type=int, default=10)
    ap.add_argument("--concurrent", type=float, default=0.1)
    ap.add_argument("--tmpfs", type=float, default=0.1)
    ap.add_argument("--disk-mb", type=int, default=1500)
    ap.add_argument("--run-timeout", type=int, default=60)
    ap.add_argument("--no-big", dest="big", action="store_false")
    ap.add_argument("--no-mount", action="store_true")
    ap.add_argument("-v", "--verbose", action="store_true")
    args = ap.parse_args()
    os.environ["TZ"] = "UTC"
    time.tzset()
    sys.stdout.reconfigure(errors="backslashreplace")
    if args.seed is None:
        args.seed = int.from_bytes(os.urandom(4), "little")
    args.hoardex = os.path.abspath(args.hoardex)
    args.checker = os.path.abspath(args.checker)
    own_work = args.work is None
    if own_work:
        args.work = "/tmp/hoardex-soak-%d" % os.getpid()
    os.makedirs(args.work, exist_ok=True)
    args.work = os.path.abspath(args.work)
    if args.failures is None:
        args.failures = os.path.join(args.work, "failures")
    args.failures = os.path.abspath(args.failures)
    print("soak seed %d for %g s (reproducers go to %s)" % (args.seed, args.seconds, args.failures), flush=True)
    signal.signal(signal.SIGTERM, stop_runs)
    signal.signal(signal.SIGINT, stop_runs)
    signal.signal(signal.SIGHUP, stop_runs)
    soak = Soak(args)
    rc = soak.run()
    return rc


if __name__ == "__main__":
    sys.exit(main())
