#!/bin/sh
# Builds the conformance corpus in OUTDIR: archives made by hoardex whose
# entries reach every corner of the stored, shrunk and reduced methods (and
# an archive of imploded entries of every form, from the tests' encoder, and
# one of encrypted entries of every method, from the corpus generator), with
# the expected contents of each entry (OUTDIR/expected/ARCHIVE/NAME) and a
# manifest (OUTDIR/MANIFEST.TXT) giving each entry's method, sizes, CRC-32,
# SHA-256 and the corners it reaches.  The same bytes on every run: fixed
# inputs, fixed names, fixed file dates, UTC.
#   scripts/conformance.sh OUTDIR          (BUILD=dir picks the build, default build/)
#   scripts/conformance.sh --check OUTDIR  also builds it a second time and
#       compares the bytes, then tests every archive with unhoard, every
#       stored, shrunk and imploded entry with 7zz and every imploded one
#       with unzip, encrypted ones with the manifest's password (what CI runs)
# Fails when an entry does not decode to its expected contents or a corner
# is reached by no entry.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "$1" = "--check" ] && [ $# -eq 2 ]; then
  out=$2
  sh "$0" "$out"
  again=$(mktemp -d)
  trap 'rm -rf "$again"' EXIT INT TERM
  sh "$0" "$again/corpus" >/dev/null
  if ! diff -r "$out" "$again/corpus" >/dev/null; then
    diff -r "$out" "$again/corpus" | head -20 >&2
    echo "conformance.sh: a second build of the corpus differs" >&2
    exit 1
  fi
  echo "conformance.sh: a second build gives the same bytes"
  build=${BUILD:-$root/build}
  case $build in /*) ;; *) build=$(pwd)/$build ;; esac
  # The password of the encrypted entries, as the manifest gives it.
  password=$(sed -n 's/^# Password of the encrypted entries[^:]*: //p' "$out/MANIFEST.TXT")
  printf '%s\n' "$password" > "$again/password"
  if [ -f "$root/unhoard/main.cpp" ]; then
    cmake --build "$build" --target unhoard >/dev/null
    (cd "$out" && "$build/unhoard" --password-file "$again/password" -t ./*.ZIP >/dev/null) || {
      echo "conformance.sh: unhoard -t fails on the corpus" >&2
      exit 1
    }
    echo "conformance.sh: unhoard -t passes every archive"
  else
    echo "conformance.sh: this tree has no unhoard; its check is skipped"
  fi
  command -v 7zz >/dev/null 2>&1 || { echo "conformance.sh: 7zz is not installed" >&2; exit 1; }
  command -v unzip >/dev/null 2>&1 || { echo "conformance.sh: unzip is not installed" >&2; exit 1; }
  checked=0
  imploded=0
  tab=$(printf '\t')
  while IFS="$tab" read -r archive name method rest; do
    case $method in 0|1|6) ;; *) continue ;; esac
    7zz e -so -p"$password" "$out/$archive" "$name" 2>/dev/null | cmp -s - "$out/expected/${archive%.ZIP}/$name" || {
      echo "conformance.sh: 7zz does not read $archive $name" >&2
      exit 1
    }
    checked=$((checked + 1))
    [ "$method" = 6 ] || continue
    unzip -P "$password" -p "$out/$archive" "$name" 2>/dev/null | cmp -s - "$out/expected/${archive%.ZIP}/$name" || {
      echo "conformance.sh: unzip does not read $archive $name" >&2
      exit 1
    }
    imploded=$((imploded + 1))
  done <<END
$(grep -v '^#' "$out/MANIFEST.TXT" | awk -F'\t' 'NF == 9')
END
  echo "conformance.sh: 7zz reads all $checked stored, shrunk and imploded entries, unzip all $imploded imploded ones"
  exit 0
fi
[ $# -eq 1 ] || { echo "usage: scripts/conformance.sh [--check] OUTDIR" >&2; exit 2; }
build=${BUILD:-$root/build}
case $build in /*) ;; *) build=$(pwd)/$build ;; esac
out=$1
if [ -e "$out" ] && [ -n "$(ls -A "$out")" ] && [ ! -f "$out/MANIFEST.TXT" ] && [ ! -f "$out/plan.txt" ]; then
  echo "conformance.sh: $out is not empty and holds no corpus; not touching it" >&2
  exit 2
fi
if [ ! -x "$build/hoardex" ] || [ ! -x "$build/tests/conformance/conformance_manifest" ]; then
  # The corpus tools live beside the tests (they use the tests' decoders).
  cmake -S "$root" -B "$build" -G Ninja -DBUILD_TESTING=ON >/dev/null
fi
cmake --build "$build" --target hoardex conformance_inputs conformance_manifest >/dev/null
hoardex=$build/hoardex

rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
export TZ=UTC LC_ALL=C
"$build/tests/conformance/conformance_inputs" "$out"
# Every input file has the same date (1 September 2025, 12:00) and the same
# permissions, whatever the umask: the entries' attributes come from them.
find "$out/expected" -type f -exec chmod 644 {} + -exec touch -d "2025-09-01 12:00:00" {} +
log=$out/hoardex.log
: > "$log"
run() {  # run DIR ARGS...: hoardex in DIR, its output kept in the log
  dir=$1
  shift
  if ! (cd "$dir" && "$hoardex" "$@") >> "$log" 2>&1 < /dev/null; then
    cat "$log" >&2
    echo "conformance.sh: hoardex $* failed" >&2
    exit 1
  fi
}
cp "$out/SEED.SFX" "$out/SFX.ZIP"
while read -r archive name options; do
  # shellcheck disable=SC2086
  run "$out/expected/$archive" $options "../../$archive.ZIP" "$name"
done < "$out/plan.txt"
# The seed entry made the archive a self-extractor; it goes, the stub stays.
run "$out" -d SFX.ZIP SEED.TXT
printf 'hoardex conformance corpus: stored entries, an archive comment\r\n' > "$out/comment.txt"
(cd "$out" && "$hoardex" -z STORED.ZIP < comment.txt) >> "$log" 2>&1 || { cat "$log" >&2; exit 1; }
rm -f "$out/SEED.SFX" "$out/plan.txt" "$out/comment.txt" "$log"
"$build/tests/conformance/conformance_manifest" "$out"
