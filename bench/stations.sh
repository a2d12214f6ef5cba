#!/usr/bin/env bash
# Many stations posting at once into one PostgreSQL server.
#
#   1. N stations (N = 1, 2, 4, 8), each posting the same generated import into a company of its
#      own (a schema per company): the aggregate entries per second of all of them, against N
#      times one station's speed; every company's files are then dumped and must equal those of
#      a company that took the import alone.
#   2. N stations of one company posting that import at the same moment, each as a run of its
#      own (exceptions EXC1 ... EXCn): one posts, the others are refused at once by the
#      company's posting lock (exit status 2, "the company's posting is in use") without waiting
#      for it; the company's dump must equal that of the company that took the import alone:
#      nothing lost, nothing posted twice.
#
# Usage: scripts/with-pg bench/stations.sh [--build DIR] [--work DIR] [--entries N]
#                                          [--stations "1 2 4 8"] [--layout DEL] [--keep]
#   --build DIR     a build with itpost and gen_import (default: build-bench, configured here
#                   like run_bench.sh's when it has neither)
#   --work DIR      imports and data directories (default: /tmp/itpost-stations); removed at the
#                   end unless --keep
#   --entries N     entries of the import each station posts (default 50000)
#   --stations L    the numbers of stations to measure (default "1 2 4 8")
#   --layout L      the import's layout (default DEL)
#
# The server is the one ITPOST_PG_CONNINFO names (scripts/with-pg starts a throwaway one); each
# company is a schema of its own, dropped at the end. Times are wall times from the moment every
# station was started to the end of the last; the machine's other work falls on them alike.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh

build=build-bench
work=/tmp/itpost-stations
entries=50000
stations="1 2 4 8"
layout=DEL
keep=0
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        --entries) entries=$2; shift 2 ;;
        --stations) stations=$2; shift 2 ;;
        --layout) layout=$2; shift 2 ;;
        --keep) keep=1; shift ;;
        -h|--help) bench_help "$0"; exit 0 ;;
        *) echo "stations.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
[ -n "${ITPOST_PG_CONNINFO:-}" ] ||
    { echo "stations.sh: needs ITPOST_PG_CONNINFO (run under scripts/with-pg)" >&2; exit 2; }
