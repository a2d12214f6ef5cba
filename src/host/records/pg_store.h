// What the PostgreSQL record store (pg_store.cpp) shares with the host-wide locks (lock.cpp): a
// session on the company's database, the statuses of its failures, and the key of a lock.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/status.h"

struct pg_conn;
struct pg_result;

namespace itpost {

struct PgConnectionClose {
    void operator()(pg_conn* c) const;
};
using PgConnection = std::unique_ptr<pg_conn, PgConnectionClose>;

// A session on the database of connection (a libpq connection string), with the server's
// notices kept off the terminal and a lock wait limited to kPgLockTimeoutMs. Null when it fails:
// status 3 when no server answers there, 5 when the server refuses the login (a wrong or missing
// password, an unknown user), 2 when the database does not exist; error says so and shows the
// connection string without its password fields.
PgConnection PgConnect(const std::string& connection, Status& status, std::string& error);

// Long enough to ride out another station's commit, short enough that a run never appears to
// hang on a record another station holds: then the write fails with 107.
inline constexpr int kPgLockTimeoutMs = 2000;

// The status of a failed statement, from its SQLSTATE (null: no result, or the connection is
// gone):
//   23505 unique violation                       106
//   55P03 lock not available, 40001, 40P01       107  another transaction holds what is needed
//   53100 disk full                              104
//   53200 out of memory                          8
//   28xxx, 42501 not allowed                     5
//   42P01 no such table, 3D000 no such database  2
//   22xxx data, 42xxx other (a table whose       13
//         columns are not the declared file's)
//   08xxx connection, anything else              31
Status PgStatusOf(const pg_result* result);

// The key of the host-wide lock (a, b, c) for pg_try_advisory_lock: a 64-bit FNV-1a hash of a
// fixed namespace text, the session's current schema (so that companies kept in schemas of one
// database have locks of their own) and the three words.
std::int64_t PgLockKey(std::string_view schema, int a, int b, int c);

}  // namespace itpost
