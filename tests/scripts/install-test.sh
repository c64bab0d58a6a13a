#!/usr/bin/env bash
# cmake --install of the build tree (argument 1) into a temporary prefix: the
# application bundle with the framework beside its launchers, bin/zovchcli,
# the helper tool at the path its systemd units name, the units (which
# systemd-analyze verify accepts; skipped with a reason where the tool is
# missing) and the DFU tool; nothing enabled or started. Exit 77: skipped.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log"; rm -f "$prefix.log"; exit 1; }
rm -f "$prefix.log"

bundle="lib/Zovra/Zov Cloud Helper.app/Contents"
expected="bin/oskor_dfu_utils
bin/zovchcli
$bundle/Frameworks/libZovAuth.so
$bundle/Info.plist
$bundle/MacOS/Zov Cloud Helper
$bundle/MacOS/zovchcli
lib/systemd/system/com.zovra.bsd.helper.service
lib/systemd/system/com.zovra.bsd.helper.socket
libexec/com.zovra.bsd.helper"
got=$(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
[ "$got" = "$expected" ] || fail "installed files:"$'\n'"$got"$'\n'"expected:"$'\n'"$expected"
for program in bin/oskor_dfu_utils "$bundle/MacOS/Zov Cloud Helper" "$bundle/MacOS/zovchcli" \
  libexec/com.zovra.bsd.helper; do
  [ -x "$prefix/$program" ] || fail "$program is not executable"
done
[ "$(readlink "$prefix/bin/zovchcli")" = "../$bundle/MacOS/zovchcli" ] || fail "bin/zovchcli is not the bundle's"
grep -qx "ExecStart=$prefix/libexec/com.zovra.bsd.helper" "$prefix/lib/systemd/system/com.zovra.bsd.helper.service" ||
  fail "the service unit does not name the installed helper tool"
[ ! -e "$prefix/etc" ] || fail "something was installed into etc (an autostart?)"

# The installed launcher finds the installed framework.
help=$(HOME="$prefix" "$prefix/$bundle/MacOS/Zov Cloud Helper" --help 2>&1) || fail "the installed service's --help failed: $help"
case "$help" in *"Service options (Zov Cloud Helper):"*) ;; *) fail "the installed service's --help: $help" ;; esac

skipped=""
if command -v systemd-analyze >/dev/null 2>&1; then
  out=$(systemd-analyze verify "$prefix/lib/systemd/system/com.zovra.bsd.helper.socket" \
    "$prefix/lib/systemd/system/com.zovra.bsd.helper.service" 2>&1) || fail "systemd-analyze verify: $out"
else
  skipped="systemd-analyze is missing (Debian package systemd): the units were not verified"
fi
[ "$fails" -eq 0 ] || exit 1
if [ -n "$skipped" ]; then
  echo "SKIPPED: $skipped"
  exit 77
fi
echo "install: the tree and its units are as expected"
