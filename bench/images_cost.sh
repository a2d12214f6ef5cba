#!/usr/bin/env bash
# What the before-images cost: itpost post of the same generated DEL import by two builds of the
# same tree, one as users get it and one configured with ITPOST_BENCH_WITHOUT_IMAGES (its runs
# keep none; no user build has that option), in interleaved rounds, with the item IDs
# interleaved in three ranges, in order, and every entry valid; with --pg, the same with the
# company's records on PostgreSQL. Then the room the images of a run of N updates take in the
# SQLite database (and in PostgreSQL with --pg).
#
# Usage: bench/images_cost.sh [--build DIR] [--without DIR] [--work DIR] [--entries N]
#                             [--repeat R] [--pg] [--keep]
#   --build DIR    the build with the images (default: build-bench, configured here like the
#                  project's default build, RelWithDebInfo, when it has no itpost or gen_import)
#   --without DIR  the build without them (default: build-bench-noimages, configured here)
#   --work DIR     where imports and data directories go (default: /tmp/itpost-images-bench)
#   --entries N    entries of each import (default 100000)
#   --repeat R     rounds (default 5): each round posts every import with both builds, one after
#                  the other, so that a busy moment of the machine falls on both alike; the
#                  medians are shown
#   --pg           also on PostgreSQL: the server ITPOST_PG_CONNINFO names, each run in a fresh
#                  schema of its own (scripts/with-pg starts a throwaway server):
#                  scripts/with-pg bench/images_cost.sh --pg
#
# Times are the wall time of itpost post (its set-up of the company not included); "cpu" is user +
# system time.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh

with=build-bench
without=build-bench-noimages
work=/tmp/itpost-images-bench
entries=100000
repeat=5
pg=0
keep=0
while [ $# -gt 0 ]; do
    case "$1" in
        --build) with=$2; shift 2 ;;
        --without) without=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        --entries) entries=$2; shift 2 ;;
        --repeat) repeat=$2; shift 2 ;;
        --pg) pg=1; shift ;;
        --keep) keep=1; shift ;;
        -h|--help) bench_help "$0"; exit 0 ;;
        *) echo "images_cost.sh: unknown option $1" >&2; exit 2 ;;
    esac
done

configure() {
    local dir=$1; shift
    if [ ! -x "$dir/itpost" ] || [ ! -x "$dir/bench/gen_import" ]; then
        cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DITPOST_TESTS=OFF "$@" >/dev/null
        cmake --build "$dir" -j 2 --target itpost gen_import >/dev/null
    fi
}
configure "$with"
configure "$without" -DITPOST_BENCH_WITHOUT_IMAGES=ON
gen=$(realpath "$with/bench/gen_import")
declare -A itpost=([with]=$(realpath "$with/itpost") [without]=$(realpath "$without/itpost"))
bench_needs images_cost.sh "$pg"

bench_work

# setup BUILD DIR GEN [pg]: a fresh company from a generated one; on PostgreSQL in a fresh schema
# (its name in $schema).
setup() {
    rm -rf "$2"
    if [ "${4:-}" = pg ]; then
        schema="itpost_images_$(basename "$2" | tr 'A-Z-' 'a-z_')"
        psql -X -q "$ITPOST_PG_CONNINFO" -c "SET client_min_messages = warning" \
            -c "DROP SCHEMA IF EXISTS $schema CASCADE" -c "CREATE SCHEMA $schema" >/dev/null
        [[ " ${schemas[*]} " == *" $schema "* ]] || schemas+=("$schema")
        "${itpost[$1]}" setup --data "$2" \
            --store "$ITPOST_PG_CONNINFO options=-csearch_path=$schema" "$3/company.json" >/dev/null
    else
        "${itpost[$1]}" setup --data "$2" "$3/company.json" >/dev/null
    fi
}

