#!/usr/bin/env bash
# End-to-end benchmark: `itpost post` against the bare floors (the same SQLite work written
# straight against SQLite, `baseline --floor`: with one unique key a table, and with the keys and
# indexes the record store keeps) and against the baseline (the store work alone, through the
# record store) on the same generated import, in each layout and with the item IDs in order and
# interleaved in three ranges; then an all-rejected import against an all-valid one; with
# --scaling, the same at 1,000,000 entries against 100,000; with --pg, the first comparison once
# more with the company's records on PostgreSQL.
#
# Usage: bench/run_bench.sh [--build DIR] [--itpost-build DIR] [--work DIR] [--entries N]
#                           [--layouts "DEL SDF TBX CSV DIF XLSX ODS"] [--ids "interleaved ordered"]
#                           [--repeat R] [--scaling] [--big-repeat R] [--pg] [--keep]
#                           [--commit-every N]
#   --build DIR   a build with itpost, gen_import and baseline (default: build-bench, configured
#                 here like the project's default build, RelWithDebInfo, when it has none of them)
#   --itpost-build DIR  take itpost and the store-shaped baseline from another build (an older
#                 commit's, for figures before and after a change); the generator and the floor
#                 still come from --build
#   --work DIR    where imports and data directories go (default: /tmp/itpost-bench); removed at
#                 the end unless --keep
#   --entries N   entries of the main import (default 100000)
#   --ids LIST    the orders of the item IDs to measure (default both)
#   --repeat R    rounds of each comparison (default 3): in every round the floor, the baseline
#                 and itpost run one after the other, layout by layout, and each program's median
#                 over the rounds is shown, so that a busy moment of the machine falls on all alike
#   --scaling     also post 1,000,000 entries (10 x N) and compare the time with N's (slow)
#   --big-repeat R  rounds of the 1,000,000-entry runs (default 1)
#   --commit-every N  entries stored together, by itpost post, the baseline and the floor alike
#                 (default: itpost's own default; 1 is one commit per entry)
#   --pg          also post into a PostgreSQL database: the server ITPOST_PG_CONNINFO names, each
#                 run in a fresh schema of its own (dropped at the end); scripts/with-pg starts a
#                 throwaway server for it:  scripts/with-pg bench/run_bench.sh --pg
#
# Times are the wall time of the whole process, set-up of the data directories not included (the
# floor's: its entries alone, not the loading of its company); "cpu" is user + system time; peak
# memory is the maximum resident set size. itpost runs as a user runs it, its output going to a
# file (plain lines, the counters in their final state).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh

build=build-bench
work=/tmp/itpost-bench
entries=100000
layouts="DEL SDF TBX CSV DIF XLSX ODS"
id_orders="interleaved ordered"
itpost_build=
repeat=3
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
        --ids) id_orders=$2; shift 2 ;;
        --itpost-build) itpost_build=$2; shift 2 ;;
        --repeat) repeat=$2; shift 2 ;;
        --scaling) scaling=1; shift ;;
        --big-repeat) big_repeat=$2; shift 2 ;;
        --pg) pg=1; shift ;;
        --keep) keep=1; shift ;;
        --commit-every) commit_every=$2; shift 2 ;;
        -h|--help) bench_help "$0"; exit 0 ;;
        *) echo "run_bench.sh: unknown option $1" >&2; exit 2 ;;
    esac
done

