#!/usr/bin/env bash
# Vendors the SQLCipher amalgamation from its npm package, pinned by
# integrity (see vendor-npm.sh). Usage: vendor-sqlcipher.sh DEST
# VANTORA_SQLCIPHER_INTEGRITY overrides the pinned integrity (for tests of
# the refusal).
set -euo pipefail
exec "$(dirname "$0")/vendor-npm.sh" "$1" "@journeyapps/sqlcipher@6.0.0" "journeyapps-sqlcipher-6.0.0.tgz" \
  "${VANTORA_SQLCIPHER_INTEGRITY:-sha512-YmWSQIR4cnv+5L38lYJoS/dIF/+bEZBaACATbeTyq4XKjMHcxdIlFnElBLiIqa9rwseOIimIYjudgOOCovud3Q==}" \
  package/deps/sqlcipher-amalgamation sqlite3.c sqlite3.h sqlite3ext.h
