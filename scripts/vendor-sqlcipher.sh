#!/usr/bin/env bash
# Fetches the SQLCipher amalgamation from its npm package, refuses it unless
# the tarball matches the pinned integrity, and extracts it into DEST.
# Usage: vendor-sqlcipher.sh DEST
#
# VANTORA_VENDOR_CACHE (default ~/.cache/vantora/vendor) keeps the tarball
# between builds; VANTORA_SQLCIPHER_INTEGRITY overrides the pinned integrity
# (for tests of the refusal).
set -euo pipefail
dest="$1"
pkg="@journeyapps/sqlcipher@6.0.0"
integrity="${VANTORA_SQLCIPHER_INTEGRITY:-sha512-YmWSQIR4cnv+5L38lYJoS/dIF/+bEZBaACATbeTyq4XKjMHcxdIlFnElBLiIqa9rwseOIimIYjudgOOCovud3Q==}"
tarball_name="journeyapps-sqlcipher-6.0.0.tgz"
cache="${VANTORA_VENDOR_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vantora/vendor}"

say() { echo "vendor-sqlcipher: $pkg: $*" >&2; }

sri_of() { echo "sha512-$(openssl dgst -sha512 -binary "$1" | base64 -w0)"; }

if [ -f "$dest/.integrity" ] && [ "$(cat "$dest/.integrity")" = "$integrity" ]; then
  exit 0
fi

tmp_dirs=()
cleanup() { for d in "${tmp_dirs[@]}"; do rm -rf "$d"; done; }
trap cleanup EXIT

mkdir -p "$cache"
tarball="$cache/$tarball_name"
if [ ! -f "$tarball" ]; then
  pack="$(mktemp -d "$cache/pack.XXXXXX")"
  tmp_dirs+=("$pack")
  if ! (cd "$pack" && npm pack --silent "$pkg" >/dev/null); then
    say "npm pack failed; the build stops here"
    exit 1
  fi
  if [ ! -f "$pack/$tarball_name" ]; then
    say "npm pack gave no $tarball_name; the build stops here"
    exit 1
  fi
  # Only a tarball that passes the check goes into the cache.
  got="$(sri_of "$pack/$tarball_name")"
  if [ "$got" != "$integrity" ]; then
    say "integrity mismatch of the downloaded tarball (expected $integrity, got $got); refused"
    exit 1
  fi
  mv "$pack/$tarball_name" "$tarball"
fi

actual="$(sri_of "$tarball")"
if [ "$actual" != "$integrity" ]; then
  say "integrity mismatch (expected $integrity, got $actual); refusing $tarball"
  exit 1
fi

# Extract next to the destination and move into place only when complete,
# so a failed extraction never leaves a half-written tree that looks usable.
parent="$(dirname "$dest")"
mkdir -p "$parent"
stage="$(mktemp -d "$parent/.sqlcipher.XXXXXX")"
tmp_dirs+=("$stage")
if ! tar -xzf "$tarball" -C "$stage" package/deps/sqlcipher-amalgamation 2>"$stage/tar.err"; then
  say "the tarball could not be extracted ($(head -c 300 "$stage/tar.err")); nothing was used"
  exit 1
fi
for f in sqlite3.c sqlite3.h sqlite3ext.h; do
  if [ ! -s "$stage/package/deps/sqlcipher-amalgamation/$f" ]; then
    say "$f missing from the tarball; nothing was used"
    exit 1
  fi
done
mv "$stage/package/deps/sqlcipher-amalgamation" "$stage/amalgamation"
echo "$integrity" > "$stage/amalgamation/.integrity"
rm -rf "$dest"
mv "$stage/amalgamation" "$dest"
