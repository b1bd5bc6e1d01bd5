#!/bin/sh
# Times the listing of an archive of 65,535 entries in each of the five
# orders and in the detailed form, with the peak memory of each run, next
# to unzip -l, zipinfo and 7zz l on the same archive.
#   bench/list_bench.sh [build directory]      (default: build)
# The archive is made once in bench/out/list/ (git-ignored): stored entries
# of 0 to 4,000 bytes with names of 8 to 40 characters, scattered dates and
# sizes, so that every order has real work to do.
set -e
cd "$(dirname "$0")"
build=${1:-../build}
hoardex=$(cd "$build" && pwd)/hoardex
out=out/list
mkdir -p "$out"
archive=$out/MANY.ZIP

if [ ! -f "$archive" ]; then
    python3 - "$archive" <<'PY'
import struct, sys, zlib
n = 65535
local, central = bytearray(), bytearray()
x = 12345
for i in range(n):
    x = (x * 1103515245 + 12345) & 0x7FFFFFFF
    name = ("DIR%02d/" % (x % 50) + "F%05d" % ((i * 7919) % n) + "X" * (x % 28)).encode()
    data = bytes((i + k) & 0xFF for k in range(x % 4001))
    crc = zlib.crc32(data)
    date = (((x >> 8) % 40) << 9) | ((((x >> 4) % 12) + 1) << 5) | (((x >> 12) % 28) + 1)
    time = ((x >> 3) % 24) << 11 | ((x >> 9) % 60) << 5 | (x >> 15) % 30
    offset = len(local)
    local += struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 0, time, date, crc, len(data), len(data), len(name), 0)
    local += name + data
    central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 10, 10, 0, 0, time, date, crc, len(data), len(data),
                           len(name), 0, 0, 0, 0, 0x20, offset) + name
end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, n, n, len(central), len(local), 0)
with open(sys.argv[1], "wb") as f:
    f.write(local + central + end)
PY
fi

echo "archive: $archive, $(wc -c < "$archive") bytes, 65535 entries"
printf '%-22s %9s %12s\n' "run" "seconds" "peak KB"
measure() {
    label=$1
    shift
    /usr/bin/time -f "%e %M" -o "$out/time.txt" "$@" > /dev/null 2>&1 || true
    read -r seconds kb < "$out/time.txt"
    printf '%-22s %9s %12s\n' "$label" "$seconds" "$kb"
}
for option in -v -vn -vd -vs -vr -vt; do
    measure "hoardex $option" "$hoardex" $option "$archive"
done
command -v unzip > /dev/null && measure "unzip -l" unzip -l "$archive"
command -v zipinfo > /dev/null && measure "zipinfo" zipinfo "$archive"
command -v 7zz > /dev/null && measure "7zz l" 7zz l "$archive"
exit 0
