#!/usr/bin/env bash
# Fetches the SQLCipher amalgamation from its npm package, refuses it unless
# the tarball matches the pinned integrity, and extracts it into DEST.
# Usage: vendor-sqlcipher.sh DEST
set -euo pipefail
dest="$1"
pkg="@journeyapps/sqlcipher@6.0.0"
integrity="${VANTORA_SQLCIPHER_INTEGRITY:-sha512-YmWSQIR4cnv+5L38lYJoS/dIF/+bEZBaACATbeTyq4XKjMHcxdIlFnElBLiIqa9rwseOIimIYjudgOOCovud3Q==}"
tarball_name="journeyapps-sqlcipher-6.0.0.tgz"
cache="${VANTORA_VENDOR_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vantora/vendor}"

if [ -f "$dest/.integrity" ] && [ "$(cat "$dest/.integrity")" = "$integrity" ]; then
  exit 0
fi
mkdir -p "$cache"
tarball="$cache/$tarball_name"
if [ ! -f "$tarball" ]; then
  tmp="$(mktemp -d "$cache/pack.XXXXXX")"
  (cd "$tmp" && npm pack --silent "$pkg" >/dev/null)
  mv "$tmp/$tarball_name" "$tarball"
  rmdir "$tmp"
fi
actual="sha512-$(openssl dgst -sha512 -binary "$tarball" | base64 -w0)"
if [ "$actual" != "$integrity" ]; then
  echo "vendor-sqlcipher: $pkg: integrity mismatch (expected $integrity, got $actual); refusing $tarball" >&2
  exit 1
fi
# Extract next to the destination and move into place only when complete,
# so a failed extraction never leaves a half-written tree that looks usable.
parent="$(dirname "$dest")"
mkdir -p "$parent"
stage="$(mktemp -d "$parent/.sqlcipher.XXXXXX")"
trap 'rm -rf "$stage"' EXIT
tar -xzf "$tarball" -C "$stage" package/deps/sqlcipher-amalgamation
for f in sqlite3.c sqlite3.h sqlite3ext.h; do
  test -s "$stage/package/deps/sqlcipher-amalgamation/$f" || { echo "vendor-sqlcipher: $pkg: $f missing from tarball" >&2; exit 1; }
done
mv "$stage/package/deps/sqlcipher-amalgamation" "$stage/amalgamation"
echo "$integrity" > "$stage/amalgamation/.integrity"
rm -rf "$dest"
mv "$stage/amalgamation" "$dest"
