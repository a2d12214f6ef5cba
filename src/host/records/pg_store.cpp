// The record store on PostgreSQL, through libpq.
//
// Layout in the database (the first schema of the connection's search_path):
//   keyed file:         "NAME" (id BIGINT identity, k1 BYTEA NOT NULL UNIQUE, k2 BYTEA, ...,
//                       rec BYTEA), an index "NAME_kN" on (kN, id) for every key path N > 1.
//                       kN holds key path N encoded by EncodeKey; BYTEA compares byte by byte
//                       (no collation takes part), so BYTEA order is key order. id grows with
//                       every add, so records with equal keys on a path follow one another in
//                       the order they were added, as the SQLite store's rowid does.
//   record-number file: "NAME" (num INTEGER PRIMARY KEY, rec BYTEA NOT NULL).
// The directory of a file's path is not used: the connection string names the company's
// database. Table names only ever come from declared schemas and are quoted; every value is a
// bound parameter, sent and received in binary.
//
// Speed: each statement is prepared once per session (PQprepare) on its first use and run by
// name after that. Round trips are what an entry costs, so the store saves them where the
// answers cannot change (libpq pipeline mode):
//   - begin() sends nothing; the BEGIN goes out with the transaction's first statement.
//   - A write whose answer is known is sent without waiting: an add of a key path 1 key that
//     this transaction knows to be absent, a rewrite of a record it has seen, any write of a
//     numbered record. Such a write fails on the server should what was known not hold
//     (another station added the key meanwhile, the record is gone): a plain INSERT meets the
//     unique index, a rewrite that changes no row divides by its count of zero. The next
//     statement that must be answered (a read, or the COMMIT) goes in the same round trip; a
//     failure before it makes the server skip it, and the transaction is lost (below).
//   - A key is known to be absent when an exact read of this transaction found nothing, or when
//     it lies in a known gap of key path 1. An exact read on key path 1 answers with the record
//     at or after its key and the one after that, so it learns the gap from its key to the next
//     key there is. An add of unknown outcome on a key path 1 of several segments lists, in its
//     round trip, the first keys from its first segment on, and learns the gap they leave (the
//     quantity records of a new item). An import in key order so makes one read for many new
//     items.
//   - A forward read fetches several records; the next records of a walk inside the
//     transaction are served from them, as is a repeated exact read of the same key, until the
//     store writes to the file.
//   - Reads go ahead of the caller's asking, with the statement a transaction starts with:
//     the reads two of the transactions before it made with the same key (the I/C status
//     record, the start of the location walk; of the last eight that read anything, as an
//     entry's point and its before-images are transactions too) go with its BEGIN, and so does
//     the whole of a small file (at most kSmallFile records: departments, buyers) that two
//     read, which then answers every exact read of the file whatever the key, and is waited
//     for rather than sent beside; the reads two made with the key
//     of their first exact read (the auxiliary record, the listing of the quantity records'
//     range) go with the transaction's first exact read, with its key. Their answers serve the
//     transaction's reads until the store writes to their file; an answer to a read sent
//     before a write of the store to the file is not kept.
// Under the server's read-committed isolation every statement sees what is committed when it
// starts, so a read served from an earlier answer of the same transaction is the read as it
// would have been a moment earlier. So a new Tangible item with three locations costs two round
// trips: its first read, with every read the entry makes; its writes, with the COMMIT.
//
// Groups (pg_transaction.cpp): the steps of a group are savepoints of one transaction, so what a
// step learnt stays known to the steps after it (a rolled-back step forgets the records it
// read), and which keys there are also to the next groups, for as long as one group of the
// default size would know them; a step's release is not waited for: it goes out with the next
// statement that must be answered; so does the group's own COMMIT with the next group's BEGIN,
// answered before the next group's point is written (RecordStore::confirmGroup). A numbered record
// written in a group is sent at its first write, which locks its row, and its last write is held
// and sent before the group's commit when it differs (pg_numbered.cpp). An entry whose reads are
// all known so costs no round trip of its own, and a group of one entry one round trip, its point's
// confirmation. In a group, the adds known absent are held and sent with the next statement that
// goes to the server, a file's rows several to a statement; a step that sends nothing else (most
// new items of a group) needs no savepoint, its adds being the group's once it commits. Should a
// statement of a step already committed fail,
// the group's transaction is lost, back to the group's last commit, as on SQLite after a full disk
// (RecordStore::commitGroup).
//
// Failures: an add of unknown outcome that meets an existing key path 1 key is an INSERT ... ON
// CONFLICT DO NOTHING that inserted nothing (106), and a rewrite of unknown outcome of a missing
// record an UPDATE of no row (101), so neither is an error to the server. Any statement that does
// fail inside a transaction ends it on the server: the transaction is then lost, as with the SQLite
// store after SQLite rolled back by itself: every later statement and the commit fail with the
// failure's status until the caller ends the transaction, so nothing of it is stored.
//
// The back end's class is declared in pg_backend.h, which names the file that holds each part.
#include "host/records/pg_backend.h"

namespace itpost {

std::unique_ptr<StoreBackend> MakePgBackend(const std::string& connection) {
    return std::make_unique<pg::PgBackend>(connection);
}

}  // namespace itpost
