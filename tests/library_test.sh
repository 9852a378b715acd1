#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# library_test.sh - libkestrune.so is named libkestrune.so.1 (its SONAME), exports the functions of
# kestrune.h and nothing else, each in version node KESTRUNE_1, and needs no library beyond the C
# and C++ runtimes (its block digest is its own code, with no name a program could take over);
# libkestrune.a defines the same functions and keeps every other name to itself.
#   library_test.sh LIBKESTRUNE.so LIBKESTRUNE.a KESTRUNE.H
set -euo pipefail
shared=$1
static=$2
header=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "library: $*" >&2
  exit 1
}

readelf -d "$shared" >"$work/dynamic"
soname=$(sed -n 's/.*(SONAME).*\[\(.*\)\]$/\1/p' "$work/dynamic")
[ "$soname" = libkestrune.so.1 ] || fail "SONAME is '$soname'"

# Exported: kestrune_* functions, versioned KESTRUNE_1; the node itself is an absolute symbol.
nm -D --defined-only --with-symbol-versions "$shared" >"$work/exported"
grep -q ' A KESTRUNE_1$' "$work/exported" || fail "no version node KESTRUNE_1"
grep -v ' A KESTRUNE_1$' "$work/exported" >"$work/functions" || true
stray=$(awk '$2 != "T" || $3 !~ /^kestrune_[a-z0-9_]+@@KESTRUNE_1$/' "$work/functions")
[ -z "$stray" ] || fail "exported beyond the kestrune_* functions of KESTRUNE_1:"$'\n'"$stray"
for function in kestrune_version_number kestrune_version_string; do
  grep -q " T $function@@KESTRUNE_1$" "$work/functions" || fail "$function is not exported"
done
# Exactly the functions the header declares KESTRUNE_API: the version script names each one.
grep -o 'KESTRUNE_API [^(]*(' "$header" | grep -v attribute |
  sed 's/.*[ *]\(kestrune_[a-z0-9_]*\)($/\1/' | sort >"$work/declared"
sed 's/@@.*//' "$work/functions" | awk '{ print $3 }' | sort >"$work/defined"
diff "$work/declared" "$work/defined" >"$work/api_difference" ||
  fail "exported functions differ from the header's:"$'\n'"$(cat "$work/api_difference")"

# Needed: the C and C++ runtimes, and the sanitizers' in a sanitizer build.
needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' "$work/dynamic")
others=$(grep -vxE 'lib(stdc\+\+|m|gcc_s|c|asan|ubsan)\.so\.[0-9]+' <<<"$needed" || true)
[ -z "$others" ] || fail "needs more than the runtimes: $others"
# No MD5 name is taken from elsewhere: a program's own MD5Init is never called by the library.
undefined=$(nm -D --undefined-only "$shared" | grep -E ' U MD5' || true)
[ -z "$undefined" ] || fail "calls MD5 functions of another library: $undefined"

# libkestrune.a: one object that defines every function libkestrune.so exports, and keeps every
# other name to itself: nothing else global (no internal function, no C++ template code), and no
# MD5 function taken from elsewhere.
nm -g --defined-only "$static" 2>/dev/null | awk 'NF == 3 { print $2, $3 }' | sort >"$work/static"
awk '{ sub(/@@KESTRUNE_1$/, "", $3); print "T", $3 }' "$work/functions" | sort >"$work/expected"
[ -s "$work/expected" ] || fail "no function exported"
diff "$work/expected" "$work/static" >"$work/difference" ||
  fail "libkestrune.a's global names differ from the functions of libkestrune.so:"$'\n'"$(cat "$work/difference")"
undefined=$(nm --undefined-only "$static" 2>/dev/null | grep -E ' U MD5' || true)
[ -z "$undefined" ] || fail "libkestrune.a calls MD5 functions of another library: $undefined"
