#!/usr/bin/env bash
# cpack makes a Debian package whose dependencies are the runtime libraries the binary links, and
# nothing of the build or the tests; unpacked into a throwaway root (dpkg -x) its itpost says its
# version and runs the demonstration posting from its own examples.
# Usage: deb_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.out") ||
    fail "cpack failed: $(cat "$work/cpack.out")"
deb=$(ls "$work"/pkg/itpost_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libsqlite3-0 libpq5 libc6 'libstdc\+\+6'; do
    grep -Eq "(^|, )$lib( |,|$)" <<<"$depends" || fail "the package does not depend on $lib"
done
if grep -Eq -- '-dev\b|gtest|gmock|benchmark|postgresql-[0-9]|cmake|g\+\+|clang' <<<"$depends"; then
    fail "the package depends on what only the build or the tests need"
fi

dpkg -x "$deb" "$work/root"
itpost=$work/root/usr/bin/itpost
"$itpost" --version | grep -q "^itpost " || fail "itpost --version from the package"
[ -f "$work/root/usr/share/man/man1/itpost.1" ] || [ -f "$work/root/usr/share/man/man1/itpost.1.gz" ] ||
    fail "the package has no manual page"
"$work/root/usr/share/doc/itpost/examples/demo.sh" "$itpost" "$work/data" >"$work/demo.out" ||
    fail "the demo from the package failed: $(cat "$work/demo.out")"
[ "$("$itpost" dump --data "$work/data" ICMASTER | wc -l)" -gt 0 ] || fail "the demo stored no items"
echo "ok: the package installs and posts the demonstration"
