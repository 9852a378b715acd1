#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# abi_test.sh - libkestrune.so keeps the ABI of release 1.0, as scripts/abi-baseline wrote it from
# that release's build: abidiff finds no function removed or changed and no type changed (functions
# added, in a version node of their own, break nothing), but for
# what lib/abi/suppressions allows (members added at the end of the structs that carry their size;
# the insides of the opaque handles). A build without the tools fails: CI installs them.
#   abi_test.sh LIBKESTRUNE.so BASELINE.abi.xz SUPPRESSIONS
set -euo pipefail
shared=$1
baseline=$2
suppressions=$3
command -v abidiff >/dev/null ||
  { echo "abi: no abidiff (abigail-tools; scripts/install-deps installs it)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
xz -dc "$baseline" >"$work/baseline.abi"
status=0
abidiff --no-added-syms --suppressions "$suppressions" "$work/baseline.abi" "$shared" >"$work/report" || status=$?
if [ "$status" -ne 0 ]; then
  echo "abi: libkestrune.so breaks the ABI of $(basename "$baseline" .abi.xz) (abidiff status $status):" >&2
  cat "$work/report" >&2
  exit 1
fi
