#!/usr/bin/env bash
# exports_test.sh LIBRARY ARCHITECTURE.md [NM]: the library's defined dynamic symbols
# (the linker's own __bss_start, _edata and _end aside, and on 32-bit ARM its
# __bss_start__, __bss_end__, _bss_end__ and __end__) must be exactly the list
# between the "exports:" markers of ARCHITECTURE.md, one name in backticks a line.
# NM is the target's nm (a cross build's library may be foreign to the host's).
set -euo pipefail
lib=$1 doc=$2 nm=${3:-nm}
want=$(sed -n '/<!-- exports: begin -->/,/<!-- exports: end -->/p' "$doc" | grep -o '^- `[^`]*`' | sed 's/^- `//; s/`$//' | sort)
have=$("$nm" -D --defined-only "$lib" | awk '{print $3}' | grep -vxE '__bss_start|__bss_start__|__bss_end__|_bss_end__|__end__|_edata|_end' | sort)
if [ -z "$want" ]; then echo "no export list found in $doc"; exit 1; fi
if [ "$want" != "$have" ]; then
  echo "exports differ from $doc (< documented, > exported):"
  diff <(echo "$want") <(echo "$have") || true
  exit 1
fi
echo "$(echo "$have" | wc -l) exports as documented"
