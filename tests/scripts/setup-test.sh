#!/usr/bin/env bash
# Runs scripts/setup in a tree made for the purpose, with dpkg-query, apt-get
# and npm replaced by stubs that record their calls: without --test it
# installs no npm peer and no test-only package; with --test it runs npm ci
# in each peer once, and again only for a peer whose lock file changed.
set -euo pipefail
source_script=$(cd "$(dirname "$0")/../.." && pwd)/scripts/setup
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/tree/scripts" "$work/bin" "$work/tree/tests/peers/one" "$work/tree/tests/peers/two"
cp "$source_script" "$work/tree/scripts/setup"
echo '{"lockfileVersion": 3}' >"$work/tree/tests/peers/one/package-lock.json"
echo '{"lockfileVersion": 3}' >"$work/tree/tests/peers/two/package-lock.json"
calls="$work/calls"
# Every package is installed except those named in $work/missing.
cat >"$work/bin/dpkg-query" <<STUB
#!/usr/bin/env bash
grep -qx "\${@: -1}" "$work/missing" 2>/dev/null && exit 1
echo "install ok installed"
STUB
printf '#!/usr/bin/env bash\necho "apt-get $*" >>"%s"\n' "$calls" >"$work/bin/apt-get"
printf '#!/usr/bin/env bash\necho "npm $* in $(basename "$PWD")" >>"%s"\nmkdir -p node_modules\n' \
  "$calls" >"$work/bin/npm"
printf '#!/usr/bin/env bash
exec "$@"
' >"$work/bin/sudo" # as a user, sudo runs the stubs
chmod +x "$work/bin/"*
touch "$work/missing"

fails=0
run() { # run EXPECTED-CODE EXPECTED-CALLS ARGS...
  local code=0 want_code=$1 want_calls=$2
  shift 2
  : >"$calls"
  PATH="$work/bin:$PATH" "$work/tree/scripts/setup" "$@" >"$work/out" 2>&1 || code=$?
  local got_calls
  got_calls=$(tr '\n' ';' <"$calls")
  if [ "$code" != "$want_code" ] || [ "$got_calls" != "$want_calls" ]; then
    echo "FAIL: setup $*: code $code (want $want_code), calls '$got_calls' (want '$want_calls')"
    cat "$work/out"
    fails=$((fails + 1))
  fi
}

run 0 "" # the build's and the service's packages only: nothing to do
run 0 "npm ci --no-audit --no-fund in one;npm ci --no-audit --no-fund in two;" --test
run 0 "" --test # idempotent
echo '{"lockfileVersion": 3, "changed": true}' >"$work/tree/tests/peers/two/package-lock.json"
run 0 "npm ci --no-audit --no-fund in two;" --test
run 2 "" --bogus
echo redis-server >"$work/missing"
run 0 "" # a test-only package is not the service's
run 0 "apt-get update;apt-get install -y --no-install-recommends redis-server;" --test
echo curl >"$work/missing"
run 0 "apt-get update;apt-get install -y --no-install-recommends curl;"

[ "$fails" -eq 0 ] && echo "setup: all cases pass"
exit "$fails"
