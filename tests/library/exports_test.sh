#!/usr/bin/env bash
# exports_test.sh LIBRARY ARCHITECTURE.md: the library's defined dynamic symbols
# (the linker's own __bss_start, _edata and _end aside) must be exactly the list
# between the "exports:" markers of ARCHITECTURE.md, one name in backticks a line.
set -euo pipefail
lib=$1 doc=$2
want=$(sed -n '/<!-- exports: begin -->/,/<!-- exports: end -->/p' "$doc" | grep -o '^- `[^`]*`' | sed 's/^- `//; s/`$//' | sort)
have=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -vxE '__bss_start|_edata|_end' | sort)
if [ -z "$want" ]; then echo "no export list found in $doc"; exit 1; fi
if [ "$want" != "$have" ]; then
  echo "exports differ from $doc (< documented, > exported):"
  diff <(echo "$want") <(echo "$have") || true
  exit 1
fi
echo "$(echo "$have" | wc -l) exports as documented"
