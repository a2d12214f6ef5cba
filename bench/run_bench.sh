#!/usr/bin/env bash
# End-to-end benchmark: `itpost post` against the baseline (the store work alone) on the same
# generated import, in each layout; then an all-rejected import against an all-valid one; with
# --scaling, the same at 1,000,000 entries against 100,000; with --pg, the first comparison once
# more with the company's records on PostgreSQL.
#
# Usage: bench/run_bench.sh [--build DIR] [--work DIR] [--entries N] [--layouts "DEL SDF TBX"]
#   (layouts: any of DEL SDF TBX CSV XLSX; CSV and XLSX have a header row naming the fields)
#                           [--repeat R] [--scaling] [--big-repeat R] [--pg] [--keep]
#                           [--commit-every N]
#   --build DIR   a build with itpost, gen_import and baseline (default: build-bench, configured
#                 here like the project's default build, RelWithDebInfo, when it has none of them)
#   --work DIR    where imports and data directories go (default: /tmp/itpost-bench); removed at
#                 the end unless --keep
#   --entries N   entries of the main import (default 100000)
#   --repeat R    run each comparison R times and keep each program's best time (default 1); on a
#                 machine shared with other work the best of 3 is much steadier
#   --scaling     also post 1,000,000 entries (10 x N) and compare the time with N's (slow)
#   --big-repeat R  repeats of the 1,000,000-entry runs (default 1)
#   --commit-every N  entries stored together, by itpost post and by the baseline alike (default:
#                 itpost's own default; 1 is one commit per entry)
#   --pg          also post into a PostgreSQL database: the server ITPOST_PG_CONNINFO names, each
#                 run in a fresh schema of its own (dropped at the end); scripts/with-pg starts a
#                 throwaway server for it:  scripts/with-pg bench/run_bench.sh --pg
#
# Times are the wall time of the whole process, set-up of the data directories not included;
# "cpu" is its user + system time; peak memory is its maximum resident set size. itpost runs as a
# user runs it, its output going to a file (plain lines, the counters in their final state).
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-bench
work=/tmp/itpost-bench
entries=100000
layouts="DEL SDF TBX"
repeat=1
big_repeat=1
scaling=0
pg=0
keep=0
commit_every=
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        --entries) entries=$2; shift 2 ;;
        --layouts) layouts=$2; shift 2 ;;
        --repeat) repeat=$2; shift 2 ;;
        --scaling) scaling=1; shift ;;
        --big-repeat) big_repeat=$2; shift 2 ;;
        --pg) pg=1; shift ;;
        --keep) keep=1; shift ;;
        --commit-every) commit_every=$2; shift 2 ;;
        *) echo "run_bench.sh: unknown option $1" >&2; exit 2 ;;
    esac
done

