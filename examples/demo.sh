#!/usr/bin/env bash
# The demonstration posting: sets up the sample company in a new data directory and posts the
# sample imports of every layout (a CSV file first), each with a few entries that are rejected.
# Usage: demo.sh [ITPOST [DATA_DIR]]   (defaults: the itpost on PATH, ./demo-data)
# The samples are read from the directory of this script; DATA_DIR must not exist yet.
set -euo pipefail
itpost=${1:-itpost}
data=${2:-demo-data}
examples=$(cd "$(dirname "$0")" && pwd)
if [ -e "$data" ]; then
    echo "demo.sh: $data exists already; name a data directory that does not exist yet" >&2
    exit 2
fi

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
run() {
    printf '$ %s\n' "$*"
    set +e
    "$@"
    local rc=$?
    set -e
    printf '(exit status %d)\n' "$rc"
}

step "Set up the sample company (examples/company.json)"
run "$itpost" setup --data "$data" "$examples/company.json"

step "Post a CSV file saved by a spreadsheet (examples/items.csv, its header naming the columns)"
run "$itpost" post --data "$data" --import "$examples/items.csv" --layout CSV \
    --exceptions CSVEXC --date 2026-03-16

step "Post the same list saved as a workbook (examples/items.xlsx): its items exist now, and are updated"
run "$itpost" post --data "$data" --import "$examples/items.xlsx" --layout XLSX \
    --exceptions XLSXEXC --date 2026-03-16

step "Post a comma-delimited import of the older kind (DEL)"
run "$itpost" post --data "$data" --import "$examples/items.del" --layout DEL \
    --fields "$examples/items-del.fld" --exceptions DELEXC --date 2026-03-16

step "Post a fixed-width import (SDF)"
run "$itpost" post --data "$data" --import "$examples/items.sdf" --layout SDF \
    --fields "$examples/items-sdf.fld" --exceptions SDFEXC --date 2026-03-16

step "Post a worksheet import (TBX)"
run "$itpost" post --data "$data" --import "$examples/items.tbx" --layout TBX \
    --fields "$examples/items-tbx.fld" --exceptions TBXEXC --date 2026-03-16

step "What the runs wrote"
ls -l "$data"
cat <<MSG

The exception reports are $data/CSVEXC.RPT, $data/XLSXEXC.RPT, $data/DELEXC.RPT,
$data/SDFEXC.RPT and $data/TBXEXC.RPT; the rejected entries files, ready to be corrected and
imported again, are $data/CSVEXC.CSV, $data/XLSXEXC.xlsx (a workbook with a column Errors),
$data/DELEXC.DEL and $data/SDFEXC.SDF (a worksheet import keeps its rejected rows in the
worksheet); every error is also in NAME.ERR.jsonl, one JSON object a line, for scripts.

See a report with:      $itpost exceptions --data $data CSVEXC
Correct in a browser:   $itpost exceptions --data $data CSVEXC --html --out $data/CSVEXC.html
See the stored items:   $itpost dump --data $data ICMASTER
Try an import first:    $itpost post --dry-run ... (the same run; nothing is kept)
MSG