# post BUILD GEN DIR: sets secs and cpu for itpost post of GEN's import into DIR.
post() {
    local t0 t1 rc=0
    t0=$(date +%s.%N)
    /usr/bin/time -f "%U %S" -o "$3.time" "${itpost[$1]}" post --data "$3" --import "$2/items.del" \
        --layout DEL --fields "$2/items.fld" --exceptions EXC --date 2026-03-16 \
        >"$3.out" 2>"$3.err" </dev/null || rc=$?
    t1=$(date +%s.%N)
    if [ "$rc" -gt 1 ]; then
        echo "images_cost.sh: ${itpost[$1]} post failed ($rc):" >&2
        cat "$3.err" >&2
        exit 2
    fi
    secs=$(echo "$t1 - $t0" | bc -l)
    read -r user sys < <(tail -1 "$3.time")
    cpu=$(echo "$user + $sys" | bc -l)
}

median() {
    printf "%s\n" "$@" | sort -g | awk '{ v[NR] = $1 } END {
        if (NR % 2) printf "%.3f", v[(NR + 1) / 2]; else printf "%.3f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
rate() { echo "$1 / $2" | bc -l | xargs printf "%.0f"; }
cost() { echo "($1 / $2 - 1) * 100" | bc -l | xargs printf "%+.1f %%"; }

"$gen" --out "$work/interleaved" --entries "$entries" --seed 1 --layouts DEL --ids interleaved >/dev/null
"$gen" --out "$work/ordered" --entries "$entries" --seed 1 --layouts DEL --ids ordered >/dev/null
"$gen" --out "$work/valid" --entries "$entries" --seed 2 --existing 0 --rejected 0 --layouts DEL >/dev/null
"$gen" --out "$work/updates" --entries "$entries" --seed 3 --existing 100 --rejected 0 --layouts DEL >/dev/null

# compare [pg]: the table of both builds on every import.
compare() {
    local store=${1:-} i g b
    declare -A w c
    for ((i = 0; i < repeat; i++)); do
        for g in interleaved ordered valid; do
            for b in with without; do
                setup "$b" "$work/data" "$work/$g" "$store"
                post "$b" "$work/$g" "$work/data"
                w[$g-$b]+=" $secs" c[$g-$b]+=" $cpu"
            done
        done
    done
    printf "%-12s %12s %12s %8s %9s %9s %8s\n" import "with e/s" "without e/s" cost \
        "with cpu" "w/o cpu" "cpu cost"
    for g in interleaved ordered valid; do
        local ws wo cs co
        # shellcheck disable=SC2086
        ws=$(median ${w[$g-with]}) wo=$(median ${w[$g-without]})
        # shellcheck disable=SC2086
        cs=$(median ${c[$g-with]}) co=$(median ${c[$g-without]})
        printf "%-12s %12s %12s %8s %9s %9s %8s\n" "$g" "$(rate "$entries" "$ws")" \
            "$(rate "$entries" "$wo")" "$(cost "$ws" "$wo")" "$cs" "$co" "$(cost "$cs" "$co")"
    done
}

echo "with:     ${itpost[with]}"
echo "without:  ${itpost[without]}"
echo "work dir: $work (medians of $repeat interleaved rounds; load before: $(cut -d' ' -f1-3 /proc/loadavg))"
echo
echo "== SQLite, $entries DEL entries (interleaved, ordered: 10% updates, 10% rejected; valid: all created)"
compare
if [ "$pg" = 1 ]; then
    echo
    echo "== PostgreSQL"
    compare pg
fi
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

echo
echo "== the room the before-images of $entries updates take"
setup with "$work/data" "$work/updates"
post with "$work/updates" "$work/data"
sqlite3 "$work/data/records.db" "SELECT 'SQLite: ' || count(*) || ' records, ' ||
    printf('%.1f', (SELECT sum(pgsize) FROM dbstat WHERE name LIKE '%RUNIMAGEGROUPS%') / 1e6) ||
    ' MB of the database' FROM RUNIMAGEGROUPS"
if [ "$pg" = 1 ]; then
    setup with "$work/data" "$work/updates" pg
    post with "$work/updates" "$work/data"
    psql -X -q -t -A "$ITPOST_PG_CONNINFO options=-csearch_path=$schema" -c "SELECT 'PostgreSQL: ' ||
        count(*) || ' records, ' || round(pg_total_relation_size('\"RUNIMAGEGROUPS\"') / 1e6, 1) ||
        ' MB with its index and TOAST' FROM \"RUNIMAGEGROUPS\""
fi
