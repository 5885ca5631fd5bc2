#!/usr/bin/env bash
# No source file of the library passes 700 lines: a file that grows past it is
# split along its seams. Usage: file_size_test.sh SOURCE_DIR
set -euo pipefail
cd "${1:?usage: file_size_test.sh SOURCE_DIR}"
limit=700
long=$(find platform gl convert decoder thumbnailer probe retriever jni -name '*.h' -o -name '*.cpp' -o -name '*.c' |
  sort | xargs wc -l | awk -v m=$limit '$2 != "total" && $1 > m { print $2 ": " $1 " lines" }')
if [ -n "$long" ]; then
  echo "library files over $limit lines:"
  echo "$long"
  exit 1
fi
echo "no library file over $limit lines"
