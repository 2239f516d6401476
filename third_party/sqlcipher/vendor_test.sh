#!/usr/bin/env bash
# Checks that the vendoring script refuses a tarball that does not match its
# integrity, names the package when it does, and never leaves a half-extracted
# tree behind. Works on a temporary copy of the cached tarball.
# Usage: vendor_test.sh SOURCE_DIR
set -uo pipefail
src="$1"
script="$src/scripts/vendor-sqlcipher.sh"
cache="${VANTORA_VENDOR_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vantora/vendor}"
name="journeyapps-sqlcipher-6.0.0.tgz"
if [ ! -f "$cache/$name" ]; then
  echo "no cached $name in $cache (the configure step puts it there)" >&2
  exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

sri_of() { echo "sha512-$(openssl dgst -sha512 -binary "$1" | base64 -w0)"; }

# Runs the script on a fresh cache holding the given tarball.
#   run_case <label> <tarball> <integrity or ""> -> sets rc, err, out
run_case() {
  local label="$1" tarball="$2" want="$3"
  rm -rf "$work/$label"
  mkdir -p "$work/$label/cache" "$work/$label/build"
  cp "$tarball" "$work/$label/cache/$name"
  out="$work/$label/build/sqlcipher"
  if [ -n "$want" ]; then
    VANTORA_VENDOR_CACHE="$work/$label/cache" VANTORA_SQLCIPHER_INTEGRITY="$want" \
      "$script" "$out" 2>"$work/$label/err" >/dev/null
  else
    (unset VANTORA_SQLCIPHER_INTEGRITY; VANTORA_VENDOR_CACHE="$work/$label/cache" \
      "$script" "$out" 2>"$work/$label/err" >/dev/null)
  fi
  rc=$?
  err="$(cat "$work/$label/err")"
}

expect_refused() {
  local label="$1" phrase="$2"
  [ "$rc" -ne 0 ] || fail "$label: the script succeeded"
  case "$err" in *"@journeyapps/sqlcipher@6.0.0"*) ;; *) fail "$label: message does not name the package: $err" ;; esac
  case "$err" in *"$phrase"*) ;; *) fail "$label: message lacks '$phrase': $err" ;; esac
  [ ! -e "$out" ] || fail "$label: a destination tree was left at $out"
  if [ -n "$(ls -A "$work/$label/build")" ]; then
    fail "$label: staging left behind: $(ls -A "$work/$label/build")"
  fi
}

good="$cache/$name"

# 1. The right tarball with a different pinned integrity.
run_case wrong-pin "$good" "sha512-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=="
expect_refused wrong-pin "integrity mismatch"

# 2. A tampered tarball against the real pin.
cp "$good" "$work/tampered.tgz"
printf 'x' | dd of="$work/tampered.tgz" bs=1 seek=4096 conv=notrunc status=none
run_case tampered "$work/tampered.tgz" ""
expect_refused tampered "integrity mismatch"

# 3. A cut-off tarball whose integrity is (wrongly) trusted: extraction fails
#    part-way and nothing half-extracted may stay.
head -c 2000000 "$good" >"$work/cut.tgz"
run_case cut "$work/cut.tgz" "$(sri_of "$work/cut.tgz")"
expect_refused cut "could not be extracted"

# 4. The right tarball: extracted and marked.
run_case good "$good" ""
[ "$rc" -eq 0 ] || fail "good: the script failed: $err"
[ -s "$out/sqlite3.c" ] || fail "good: sqlite3.c missing"
grep -q 'sha512-' "$out/.integrity" 2>/dev/null || fail "good: no .integrity marker"
[ "$(ls -A "$work/good/build")" = "sqlcipher" ] || fail "good: staging left behind"

# 5. A good tree is not replaced by a refused tarball, and the refusal still
#    stops (the old tree carries the old integrity, so it is not taken either).
cp "$work/tampered.tgz" "$work/good/cache/$name"
VANTORA_VENDOR_CACHE="$work/good/cache" VANTORA_SQLCIPHER_INTEGRITY="sha512-other" \
  "$script" "$out" 2>/dev/null >/dev/null && fail "re-run: a different pin was accepted"
[ -s "$out/sqlite3.c" ] || fail "re-run: the good tree was damaged"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "vendor checks passed"
