#!/bin/sh
# Runs every ZIP reader it finds over the conformance corpus in OUTDIR
# (scripts/conformance.sh builds it) and writes OUTDIR/READERS.md: for each
# entry, whether each reader gives back exactly its expected contents.
#   scripts/reader-report.sh OUTDIR     (BUILD=dir to find unhoard, default build/)
# Readers: unzip, 7zz, unar (with address-space randomisation off, as it
# crashes at random otherwise), bsdtar, Python's zipfile, unhoard.  A reader
# that is not installed gets a column of "-".  Each extraction runs under a
# time limit; a crash, a time-out, an error exit or wrong bytes count as
# "no".  Encrypted entries (ENCRYPT.ZIP) get the manifest's password, each
# reader its own way of taking it.
set -e
[ $# -eq 1 ] || { echo "usage: scripts/reader-report.sh OUTDIR" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
out=$(cd "$1" && pwd)
manifest=$out/MANIFEST.TXT
[ -f "$manifest" ] || { echo "reader-report.sh: no corpus in $out (run scripts/conformance.sh first)" >&2; exit 1; }
export LC_ALL=C TZ=UTC

unhoard=""
if [ -x "$build/unhoard" ]; then unhoard=$build/unhoard
elif command -v unhoard >/dev/null 2>&1; then unhoard=$(command -v unhoard)
fi
norandom=""
command -v setarch >/dev/null 2>&1 && norandom="setarch $(uname -m) -R"

readers="unzip 7zz unar bsdtar zipfile unhoard"
have() {
  case $1 in
    zipfile) command -v python3 >/dev/null 2>&1 ;;
    unhoard) [ -n "$unhoard" ] ;;
    *) command -v "$1" >/dev/null 2>&1 ;;
  esac
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT INT TERM
password=$(sed -n 's/^# Password of the encrypted entries[^:]*: //p' "$manifest")
printf '%s\n' "$password" > "$scratch/password"

# extract READER ARCHIVE NAME: the entry's bytes into $scratch/got (every
# reader is given the password; one that reads no encryption ignores it)
extract() {
  rm -rf "$scratch/x" "$scratch/got"
  mkdir "$scratch/x"
  case $1 in
    unzip) timeout 60 unzip -P "$password" -p "$2" "$3" > "$scratch/got" 2>/dev/null ;;
    7zz) timeout 60 7zz e -so -p"$password" "$2" "$3" > "$scratch/got" 2>/dev/null ;;
    unar)
      # unar writes files only: it gets its own directory.
      timeout 60 $norandom unar -q -f -D -p "$password" -o "$scratch/x" "$2" "$3" >/dev/null 2>&1 &&
        [ -f "$scratch/x/$3" ] && mv "$scratch/x/$3" "$scratch/got" ;;
    bsdtar) timeout 60 bsdtar --passphrase "$password" -xOf "$2" "$3" > "$scratch/got" 2>/dev/null ;;
    zipfile)
      timeout 60 python3 -c 'import sys, zipfile
sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2], pwd=sys.argv[3].encode()))' \
        "$2" "$3" "$password" > "$scratch/got" 2>/dev/null ;;
    unhoard)
      timeout 60 "$unhoard" --password-file "$scratch/password" -p "$2" "$3" > "$scratch/got" 2>/dev/null ;;
  esac
}

# The manifest's factor column holds an imploded entry's form as flags-N
# (general-purpose flag bits 1 and 2).
implode_form() {
  case $1 in
    flags-0) echo "4 kB window, 2 trees" ;;
    flags-2) echo "8 kB window, 2 trees" ;;
    flags-4) echo "4 kB window, 3 trees" ;;
    *) echo "8 kB window, 3 trees" ;;
  esac
}

method_name() {
  case $1 in
    0) echo stored ;;
    1) echo shrunk ;;
    6) echo "imploded, $(implode_form "$2")" ;;
    *) echo "reduced, factor $2" ;;
  esac
}

table=$scratch/table
: > "$table"
header="| archive | entry | method | size |"
rule="|---|---|---|---:|"
for r in $readers; do header="$header $r |"; rule="$rule:-:|"; done
grep -v '^#' "$manifest" | awk -F'\t' 'NF == 9' > "$scratch/entries"
while IFS="$(printf '\t')" read -r archive name method factor packed size crc sha corners; do
  key=$method
  [ "$method" = 6 ] && key="6-$factor"
  shown=$(method_name "$method" "$factor")
  case $corners in
    *encrypt.check_time*) key="e$method"; shown="$shown, encrypted, data descriptor" ;;
    *encrypt.*) key="e$method"; shown="$shown, encrypted" ;;
  esac
  echo "$key" >> "$scratch/keys"
  row="| $archive | $name | $shown | $size |"
  for r in $readers; do
    if ! have "$r"; then
      cell="-"
    elif extract "$r" "$out/$archive" "$name" && [ -f "$scratch/got" ] &&
         cmp -s "$scratch/got" "$out/expected/${archive%.ZIP}/$name"; then
      cell="yes"
      echo "$r $key ok" >> "$scratch/tally"
    else
      cell="**no**"
      echo "$r $key no" >> "$scratch/tally"
    fi
    row="$row $cell |"
  done
  echo "$row" >> "$table"
done < "$scratch/entries"

# Totals by method: entries read exactly, out of the entries of that method.
summary=$scratch/summary
{
  line="| method |"
  sep="|---|"
  for r in $readers; do line="$line $r |"; sep="$sep:-:|"; done
  echo "$line"
  echo "$sep"
  for m in 0 1 2 3 4 5 6-flags-0 6-flags-2 6-flags-4 6-flags-6 e0 e1 e2 e3 e4 e5; do
    total=$(grep -cx "$m" "$scratch/keys" || true)
    [ "$total" -gt 0 ] || continue
    case $m in
      0) label="stored (0)" ;;
      1) label="shrunk (1)" ;;
      6-*) label="imploded (6), $(implode_form "${m#6-}")" ;;
      e0) label="encrypted, stored (0)" ;;
      e1) label="encrypted, shrunk (1)" ;;
      e*) label="encrypted, reduced (factor $((${m#e} - 1)))" ;;
      *) label="reduced (factor $((m - 1)))" ;;
    esac
    line="| $label |"
    for r in $readers; do
      if have "$r"; then
        ok=$(grep -c "^$r $m ok$" "$scratch/tally" || true)
        line="$line $ok of $total |"
      else
        line="$line - |"
      fi
    done
    echo "$line"
  done
} > "$summary"

versions=$scratch/versions
{
  have unzip && echo "- unzip: $(unzip -v 2>/dev/null | head -1)"
  have 7zz && echo "- 7zz: $(7zz 2>/dev/null | sed -n 2p)"
  have unar && echo "- unar: $(unar -v 2>/dev/null | head -1)"
  have bsdtar && echo "- bsdtar: $(bsdtar --version 2>/dev/null | head -1)"
  have zipfile && echo "- zipfile: Python $(python3 -c 'import sys; print(sys.version.split()[0])')"
  have unhoard && echo "- unhoard: $("$unhoard" --version 2>/dev/null | head -1)"
  true
} > "$versions"

{
  echo "# Which readers read the conformance corpus"
  echo
  echo "Each cell: the reader gave back exactly the entry's expected contents."
  echo
  echo "## By method"
  echo
  cat "$summary"
  echo
  echo "## By entry"
  echo
  echo "$header"
  echo "$rule"
  cat "$table"
  echo
  echo "## Readers"
  echo
  cat "$versions"
} > "$out/READERS.md"
cat "$out/READERS.md"
