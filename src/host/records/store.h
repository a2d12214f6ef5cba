// The record store: keyed files and record-number files kept in SQLite, one database
// (records.db) per data directory, or in one PostgreSQL database (store_settings.h chooses). A
// file is a table named by the file's name; a keyed file stores each record as a BLOB (BYTEA)
// with one key column per key path, encoded so that byte order is key order; a record-number
// file stores (number, BLOB). What a file holds is declared to the store (its FileSchema) before
// it is opened; the store knows nothing else about the records.
//
// On PostgreSQL the directory of a path names no database: every file lives in the database of
// the connection string (in the first schema of its search_path), whatever directory the path
// gives, so that stations with data directories of their own share one company.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/host.h"
#include "host/records/store_settings.h"

namespace itpost {

class StoreBackend;

class RecordStore {
  public:
    RecordStore();  // SQLite
    // The store of settings. On PostgreSQL the connection is made on first use; a failure to
    // connect is the status of that use (3 no server there, 5 the server refused the login, 2 no
    // such database) with lastError() saying why, never showing a password.
    explicit RecordStore(const StoreSettings& settings);
    ~RecordStore();  // rolls back a transaction still open, closes every database
    RecordStore(const RecordStore&) = delete;
    RecordStore& operator=(const RecordStore&) = delete;

    void declare(const FileSchema& schema);

    // A file's path is <directory>/<file name>; the directory's records.db holds it. A missing
    // directory is status 3 (path not found); a missing records.db, an undeclared file name or a
    // missing table is 2 (file not found); opening is never creating. A key path outside the
    // file's, or a file of the other kind, is 87. (PostgreSQL: the directory is not used.)
    void openKeyed(Status& status, std::string_view path, int keyPath, Handle& handle);
    void add(Status& status, Handle h, const void* record);  // duplicate key path 1 key: 106
    // Modes as ReadMode. Each handle remembers the last record it read (a read that finds
    // nothing leaves that as it was); next and previous go from there in key order, records with
    // equal keys in the order they were added; with nothing read yet they give the first and
    // the last record. None: 101.
    void read(Status& status, Handle h, void* record, int mode);
    void rewrite(Status& status, Handle h, const void* record);  // no record with its key: 101
    // Removes the record whose key path 1 key is record's (none: 101). The host's own tools use
    // it (taking a run back); the module has no such service.
    void remove(Status& status, Handle h, const void* record);

    void openNumbered(Status& status, Handle& handle, std::string_view path);
    void readNumber(Status& status, Handle h, void* record, std::int32_t number);  // none: 103
    void writeNumber(Status& status, Handle h, const void* record, std::int32_t number);
    void close(Status& status, Handle h);

    // One transaction over every database the store has open (and any opened while it runs).
    // SQLite: another process's write transaction makes begin (and a write outside a
    // transaction) wait a moment and then fail with 107. PostgreSQL: transactions run side by
    // side; a write that meets a record another transaction has written and not yet committed
    // waits a moment for it and then fails with 107, which ends the transaction. A begin inside a
    // transaction continues it; commit and abort with none open do nothing. When SQLite itself
    // rolls the transaction back after a failure (a full disk, an I/O error), every later write and
    // the commit fail with that failure's status, so that no part of the transaction is stored.
    Status begin();
    Status abort();
    Status commit();
    bool inTransaction() const;

    // A trial: from beginTrial to endTrial nothing written is kept. Every database the store has
    // open (and any opened meanwhile) holds one transaction for the whole trial, and endTrial
    // rolls it back. Inside it, begin, commit and abort work on a savepoint: what a committed
    // transaction wrote is seen by the transactions after it, what an aborted one wrote by none.
    // Writes outside a transaction belong to the trial as well. beginTrial inside a transaction
    // is 87 and changes nothing; inside a trial it does nothing. endTrial rolls back a
    // transaction still open first; a store destroyed during a trial rolls it back. The trial's
    // transaction is a writer's for as long as it runs: SQLite keeps other processes' writes
    // waiting (107 after a moment), PostgreSQL the writes of records the trial has written.
    Status beginTrial();
    Status endTrial();
    bool inTrial() const;