command -v psql >/dev/null || { echo "stations.sh: needs psql" >&2; exit 2; }
if [ ! -x "$build/itpost" ] || [ ! -x "$build/bench/gen_import" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DITPOST_TESTS=OFF >/dev/null
    cmake --build "$build" -j 2 --target itpost gen_import >/dev/null
fi
itpost=$(realpath "$build/itpost")
gen=$(realpath "$build/bench/gen_import")

bench_work

# company NAME: a fresh schema; sets conn to the connection string that selects it.
company() {
    local s="itpost_stations_$1"
    psql -X -q "$ITPOST_PG_CONNINFO" -c "SET client_min_messages = warning" \
        -c "DROP SCHEMA IF EXISTS $s CASCADE" -c "CREATE SCHEMA $s" >/dev/null
    [[ " ${schemas[*]} " == *" $s "* ]] || schemas+=("$s")
    conn="$ITPOST_PG_CONNINFO options=-csearch_path=$s"
}

ext=$(echo "$layout" | tr 'A-Z' 'a-z')
post_args=(--import "$work/gen/items.$ext" --layout "$layout" --fields "$work/gen/items.fld"
    --date 2026-03-16 --no-wait)

# dump DIR OUT: every company file of the data directory, in one file.
dump() {
    local f
    : >"$2"
    for f in ICMASTER ICAUX ICQTY ICDEPT ICBUYER ICLOC ICSTATUS GLSTATUS GLFINCAL; do
        echo "== $f" >>"$2"
        "$itpost" dump --data "$1" "$f" >>"$2"
    done
}

now() { date +%s.%N; }
rate() { echo "$1 / $2" | bc -l | xargs printf "%.0f"; }
ratio() { echo "$1 / $2" | bc -l | xargs printf "%.2f"; }
secs() { echo "$1" | xargs printf "%.3f"; }

"$gen" --out "$work/gen" --entries "$entries" --seed 5 --layouts "$layout" >/dev/null
echo "itpost:   $itpost"
echo "server:   $(echo "$ITPOST_PG_CONNINFO" | sed 's/password=[^ ]*//')"
echo "import:   $entries entries, $layout (10% updates, 10% rejected), the same for every station"
echo

# The reference: the import posted alone, into a company of its own.
company reference
"$itpost" setup --data "$work/reference" --store "$conn" "$work/gen/company.json" >/dev/null
rc=0
"$itpost" post --data "$work/reference" "${post_args[@]}" --exceptions EXC >"$work/reference.out" 2>&1 || rc=$?
[ "$rc" -le 1 ] || { echo "stations.sh: the reference run failed ($rc):" >&2; cat "$work/reference.out" >&2; exit 2; }
dump "$work/reference" "$work/reference.dump"

echo "== N stations, each into a company of its own"
printf "%-9s %10s %14s %14s %11s %10s\n" stations "wall s" "aggregate e/s" "per station" \
    "/ N x one" "dumps"
one=
for n in $stations; do
    for ((i = 1; i <= n; i++)); do
        company "n${n}_$i"
        rm -rf "$work/s$i"
        "$itpost" setup --data "$work/s$i" --store "$conn" "$work/gen/company.json" >/dev/null
    done
    pids=()
    t0=$(now)
    for ((i = 1; i <= n; i++)); do
        "$itpost" post --data "$work/s$i" "${post_args[@]}" --exceptions EXC >"$work/s$i.out" 2>&1 </dev/null &
        pids+=($!)
    done
    failed=0
    for ((i = 1; i <= n; i++)); do
        rc=0
        wait "${pids[$((i - 1))]}" || rc=$?
        if [ "$rc" -gt 1 ]; then
            echo "stations.sh: station $i of $n failed ($rc):" >&2
            cat "$work/s$i.out" >&2
            failed=1
        fi
    done
    t1=$(now)
    wall=$(echo "$t1 - $t0" | bc -l)
    [ "$failed" = 0 ] || exit 2
    same=0
    for ((i = 1; i <= n; i++)); do
        dump "$work/s$i" "$work/s$i.dump"
        cmp -s "$work/reference.dump" "$work/s$i.dump" && same=$((same + 1))
    done
    aggregate=$(rate "$((n * entries))" "$wall")
    [ -n "$one" ] || one=$aggregate
    printf "%-9s %10s %14s %14s %11s %10s\n" "$n" "$(secs "$wall")" "$aggregate" \
        "$(rate "$aggregate" "$n")" "$(ratio "$aggregate" "$((n * one))")" "$same of $n equal"
    [ "$same" = "$n" ] || { echo "stations.sh: a company's files differ from the reference" >&2; exit 2; }
    rm -rf "$work"/s[0-9]*
done

echo
echo "== N stations of one company, started at the same moment"
printf "%-9s %8s %9s %22s %10s\n" stations posted refused "slowest refusal s" "dump"
for n in $stations; do
    [ "$n" -gt 1 ] || continue
    company "one_$n"
    rm -rf "$work"/t[0-9]*
    "$itpost" setup --data "$work/t1" --store "$conn" "$work/gen/company.json" >/dev/null
    for ((i = 2; i <= n; i++)); do
        "$itpost" setup --data "$work/t$i" --store "$conn" >/dev/null
    done
    pids=()
    for ((i = 1; i <= n; i++)); do
        (
            s=$(now)
            rc=0
            "$itpost" post --data "$work/t$i" "${post_args[@]}" --exceptions "EXC$i" >"$work/t$i.out" 2>&1 </dev/null || rc=$?
            echo "$rc $(echo "$(now) - $s" | bc -l)" >"$work/t$i.rc"
        ) &
        pids+=($!)
    done
    for p in "${pids[@]}"; do wait "$p"; done
    posted=0 refused=0 slowest=0 other=0
    for ((i = 1; i <= n; i++)); do
        read -r rc took <"$work/t$i.rc"
        if [ "$rc" -le 1 ]; then
            posted=$((posted + 1))
        elif [ "$rc" = 2 ] && grep -q "the company's posting is in use" "$work/t$i.out"; then
            refused=$((refused + 1))
            [ "$(echo "$took > $slowest" | bc -l)" = 1 ] && slowest=$took
        else
            other=$((other + 1))
            echo "stations.sh: station $i ended otherwise ($rc):" >&2
            cat "$work/t$i.out" >&2
        fi
    done
    dump "$work/t1" "$work/t.dump"
    cmp -s "$work/reference.dump" "$work/t.dump" && dumped=equal || dumped=DIFFERENT
    printf "%-9s %8s %9s %22s %10s\n" "$n" "$posted" "$refused" "$(secs "$slowest")" "$dumped"
    if [ "$posted" != 1 ] || [ "$refused" != $((n - 1)) ] || [ "$other" != 0 ] ||
        [ "$dumped" != equal ]; then
        echo "stations.sh: the posting lock did not hold one station against the others" >&2
        exit 2
    fi
done
