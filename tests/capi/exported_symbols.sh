#!/usr/bin/env bash
# Fails when the shared library exports a symbol without the tessivar_ prefix.
set -euo pipefail
lib=$1
names=$(nm -D --defined-only "$lib" | awk '{print $3}')
[ -n "$names" ] || { echo "no exported symbols in $lib"; exit 1; }
bad=$(printf '%s\n' "$names" | grep -v '^tessivar_' || true)
if [ -n "$bad" ]; then
  echo "exported without the tessivar_ prefix:"
  printf '%s\n' "$bad"
  exit 1
fi
printf '%s\n' "$names" | grep -qx 'tessivar_version' || { echo "tessivar_version is not exported"; exit 1; }
echo "$(printf '%s\n' "$names" | wc -l) exported symbols, all prefixed"
