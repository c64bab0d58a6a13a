#!/usr/bin/env bash
# Plants includes in a small tree of floors and checks what
# scripts/check-includes says of each; then checks the project itself.
set -euo pipefail
script=$(cd "$(dirname "$0")/../.." && pwd)/scripts/check-includes
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

floor() { # floor DIR "May use: ..."
  mkdir -p "$work/$1"
  printf '# %s\n%s\n' "$1" "$2" >"$work/$1/README.md"
}
floor src/low "May use: the C++ standard library."
floor src/mid "May use: low, the C++ standard library."
floor src/top "May use: mid and below."
floor src/service/core "May use: top and below."
floor src/service/sync "May use: service/core and below."
floor programs/tool "May use: nothing of the project."
mkdir -p "$work/src/low/testing"
echo '#include "low/Low.h"' >"$work/src/low/testing/LowFake.cpp"
echo '#include <vector>' >"$work/src/low/Low.h"
echo '#include "low/Low.h"' >"$work/src/mid/Mid.cpp"
printf '#include "mid/Mid.h"\n#include "low/Low.h"\n' >"$work/src/top/Top.cpp"
echo '#include "low/Low.h"' >"$work/src/service/sync/Sync.cpp"

fails=0
expect() { # expect pass|fail WHAT
  local got=pass
  "$script" "$work" >"$work/out" 2>&1 || got=fail
  if [ "$got" != "$1" ]; then
    echo "FAILED: $2: expected $1, got $got"; cat "$work/out"; fails=1
  else
    echo "ok: $2"
  fi
}
expect pass "includes downwards, through 'and below' and within a floor's testing folder"

echo '#include "top/Top.h"' >"$work/src/mid/Upward.cpp"
expect fail "an upward include"
grep -q 'src/mid/Upward.cpp:1: mid may not include "top/Top.h"' "$work/out" || { echo "FAILED: the breach is named"; fails=1; }
rm "$work/src/mid/Upward.cpp"

echo '#include "service/core/Auth.h"' >"$work/src/service/sync/Other.cpp"
expect pass "a subsystem includes the core"
echo '#include "service/sync/Sync.h"' >"$work/src/service/core/Back.cpp"
expect fail "the core includes a subsystem"
rm "$work/src/service/core/Back.cpp"

echo '#include "low/testing/LowFake.h"' >"$work/src/mid/UsesFake.cpp"
expect fail "a floor includes a test double"
rm "$work/src/mid/UsesFake.cpp"

echo '#include "low/Low.h"' >"$work/programs/tool/main.cpp"
expect fail "a program that may use nothing includes a floor"
echo '#include "tool.h"' >"$work/programs/tool/main.cpp"
expect pass "a program's own includes"

if "$script"; then echo "ok: the project itself"; else echo "FAILED: the project itself"; fails=1; fi
exit $fails