    // Commits in groups: from beginGroup to endGroup the transactions of begin, commit and abort
    // are steps (savepoints) of one transaction on every database, as in a trial, but
    // commitGroup commits what the steps so far kept, and endGroup commits the rest and ends
    // the groups. So each step stays atomic (an aborted step keeps nothing) while the store
    // commits once for many steps. Writes outside a step belong to the group. A store that is
    // destroyed with a group open rolls back what the group has not committed.
    //
    // When the group's transaction is lost (SQLite rolled it back after a full disk or an I/O
    // error, a step could not be undone on its own, or on PostgreSQL a write of a step already
    // committed, whose answer it did not wait for, failed), what its steps kept since the last
    // commitGroup is gone: every later begin and write fails with the loss's status, and so does
    // the next commitGroup or endGroup, which then clears it. beginGroup inside a transaction or
    // a trial is 87 and changes nothing, as it is on a back end without groups; inside a
    // group it does nothing. commitGroup and endGroup with a step still open are 87.
    Status beginGroup();
    Status commitGroup();
    Status endGroup();
    // Rolls back what the group holds uncommitted (a step still open too) and ends the groups.
    Status abandonGroup();
    bool inGroup() const;
    // On PostgreSQL commitGroup sends the COMMIT (and the next group's BEGIN) without waiting for
    // the server's answer, which comes with the next statement that waits: until then the
    // group's commit is pending. confirmGroup waits for the answers still under way; it fails
    // when they lose the group (a commit refused, the session lost), which then takes what the
    // groups since the last commit confirmed held, as commitGroup's failure does. SQLite's commit
    // is answered when commitGroup returns: never pending, confirmGroup 0.
    bool groupCommitPending() const;
    Status confirmGroup();

    // Creates records.db in directory (which must exist) with a table and key indexes for every
    // declared file; existing tables are kept. (PostgreSQL: the tables and indexes in the
    // database.)
    Status createFiles(const std::string& directory);
    // Inside a transaction: waits for the turn that making files takes (createFiles outside a
    // transaction takes it for its own) and keeps it to the transaction's end, so that what the
    // transaction reads after it and writes on it is one step against any other process doing
    // the same: what one of them committed before is there to be read. PostgreSQL: the
    // transaction's advisory lock of createFiles; outside a transaction 87. SQLite: nothing, for
    // a database has one writer at a time.
    Status takeCreationTurn();

    // Whether every declared file can be opened: status 0, or the first failure (a missing
    // database or table is 2, an unreachable server 3, a refused login 5) with lastError().
    Status checkFiles(const std::string& directory);

    // Visits every record of a file in key path 1 order (record-number files: by number, with
    // the number); used by tools such as dump. Returns the status of the walk.
    Status forEach(std::string_view path,
                   const std::function<void(const std::uint8_t* record, std::size_t length,
                                            std::int32_t number)>& visit);

    // "ok" when the stored files are sound, else what is wrong, one line per fault. SQLite:
    // PRAGMA integrity_check of the database of directory. PostgreSQL: every declared file has
    // its table with the columns of its kind and a unique key path 1, and every stored record
    // has the declared length and the key columns its bytes encode to.
    std::string integrityCheck(const std::string& directory);

    // The message of the database (or the store's own) of the last failure, for diagnostics.
    const std::string& lastError() const;

    // The address of this station as the store's server sees it ("local" over a Unix socket);
    // empty for SQLite, and when the server cannot be asked.
    std::string clientAddress();

  private:
    std::unique_ptr<StoreBackend> backend_;
};

// The versions of the database libraries this program runs with (not those it was built
// against), for --version: "SQLite 3.40.1" and "libpq 15.18".
std::string SqliteLibraryVersion();
std::string PgLibraryVersion();

}  // namespace itpost
