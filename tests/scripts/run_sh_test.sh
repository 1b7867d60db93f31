#!/usr/bin/env bash
# scripts/run.sh in a scratch copy of the tree, with a setup step that only
# pretends to build: the first run shows the build's progress, a later one is
# quiet, a failing one shows why; each then runs the program with the paths given.
set -euo pipefail
run_sh="$1"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/scripts"
cp "$run_sh" "$root/scripts/run.sh"
cat >"$root/scripts/setup.sh" <<'SETUP'
#!/usr/bin/env bash
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
echo "$*" >>"$here/setup-calls"
[ -e "$here/fail" ] && { echo "setup: cannot build" >&2; exit 1; }
echo "[ 50%] Building CXX object" >&2
mkdir -p "$here/build/bin"
printf '#!/bin/sh\necho "ran: $*"\n' >"$here/build/bin/brenvik"
chmod +x "$here/build/bin/brenvik"
SETUP
chmod +x "$root/scripts/setup.sh"

fail() { echo "FAIL: $*" >&2; exit 1; }

out="$("$root/scripts/run.sh" "a b" c 2>"$root/err")"
grep -q "first run" "$root/err" || fail "first run says nothing: $(cat "$root/err")"
grep -q "Building CXX" "$root/err" || fail "first run hides the build's progress"
[ "$out" = "ran: a b c" ] || fail "the program did not run with the paths: $out"

[ "$(cat "$root/setup-calls")" = run ] || fail "setup was not asked for running alone"
out="$("$root/scripts/run.sh" d 2>"$root/err")"
[ ! -s "$root/err" ] || fail "a later run is not quiet: $(cat "$root/err")"
[ "$out" = "ran: d" ] || fail "the program did not run: $out"
[ "$(wc -l <"$root/setup-calls")" -eq 1 ] || fail "an unchanged tree was set up again"

# A source changed since the last build: set up (and built) again before it runs.
sleep 0.01
echo "// changed" >"$root/scripts/new.cc"
out="$("$root/scripts/run.sh" f 2>"$root/err")"
[ "$out" = "ran: f" ] || fail "the program did not run: $out"
[ "$(wc -l <"$root/setup-calls")" -eq 2 ] || fail "a changed tree was not built again"

touch "$root/fail"
sleep 0.01
echo "// changed again" >"$root/scripts/new.cc"
if "$root/scripts/run.sh" e >/dev/null 2>"$root/err"; then fail "a failed setup ran the program"; fi
grep -q "cannot build" "$root/err" || fail "a failed setup does not say why"
echo ok
