#!/usr/bin/env bash
# The program's layers include only downwards: every #include of a file under src/LAYER/ that
# names a folder of src/ must name LAYER itself or a layer it stands on, as the table below says.
# A folder of src/ that the table does not name fails too, so that a new layer is given its place.
#
#   tests/layers/includes_test.sh SRC_DIR
#
# Exit status 0 when every include goes downwards; 1 with one line per upward include (file, line,
# the include, what the layer may include).
set -euo pipefail
src=${1:?usage: includes_test.sh SRC_DIR}

# Each layer and the layers it may include, itself first. The CMake libraries follow the same
# order: itpost_host (host), itpost_import (import) and itpost_icgl (ic, gl) on it, itpost_module
# (posting, reports) on those, the itpost program (cli) on top.
declare -A may=(
    [host]="host"
    [gl]="gl host"
    [import]="import host"
    [ic]="ic gl host"
    [reports]="reports ic gl import host"
    [posting]="posting reports ic gl import host"
    [cli]="cli posting reports ic gl import host"
)

declare -A layer_dirs=()
for d in "$src"/*/; do
    layer_dirs[$(basename "$d")]=1
done

faults=0
for layer in "${!layer_dirs[@]}"; do
    if [ -z "${may[$layer]+set}" ]; then
        echo "src/$layer/: a folder the layer table of $0 does not name; give it its place there"
        faults=$((faults + 1))
    fi
done

while IFS= read -r -d '' file; do
    rel=${file#"$src"/}
    layer=${rel%%/*}
    [ -n "${may[$layer]+set}" ] || continue  # reported above
    line=0
    while IFS= read -r text; do
        line=$((line + 1))
        [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"\<]([^\"\>]*)[\"\>] ]] || continue
        target=${BASH_REMATCH[1]}
        if [[ $target == *..* ]]; then
            echo "src/$rel:$line: $text: an include goes by the folders of src/, never by .."
            faults=$((faults + 1))
            continue
        fi
        [[ $target == */* ]] || continue  # a library header, or one beside the file
        top=${target%%/*}
        [ -n "${layer_dirs[$top]+set}" ] || continue  # not a layer of src/ (fmt/..., sys/...)
        if [[ " ${may[$layer]} " != *" $top "* ]]; then
            echo "src/$rel:$line: $text: $layer may include only ${may[$layer]// /, }"
            faults=$((faults + 1))
        fi
    done <"$file"
done < <(find "$src" -mindepth 2 -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

if [ "$faults" -gt 0 ]; then
    echo "$faults fault(s) against the layers"
    exit 1
fi
echo "every include of $src goes to its own layer or one below"
