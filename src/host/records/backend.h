// The record store's back ends: what RecordStore (store.h) forwards every call to. One back end
// keeps the files in SQLite (sqlite_store.cpp), the other in a PostgreSQL database
// (pg_store.cpp); both store a keyed file as a table with one key column per key path, encoded
// by EncodeKey so that byte order is key order, and a record-number file as (number, record).
// The contract of every method is the one written in store.h.
#pragma once
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace itpost {

using RecordVisitor =
    std::function<void(const std::uint8_t* record, std::size_t length, std::int32_t number)>;

class StoreBackend {
  public:
    virtual ~StoreBackend() = default;

    virtual void declare(const FileSchema& schema) = 0;
    virtual void openKeyed(Status& status, std::string_view path, int keyPath, Handle& handle) = 0;
    virtual void add(Status& status, Handle h, const void* record) = 0;
    virtual void read(Status& status, Handle h, void* record, int mode) = 0;
    virtual void rewrite(Status& status, Handle h, const void* record) = 0;
    virtual void remove(Status& status, Handle h, const void* record) = 0;
    virtual void openNumbered(Status& status, Handle& handle, std::string_view path) = 0;
    virtual void readNumber(Status& status, Handle h, void* record, std::int32_t number) = 0;
    virtual void writeNumber(Status& status, Handle h, const void* record, std::int32_t number) = 0;
    virtual void close(Status& status, Handle h) = 0;

    virtual Status begin() = 0;
    virtual Status abort() = 0;
    virtual Status commit() = 0;
    virtual bool inTransaction() const = 0;
    virtual Status beginTrial() = 0;
    virtual Status endTrial() = 0;
    virtual bool inTrial() const = 0;
    // Commits in groups (store.h); a back end without them refuses (87) and nothing changes.
    virtual Status beginGroup() { return st::kInvalidParameter; }
    virtual Status commitGroup() { return st::kOk; }
    virtual Status endGroup() { return st::kOk; }
    virtual Status abandonGroup() { return st::kOk; }
    virtual bool inGroup() const { return false; }
    // A back end whose commitGroup does not wait for the commit's answer (store.h).
    virtual bool groupCommitPending() const { return false; }
    virtual Status confirmGroup() { return st::kOk; }

    virtual Status createFiles(const std::string& directory) = 0;
    virtual Status takeCreationTurn() { return st::kOk; }
    virtual Status checkFiles(const std::string& directory) = 0;
    virtual Status forEach(std::string_view path, const RecordVisitor& visit) = 0;
    virtual std::string integrityCheck(const std::string& directory) = 0;
    virtual const std::string& lastError() const = 0;
    // The address this session has as the server sees it; empty for a store without a server.
    virtual std::string clientAddress() { return {}; }
};

std::unique_ptr<StoreBackend> MakeSqliteBackend();
// connection: a libpq connection string (key=value pairs or a postgresql:// address).
std::unique_ptr<StoreBackend> MakePgBackend(const std::string& connection);

// ---- What both back ends share ----

// The open files of a back end by handle: a closed handle's slot is taken by the next open.
template <typename File>
class HandleTable {
  public:
    // False when every handle a Handle can number is in use.
    bool add(File file, Handle& handle) {
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (!slots_[i]) {
                slots_[i] = std::move(file);
                handle = static_cast<Handle>(i);
                return true;
            }
        }
        if (slots_.size() >= static_cast<std::size_t>(INT16_MAX)) return false;
        slots_.push_back(std::move(file));
        handle = static_cast<Handle>(slots_.size() - 1);
        return true;
    }
    // The file of an open handle, or null.
    File* find(Handle h) {
        if (h < 0 || static_cast<std::size_t>(h) >= slots_.size() || !slots_[h]) return nullptr;
        return &*slots_[h];
    }
    // The file of an open handle of a record-number file (numbered) or of a keyed file, or null.
    File* find(Handle h, bool numbered) {
        File* f = find(h);
        if (!f || f->table->schema.recordNumber != numbered) return nullptr;
        return f;
    }
    // False when h is not open.
    bool close(Handle h) {
        if (!find(h)) return false;
        slots_[h].reset();
        return true;
    }

  private:
    std::vector<std::optional<File>> slots_;
};

std::string UpperAscii(std::string_view s);

// "NAME" with any embedded quote doubled: an identifier, never a value.
std::string QuoteName(std::string_view name);

// The key column of a 0-based key path: k1, k2, ...
std::string KeyColumn(std::size_t path);

// A declaration the store can keep: a plain name, a length, key paths inside the record for a
// keyed file and none for a record-number file.
bool SchemaIsValid(const FileSchema& s);

// Splits <directory>/<name>; a path without a directory is in the current one.
void SplitStorePath(std::string_view path, std::string& directory, std::string& name);

// Why the declared file s cannot be opened as asked, by record number (numbered) or on its
// 1-based key path keyPath; empty when it can.
std::string OpenRefusal(const FileSchema& s, bool numbered, int keyPath);

// Copies a stored record of n bytes into a buffer of the declared length: a shorter stored
// record is padded with zero bytes, a longer one cut.
void CopyStoredRecord(const void* stored, std::size_t n, void* record, std::size_t length);

}  // namespace itpost