if [ ! -x "$build/itpost" ] || [ ! -x "$build/bench/gen_import" ] || [ ! -x "$build/bench/baseline" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DITPOST_TESTS=OFF >/dev/null
    cmake --build "$build" -j 2 --target itpost gen_import baseline >/dev/null
fi
itpost=$(realpath "${itpost_build:-$build}/itpost")
gen=$(realpath "$build/bench/gen_import")
baseline=$(realpath "${itpost_build:-$build}/bench/baseline")
floor=$(realpath "$build/bench/baseline")
bench_needs run_bench.sh "$pg"

bench_work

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

# floor_run GEN LABEL KEYS: sets secs (the floor's entries alone, as it reports them) and peak;
# KEYS is the floor's key shape (one, store).
floor_run() {
    local g=$1 label=$2
    rm -rf "$work/floor-$label"
    timed "$work/floor-$label" "$floor" --floor "$work/floor-$label" --plan "$g/plan.bin" \
        --commit-every "${commit_every:-$default_commit_every}" --floor-keys "$3"
    secs=$(sed -n 's/^seconds=//p' "$work/floor-$label.out" | xargs printf "%.3f")
    rm -rf "$work/floor-$label"
}

# median VALUES...: the middle one (the mean of the two middle ones for an even count).
median() {
    printf "%s\n" "$@" | sort -g | awk '{ v[NR] = $1 } END {
        if (NR % 2) printf "%.3f", v[(NR + 1) / 2]; else printf "%.3f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
maximum() { printf "%s\n" "$@" | sort -g | tail -1; }

# compare GEN N LABEL ROUNDS [STORE]: ROUNDS rounds of the floors (SQLite only), the baseline and
# itpost post in every layout, one after the other; sets, by layout, p_secs[L] p_cpu[L]
# p_peak[L] (medians, largest peak), f_secs and k_secs for the floors of one key a table and of
# the store's keys, and b_secs b_cpu b_peak for the baseline.
compare() {
    local g=$1 n=$2 label=$3 rounds=$4 store=${5:-} i layout
    local -a fl fk bs bc bp
    declare -gA p_secs p_cpu p_peak
    local -A ps pc pp
    for ((i = 0; i < rounds; i++)); do
        if [ -z "$store" ]; then
            floor_run "$g" "$label" one
            fl+=("$secs")
            floor_run "$g" "$label" store
            fk+=("$secs")
        fi
        replay "$g" "base-$label" "$store"
        bs+=("$secs") bc+=("$cpu") bp+=("$peak")
        rm -rf "$work/data-base-$label"
        for layout in $layouts; do
            post "$g" "$layout" "$n" "$label-$layout" "$store"
            ps[$layout]+=" $secs" pc[$layout]+=" $cpu" pp[$layout]+=" $peak"
            rm -rf "$work/data-$label-$layout"
        done
    done
    f_secs=$([ -z "$store" ] && median "${fl[@]}" || echo 0)
    k_secs=$([ -z "$store" ] && median "${fk[@]}" || echo 0)
    b_secs=$(median "${bs[@]}") b_cpu=$(median "${bc[@]}") b_peak=$(maximum "${bp[@]}")
    for layout in $layouts; do
        # shellcheck disable=SC2086
        p_secs[$layout]=$(median ${ps[$layout]})
        # shellcheck disable=SC2086
        p_cpu[$layout]=$(median ${pc[$layout]})
        # shellcheck disable=SC2086
        p_peak[$layout]=$(maximum ${pp[$layout]})
    done
}

header() {
    printf "%-6s %-11s %8s %10s %9s %9s %9s %7s %7s %7s %7s %10s %8s\n" layout ids entries \
        "itpost e/s" "floor e/s" "keys e/s" "base e/s" "/floor" "/keys" "/base" "cpu/b" \
        "itpost MiB" "base MiB"
}
# row LAYOUT IDS N
row() {
    local l=$1 f_rate=- f_ratio=- k_rate=- k_ratio=-
    if [ "$f_secs" != 0 ]; then
        f_rate=$(rate "$3" "$f_secs") f_ratio=$(ratio "${p_secs[$l]}" "$f_secs")
        k_rate=$(rate "$3" "$k_secs") k_ratio=$(ratio "${p_secs[$l]}" "$k_secs")
    fi
    printf "%-6s %-11s %8s %10s %9s %9s %9s %7s %7s %7s %7s %10s %8s\n" "$l" "$2" "$3" \
        "$(rate "$3" "${p_secs[$l]}")" "$f_rate" "$k_rate" "$(rate "$3" "$b_secs")" "$f_ratio" \
        "$k_ratio" "$(ratio "${p_secs[$l]}" "$b_secs")" "$(ratio "${p_cpu[$l]}" "$b_cpu")" \
        "$(mib "${p_peak[$l]}")" "$(mib "$b_peak")"
}

# itpost post's own default, read off its help (the option's text, up to the next option; older
# builds gave it as N:INT=100), so that the floor and the baseline group as it does.
# awk reads the help to its end: a reader that left early would fail the pipe.
default_commit_every=$("$itpost" post --help | awk '
    /^ *--commit-every/ { on = !done }
    on && /^ *--/ && !/^ *--commit-every/ { on = 0; done = 1 }
    on && match($0, /default: [0-9]+/) { print substr($0, RSTART + 9, RLENGTH - 9); on = 0; done = 1 }
    on && match($0, /N:INT[^=]*=[0-9]+/) { sub(/.*=/, ""); sub(/[^0-9].*/, ""); print; on = 0; done = 1 }')
[ -n "$default_commit_every" ] ||
    { echo "run_bench.sh: the default of --commit-every is not in itpost post --help" >&2; exit 2; }
echo "itpost:   $itpost"
echo "groups:   ${commit_every:-$default_commit_every} entries per commit"
echo "work dir: $work (medians of $repeat interleaved rounds)"
echo
echo "== itpost post against the floor and the baseline, $entries entries (10% updates, 10% rejected)"
echo "   /floor, /keys, /base: itpost's time / that of the floor of one key a table, of the floor of"
echo "   the store's keys and indexes, of the baseline; cpu/b: user + system time / the baseline's"
gen_layouts=$(echo $layouts | tr ' ' ',')
header
declare -A sqlite_secs
for ids in $id_orders; do
    generate "mixed-$ids" "$entries" --seed 1 --layouts "$gen_layouts" --ids "$ids"
    compare "$work/mixed-$ids" "$entries" "$ids" "$repeat"
    for layout in $layouts; do
        sqlite_secs[$ids-$layout]=${p_secs[$layout]}
        row "$layout" "$ids" "$entries"
    done
done

if [ "$pg" = 1 ]; then
    echo
    echo "== the same on PostgreSQL ($(echo "$ITPOST_PG_CONNINFO" | sed 's/password=[^ ]*//'))"
    echo "   /SQLite: itpost's speed here / its speed on SQLite in the comparison above"
    header
    for ids in $id_orders; do
        compare "$work/mixed-$ids" "$entries" "pg-$ids" "$repeat" pg
        for layout in $layouts; do
            row "$layout" "$ids" "$entries"
            echo "       /SQLite: $(ratio "${sqlite_secs[$ids-$layout]}" "${p_secs[$layout]}")"
        done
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
    echo "== scaling: $big entries against $entries (IDs interleaved)"
    generate big "$big" --seed 1 --layouts "$gen_layouts"
    header
    compare "$work/big" "$big" big "$big_repeat"
    for layout in $layouts; do
        row "$layout" interleaved "$big"
        if [ -n "${sqlite_secs[interleaved-$layout]:-}" ]; then
            echo "       $big entries take $(ratio "${p_secs[$layout]}" "${sqlite_secs[interleaved-$layout]}") times as long as $entries"
        fi
    done
fi
