#!/usr/bin/env bash
# Puts a benchmark peer from the npm registry into DEST/node_modules/NAME,
# refusing the tarball unless it matches the pinned integrity. The checked
# tarball is kept in VANTORA_VENDOR_CACHE (default ~/.cache/vantora/vendor).
# Usage: npm-peer.sh NAME VERSION INTEGRITY DEST
set -euo pipefail
name="$1" version="$2" integrity="$3" dest="$4"
cache="${VANTORA_VENDOR_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vantora/vendor}"
tarball_name="${name//\//-}-$version.tgz"
tarball_name="${tarball_name#@}"
target="$dest/node_modules/$name"

say() { echo "npm-peer: $name@$version: $*" >&2; }
sri_of() { echo "sha512-$(openssl dgst -sha512 -binary "$1" | base64 -w0)"; }

if [ -f "$target/.integrity" ] && [ "$(cat "$target/.integrity")" = "$integrity" ]; then
  exit 0
fi

tmp=()
trap 'for d in "${tmp[@]}"; do rm -rf "$d"; done' EXIT
mkdir -p "$cache"
tarball="$cache/$tarball_name"
if [ ! -f "$tarball" ]; then
  pack="$(mktemp -d "$cache/pack.XXXXXX")"
  tmp+=("$pack")
  (cd "$pack" && npm pack --silent "$name@$version" >/dev/null) || { say "npm pack failed"; exit 1; }
  [ "$(sri_of "$pack/$tarball_name")" = "$integrity" ] || { say "integrity mismatch; refused"; exit 1; }
  mv "$pack/$tarball_name" "$tarball"
fi
[ "$(sri_of "$tarball")" = "$integrity" ] || { say "integrity mismatch of $tarball; refused"; exit 1; }

mkdir -p "$(dirname "$target")"
stage="$(mktemp -d "$(dirname "$target")/.stage.XXXXXX")"
tmp+=("$stage")
tar -xzf "$tarball" -C "$stage"
echo "$integrity" > "$stage/package/.integrity"
rm -rf "$target"
mv "$stage/package" "$target"
