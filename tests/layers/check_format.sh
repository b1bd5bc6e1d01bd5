#!/bin/sh
# Every C++ source of the tree follows .clang-format.  The layout a
# clang-format release gives differs a little from the next one's, so the
# check is made only with the release the tree was formatted with (14) and
# is skipped (exit 77) where that is not installed.
root=${1:-.}
cd "$root" || exit 2
tool=""
for t in clang-format-14 clang-format; do
  if command -v "$t" >/dev/null 2>&1 && "$t" --version | grep -q 'version 14\.'; then tool=$t; break; fi
done
[ -n "$tool" ] || { echo "clang-format 14 not found: skipped"; exit 77; }
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  files=$(git ls-files '*.cpp' '*.h')
else
  files=$(find archiver bench common edpick platform tests tools unhoard \( -name '*.cpp' -o -name '*.h' \) -print | sort)
fi
bad=0
for f in $files; do
  "$tool" "$f" | cmp -s - "$f" || { echo "not formatted: $f"; bad=$((bad + 1)); }
done
if [ "$bad" -ne 0 ]; then
  echo "$bad files differ from .clang-format: $tool -i FILE formats one"
  exit 1
fi
echo "$(echo "$files" | wc -w) files follow .clang-format"