if [ ! -x "$build/itpost" ] || [ ! -x "$build/bench/gen_import" ] || [ ! -x "$build/bench/baseline" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DITPOST_TESTS=OFF >/dev/null
    cmake --build "$build" -j 2 --target itpost gen_import baseline >/dev/null
fi
itpost=$(realpath "$build/itpost")
gen=$(realpath "$build/bench/gen_import")
baseline=$(realpath "$build/bench/baseline")
[ -x /usr/bin/time ] || { echo "run_bench.sh: /usr/bin/time is needed (Debian package time)" >&2; exit 2; }
if [ "$pg" = 1 ]; then
    [ -n "${ITPOST_PG_CONNINFO:-}" ] ||
        { echo "run_bench.sh: --pg needs ITPOST_PG_CONNINFO (run under scripts/with-pg)" >&2; exit 2; }
    command -v psql >/dev/null || { echo "run_bench.sh: --pg needs psql" >&2; exit 2; }
fi

mkdir -p "$work"
work=$(realpath "$work")
schemas=()
cleanup() {
    local s
    for s in "${schemas[@]}"; do
        psql -X -q "$ITPOST_PG_CONNINFO" -c "DROP SCHEMA IF EXISTS $s CASCADE" >/dev/null 2>&1 || true
    done
    [ "$keep" = 1 ] || rm -rf "$work"
}
trap cleanup EXIT

# pg_store LABEL: a fresh schema for one run; sets pg_conn to the connection string that selects
# it.
pg_store() {
    local s
    s="itpost_bench_$(echo "$1" | tr 'A-Z-' 'a-z_')"
    psql -X -q "$ITPOST_PG_CONNINFO" -c "SET client_min_messages = warning" \
        -c "DROP SCHEMA IF EXISTS $s CASCADE" -c "CREATE SCHEMA $s" >/dev/null
    [[ " ${schemas[*]} " == *" $s "* ]] || schemas+=("$s")
    pg_conn="$ITPOST_PG_CONNINFO options=-csearch_path=$s"
}

# timed OUT-PREFIX COMMAND...: runs the command with its output in OUT-PREFIX.out/.err; sets
# $secs (wall seconds, 3 places), $cpu (user + system seconds) and $peak (maximum resident set,
# KiB). Exit status 1 (some entries rejected) counts as success.
timed() {
    local prefix=$1; shift
    local t0 t1 rc=0
    t0=$(date +%s.%N)
    /usr/bin/time -f "%U %S %M" -o "$prefix.time" "$@" >"$prefix.out" 2>"$prefix.err" </dev/null || rc=$?
    t1=$(date +%s.%N)
    if [ "$rc" -gt 1 ]; then
        echo "run_bench.sh: $* failed ($rc):" >&2
        cat "$prefix.err" >&2
        exit 2
    fi
    secs=$(echo "$t1 - $t0" | bc -l | xargs printf "%.3f")
    read -r user sys peak < <(tail -1 "$prefix.time")
    cpu=$(echo "$user + $sys" | bc -l | xargs printf "%.2f")
}

# generate NAME N [gen_import options]: the import in every layout, under $work/NAME.
generate() {
    local name=$1 n=$2; shift 2
    "$gen" --out "$work/$name" --entries "$n" "$@" >/dev/null
}

# setup DIR GEN [STORE]: a fresh data directory from a generated company; with STORE (pg), its
# records in a fresh PostgreSQL schema.
setup() {
    rm -rf "$1"
    if [ "${3:-}" = pg ]; then
        pg_store "$(basename "$1")"
        "$itpost" setup --data "$1" --store "$pg_conn" "$2/company.json" >/dev/null
    else
        "$itpost" setup --data "$1" "$2/company.json" >/dev/null
    fi
}

extension() { echo "$1" | tr 'A-Z' 'a-z'; }

# post GEN LAYOUT N LABEL [STORE]: sets secs, cpu and peak for itpost post of GEN's import.
post() {
    local g=$1 layout=$2 label=$4
    setup "$work/data-$label" "$g" "${5:-}"
    timed "$work/post-$label" "$itpost" post --data "$work/data-$label" \
        --import "$g/items.$(extension "$layout")" --layout "$layout" --fields "$g/items.fld" \
        --exceptions EXC --date 2026-03-16 ${commit_every:+--commit-every "$commit_every"}
}

# replay GEN LABEL [STORE]: sets secs, cpu and peak for the baseline on GEN's plan.
replay() {
    local g=$1 label=$2
    setup "$work/data-$label" "$g" "${3:-}"
    timed "$work/base-$label" "$baseline" --data "$work/data-$label" --plan "$g/plan.bin" \
        --commit-every "${commit_every:-$default_commit_every}"
}

rate() { echo "$1 / $2" | bc -l | xargs printf "%.0f"; }
ratio() { echo "$1 / $2" | bc -l | xargs printf "%.2f"; }
mib() { echo "$1 / 1024" | bc -l | xargs printf "%.1f"; }
# smaller A B: true when A < B (decimals).
smaller() { [ "$(echo "$1 < $2" | bc -l)" = 1 ]; }

# best GEN LAYOUT N LABEL REPEAT [STORE]: the baseline and itpost post, alternately, REPEAT
# times; sets b_secs b_cpu b_peak and p_secs p_cpu p_peak to each program's best run (largest
# peak).
best() {
    local g=$1 layout=$2 n=$3 label=$4 times=$5 store=${6:-} i
    b_secs=999999999 b_cpu=999999999 b_peak=0 p_secs=999999999 p_cpu=999999999 p_peak=0
    for ((i = 0; i < times; i++)); do
        replay "$g" "base-$label" "$store"
        if smaller "$secs" "$b_secs"; then b_secs=$secs; fi
        if smaller "$cpu" "$b_cpu"; then b_cpu=$cpu; fi
        if [ "$peak" -gt "$b_peak" ]; then b_peak=$peak; fi
        post "$g" "$layout" "$n" "$label" "$store"
        if smaller "$secs" "$p_secs"; then p_secs=$secs; fi
        if smaller "$cpu" "$p_cpu"; then p_cpu=$cpu; fi
        if [ "$peak" -gt "$p_peak" ]; then p_peak=$peak; fi
        rm -rf "$work/data-base-$label" "$work/data-$label"
    done
}

header() {
    printf "%-6s %8s %11s %11s %7s %9s %9s %7s %10s %10s\n" layout entries "itpost e/s" \
        "base e/s" ratio "itpost s" "base s" "cpu r." "itpost MiB" "base MiB"
}
row() {
    printf "%-6s %8s %11s %11s %7s %9s %9s %7s %10s %10s\n" "$1" "$2" "$(rate "$2" "$p_secs")" \
        "$(rate "$2" "$b_secs")" "$(ratio "$p_secs" "$b_secs")" "$p_secs" "$b_secs" \
        "$(ratio "$p_cpu" "$b_cpu")" "$(mib "$p_peak")" "$(mib "$b_peak")"
}

# itpost post's own default, read off its help, so that the baseline groups as it does.
default_commit_every=$("$itpost" post --help | sed -n 's/.*--commit-every N:INT[^=]*=\([0-9]*\).*/\1/p')
[ -n "$default_commit_every" ] || default_commit_every=1
echo "itpost:   $itpost"
echo "groups:   ${commit_every:-$default_commit_every} entries per commit"
echo "work dir: $work (best of $repeat)"
echo
echo "== itpost post against the baseline, $entries entries (10% updates, 10% rejected)"
echo "   ratio: itpost's time / the baseline's; cpu r.: the same for user + system time"
gen_layouts=$(echo $layouts | tr ' ' ',')
generate mixed "$entries" --seed 1 --layouts "$gen_layouts"
header
declare -A post_secs
for layout in $layouts; do
    best "$work/mixed" "$layout" "$entries" "$layout" "$repeat"
    post_secs[$layout]=$p_secs
    row "$layout" "$entries"
done

if [ "$pg" = 1 ]; then
    echo
    echo "== the same on PostgreSQL ($(echo "$ITPOST_PG_CONNINFO" | sed 's/password=[^ ]*//'))"
    echo "   on SQLite: itpost's time on SQLite in the comparison above / its time here"
    header
    for layout in $layouts; do
        best "$work/mixed" "$layout" "$entries" "pg-$layout" "$repeat" pg
        row "$layout" "$entries"
        echo "       on SQLite: $(ratio "${post_secs[$layout]}" "$p_secs")"
    done
fi

echo
echo "== all rejected against all valid, $entries entries, DEL"
generate valid "$entries" --seed 2 --existing 0 --rejected 0 --layouts DEL
generate rejected "$entries" --seed 2 --existing 0 --rejected 100 --layouts DEL
v_secs=999999999 r_secs=999999999
for ((i = 0; i < repeat; i++)); do
    post "$work/valid" DEL "$entries" valid
    if smaller "$secs" "$v_secs"; then v_secs=$secs; fi
    post "$work/rejected" DEL "$entries" rejected
    if smaller "$secs" "$r_secs"; then r_secs=$secs; fi
done
echo "all valid:    $(rate "$entries" "$v_secs") entries/s ($v_secs s)"
echo "all rejected: $(rate "$entries" "$r_secs") entries/s ($r_secs s; report" \
    "$(du -m "$work/data-rejected/EXC.RPT" | cut -f1) MiB, rejected entries" \
    "$(du -m "$work/data-rejected/EXC.DEL" | cut -f1) MiB)"
echo "speed of all rejected / all valid: $(ratio "$v_secs" "$r_secs")"
rm -rf "$work/valid" "$work/rejected" "$work"/data-valid "$work"/data-rejected

if [ "$scaling" = 1 ]; then
    big=$((entries * 10))
    echo
    echo "== scaling: $big entries against $entries"
    generate big "$big" --seed 1 --layouts "$gen_layouts"
    header
    for layout in $layouts; do
        best "$work/big" "$layout" "$big" "big-$layout" "$big_repeat"
        row "$layout" "$big"
        echo "       $big entries take $(ratio "$p_secs" "${post_secs[$layout]}") times as long as $entries"
    done
fi
