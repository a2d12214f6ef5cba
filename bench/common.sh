# Sourced by the benchmark scripts: the programs a run needs, and the work directory and the
# PostgreSQL schemas a run makes, removed at the script's end.

# bench_help SCRIPT: prints the comment that opens SCRIPT, a script of bench/ (what it measures
# and its usage); the scripts run from the top of the tree.
bench_help() {
    awk 'NR == 1 { next } /^#/ { sub(/^# ?/, ""); print; next } { exit }' "bench/$(basename "$1")"
}

# bench_needs SCRIPT PG: stops the script with a message unless /usr/bin/time is there and, when
# PG is 1, a server to post to (ITPOST_PG_CONNINFO) and psql.
bench_needs() {
    local script=$1 pg=$2
    [ -x /usr/bin/time ] ||
        { echo "$script: /usr/bin/time is needed (Debian package time)" >&2; exit 2; }
    if [ "$pg" = 1 ]; then
        [ -n "${ITPOST_PG_CONNINFO:-}" ] ||
            { echo "$script: --pg needs ITPOST_PG_CONNINFO (run under scripts/with-pg)" >&2; exit 2; }
        command -v psql >/dev/null || { echo "$script: --pg needs psql" >&2; exit 2; }
    fi
}

# bench_work: makes the directory $work (an absolute path from then on) and, at the script's
# end, drops every schema named in the array schemas and removes $work unless $keep is 1.
bench_work() {
    mkdir -p "$work"
    work=$(realpath "$work")
    schemas=()
    trap bench_cleanup EXIT
}
bench_cleanup() {
    local s
    for s in "${schemas[@]}"; do
        psql -X -q "$ITPOST_PG_CONNINFO" -c "DROP SCHEMA IF EXISTS $s CASCADE" >/dev/null 2>&1 || true
    done
    [ "$keep" = 1 ] || rm -rf "$work"
}
