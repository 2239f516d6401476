#!/usr/bin/env bash
# Fetches an npm package with `npm pack`, refuses it unless the tarball
# matches the pinned integrity, and extracts one folder of it into DEST.
# Usage: vendor-npm.sh DEST PACKAGE TARBALL_NAME INTEGRITY SUBDIR FILE...
#   SUBDIR is the folder inside the tarball ("package/..."); each FILE must
#   be there and not empty, or nothing is used.
#
# VANTORA_VENDOR_CACHE (default ~/.cache/vantora/vendor) keeps the tarball
# between builds.
set -euo pipefail
dest="$1"; pkg="$2"; tarball_name="$3"; integrity="$4"; subdir="$5"
shift 5
required=("$@")
cache="${VANTORA_VENDOR_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vantora/vendor}"

say() { echo "vendor: $pkg: $*" >&2; }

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
stage="$(mktemp -d "$parent/.vendor.XXXXXX")"
tmp_dirs+=("$stage")
if ! tar -xzf "$tarball" -C "$stage" "$subdir" 2>"$stage/tar.err"; then
  say "the tarball could not be extracted ($(head -c 300 "$stage/tar.err")); nothing was used"
  exit 1
fi
for f in "${required[@]}"; do
  if [ ! -s "$stage/$subdir/$f" ]; then
    say "$f missing from the tarball; nothing was used"
    exit 1
  fi
done
mv "$stage/$subdir" "$stage/.tree"
echo "$integrity" > "$stage/.tree/.integrity"
rm -rf "$dest"
mv "$stage/.tree" "$dest"
