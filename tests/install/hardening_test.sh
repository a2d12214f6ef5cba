#!/usr/bin/env bash
# A release binary carries a distribution's hardening: it is a position-independent executable,
# its relocations are read-only and bound at start, and it calls the checked buffer functions and
# the stack protector. Usage: hardening_test.sh BINARY BUILD_TYPE (skipped, status 77, unless
# the build type is Release).
set -euo pipefail
binary=$1
build_type=$2
if [ "$build_type" != Release ]; then
    echo "skipped: the hardening flags are those of a Release build (this one is $build_type)"
    exit 77
fi
fail() { echo "FAIL: $*" >&2; exit 1; }
readelf -hW "$binary" | grep -Eq 'Type:[[:space:]]+DYN' || fail "not a position-independent executable"
dynamic=$(readelf -dW "$binary")
grep -Eq '\(FLAGS_1\).*\bPIE\b' <<<"$dynamic" || fail "no PIE flag in the dynamic section"
grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*\bNOW\b' <<<"$dynamic" || fail "relocations are not bound at start (BIND_NOW)"
readelf -lW "$binary" | grep -q GNU_RELRO || fail "no read-only relocations (GNU_RELRO)"
symbols=$(readelf -sW --dyn-syms "$binary")
grep -q '__stack_chk_fail' <<<"$symbols" || fail "no stack protector (__stack_chk_fail)"
grep -Eq '__[a-z]+_chk@' <<<"$symbols" || fail "no checked buffer functions (_FORTIFY_SOURCE)"
echo "ok: PIE, BIND_NOW, RELRO, stack protector and checked buffer functions"
