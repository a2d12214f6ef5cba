#!/usr/bin/env bash
# cmake --install into a throwaway prefix gives a complete installation: the program, its manual
# page, the completions and the examples; the demonstration posting run from the installed
# examples with the installed program leaves the same records as the one run from the source tree.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# After a build of the program alone, as scripts/demo makes it, the install makes the
# completions itself from the built program.
rm -rf "$build/completion"
cmake --install "$build" --prefix "$work/prefix" >"$work/install.out" 2>&1 ||
    fail "cmake --install failed: $(cat "$work/install.out")"
for f in bin/itpost share/man/man1/itpost.1 share/bash-completion/completions/itpost \
         share/zsh/vendor-completions/_itpost share/doc/itpost/README.md \
         share/doc/itpost/examples/company.json share/doc/itpost/examples/items.csv \
         share/doc/itpost/examples/demo.sh; do
    [ -f "$work/prefix/$f" ] || fail "cmake --install did not install $f"
done
[ -x "$work/prefix/share/doc/itpost/examples/demo.sh" ] || fail "demo.sh is not executable"
"$build/itpost" completion bash | cmp -s - "$work/prefix/share/bash-completion/completions/itpost" ||
    fail "the installed bash completion is not the program's"
"$build/itpost" completion zsh | cmp -s - "$work/prefix/share/zsh/vendor-completions/_itpost" ||
    fail "the installed zsh completion is not the program's"

# The installed demonstration, and the same run from the source tree.
"$work/prefix/share/doc/itpost/examples/demo.sh" "$work/prefix/bin/itpost" "$work/installed" \
    >"$work/installed.out" || fail "the installed demo failed: $(cat "$work/installed.out")"
"$source/examples/demo.sh" "$build/itpost" "$work/tree" >/dev/null
for file in ICMASTER ICAUX ICQTY; do
    "$work/prefix/bin/itpost" dump --data "$work/installed" "$file" >"$work/installed.$file"
    "$build/itpost" dump --data "$work/tree" "$file" >"$work/tree.$file"
    [ -s "$work/installed.$file" ] || fail "the installed demo stored no $file records"
    cmp -s "$work/installed.$file" "$work/tree.$file" || fail "$file differs from the source tree's demo"
done
for name in CSVEXC XLSXEXC DELEXC SDFEXC TBXEXC; do
    [ -s "$work/installed/$name.RPT" ] || fail "the installed demo wrote no $name.RPT"
done
echo "ok: installed and posted the demonstration"
