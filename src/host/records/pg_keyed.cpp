// The statements of the PostgreSQL store's keyed files: the positioned reads of a key path
// (prepared per path and read mode), the add (sent without waiting when its key is known to be
// absent, else with the listing of its key range) and the rewrite (sent without waiting when its
// record was seen).
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "host/records/pg_backend.h"

namespace itpost::pg {

// The statement of a positioned read. Key path 1 is unique, so its order needs no id.
std::string PgBackend::PathStatementName(const Table& t, std::size_t path, int op) const {
    return StatementName(t, fmt::format("p{}_{}", path + 1, op));
}

Status PgBackend::PathStatement(Table& t, std::size_t path, int op, std::string& name) {
    name = PathStatementName(t, path, op);
    bool& prepared = t.pathPrepared[path][static_cast<std::size_t>(op)];
    if (prepared) return st::kOk;
    const std::string k = KeyColumn(path);
    const bool unique = path == 0;
    const std::string up = unique ? k : k + ", id";
    const std::string down = unique ? k + " DESC" : k + " DESC, id DESC";
    std::string where, order = up;
    std::vector<Oid> types = {kByteaOid};
    switch (op) {
        case kExact:
            // Key path 1 reads on to the next key: the answer tells the gap after the key.
            where = k + (unique ? " >= $1" : " = $1");
            break;
        case kNextKey:
            where = k + " > $1";
            break;
        case kNextRow:
            where = "(" + k + ", id) > ($1, $2)";
            types.push_back(kInt8Oid);
            break;
        case kPrevKey:
            where = k + " < $1";
            order = down;
            break;
        case kPrevRow:
            where = "(" + k + ", id) < ($1, $2)";
            types.push_back(kInt8Oid);
            order = down;
            break;
        case kAtOrAfter:
            where = k + " >= $1";
            break;
        case kFirst:
            types.clear();
            break;
        case kLast:
            types.clear();
            order = down;
            break;
    }
    std::string sql = "SELECT id, " + k + ", rec FROM " + t.quoted;
    if (!where.empty()) sql += " WHERE " + where;
    const int limit = Forward(op) ? kReadAhead : op == kExact && unique ? 2 : 1;
    sql += " ORDER BY " + order + " LIMIT " + std::to_string(limit);
    return Prepare(prepared, name, sql, types);
}

// Makes row the handle's last record and copies it out.
void PgBackend::Take(OpenFile& f, const Row& row, void* record) {
    CopyStoredRecord(row.rec.data(), row.rec.size(), record, f.table->schema.recordLength);
    f.key = row.key;
    f.id = row.id;
    f.positioned = true;
}

// Runs one positioned read; found is false at the end of the path.
Status PgBackend::Step(OpenFile& f, int op, const std::vector<std::uint8_t>* key, std::int64_t id,
                       void* record, bool& found) {
    Table& t = *f.table;
    const bool first = transaction_ && !lost_ && !firstTable_ && op == kExact && f.path == 0;
    if (first) {
        firstTable_ = &t;
        firstKey_ = *key;
    }
    if ((op == kExact && f.path == 0) || op == kAtOrAfter || op == kFirst)
        NoteRead({&t, op, f.path, key ? *key : std::vector<std::uint8_t>(), 0});
    if (Known(f, op, key, record, found)) return st::kOk;
    // The whole of a small file sent ahead answers the read once it is in.
    if (transaction_ && op == kExact && f.path == 0 && WholePending(t)) {
        Flush();
        if (Known(f, op, key, record, found)) return st::kOk;
    }
    std::string name;
    if (Status s = PathStatement(t, f.path, op, name)) return s;
    // The transaction's first exact read takes along the reads that the last two made with
    // the key of theirs.
    if (first && !followers_.empty() && conn_) {
        EnterPipeline();
        for (RepeatRead r : followers_) {
            r.key = *key;
            SendRead(r);
        }
    }
    Params p;
    char idBytes[8];
    if (key) p.add(key->data(), key->size());
    if (op == kNextRow || op == kPrevRow) {
        PutBig64(id, idBytes);
        p.add(idBytes, 8);
    }
    Status status = st::kOk;
    Result r = Exec(name, p, status);
    if (!r) return status;
    std::vector<Row> rows = Rows(r.get());
    found = !rows.empty() && (op != kExact || f.path > 0 || rows[0].key == *key);
    if (found) Take(f, rows[0], record);
    if (transaction_) Learn(t, f.path, op, key, std::move(rows));
    return st::kOk;
}

Status PgBackend::Read(OpenFile& f, void* record, int mode) {
    const KeyPath& path = f.table->schema.keyPaths[f.path];
    bool found = false;
    Status s = st::kOk;
    switch (mode) {
        case kReadExact:
        case kReadAtOrAfter: {
            std::vector<std::uint8_t> key;
            EncodeKey(path, static_cast<const std::uint8_t*>(record), key);
            s = Step(f, mode == kReadExact ? kExact : kAtOrAfter, &key, 0, record, found);
            break;
        }
        case kReadNext:
        case kReadPrevious: {
            const bool next = mode == kReadNext;
            // With no record read yet on this handle, the next record is the first and the
            // previous the last.
            if (!f.positioned) {
                s = Step(f, next ? kFirst : kLast, nullptr, 0, record, found);
                break;
            }
            const std::vector<std::uint8_t> key = f.key;  // Step replaces f.key
            const int op =
                f.path == 0 ? (next ? kNextKey : kPrevKey) : (next ? kNextRow : kPrevRow);
            s = Step(f, op, &key, f.id, record, found);
            break;
        }
        case kReadFirst:
        case kReadLast:
            s = Step(f, mode == kReadFirst ? kFirst : kLast, nullptr, 0, record, found);
            break;
        default:
            return Fail(st::kInvalidParameter, "bad read mode " + std::to_string(mode));
    }
    if (s) return s;
    return found ? st::kOk : st::kNotFound;
}

// Encodes every key path of record into keyScratch_, and binds them and the record.
void PgBackend::BindRecord(const Table& t, const void* record, Params& p) {
    keyScratch_.resize(t.schema.keyPaths.size());
    for (std::size_t i = 0; i < t.schema.keyPaths.size(); ++i) {
        keyScratch_[i].clear();
        EncodeKey(t.schema.keyPaths[i], static_cast<const std::uint8_t*>(record), keyScratch_[i]);
        p.add(keyScratch_[i].data(), keyScratch_[i].size());
    }
    p.add(record, t.schema.recordLength);
}

// An add is sent without waiting when this transaction knows its key absent: its answer is
// known, and a plain INSERT fails on the server should another station have added the key
// meanwhile. Otherwise it waits, so that a key that is there already is answered 106 at
// once and the transaction goes on; on a key path 1 of several segments the same round trip
// lists the keys of the range of its first segment.
Status PgBackend::Add(Table& t, const void* record) {
    const std::size_t n = t.schema.keyPaths.size();
    // The statement's text, made only to prepare it.
    auto sql = [&t, n] {
        std::string cols, vals;
        for (std::size_t i = 0; i < n; ++i) {
            cols += KeyColumn(i) + ", ";
            vals += fmt::format("${}, ", i + 1);
        }
        return fmt::format("INSERT INTO {} ({}rec) VALUES ({}${})", t.quoted, cols, vals, n + 1);
    };
    Params p;
    BindRecord(t, record, p);
    const std::vector<std::uint8_t> k1 = keyScratch_[0];
    Status status = st::kOk;
    if (transaction_ && t.knownAbsent(k1)) {
        if (t.leadWidth && !t.absent.count(k1))  // known from the listing of its range
            NoteRead({&t, kRangeRead, 0, {k1.begin(), k1.begin() + t.leadWidth}, 0});
        if (group_ && transaction_) {
            // Held, and sent with the next statement that goes to the server.
            if (Status s = RefuseWhenLost()) return s;
            HeldAdd held{&t, {}, false};
            for (std::size_t i = 0; i < n; ++i) held.values.push_back(keyScratch_[i]);
            const auto* rec = static_cast<const std::uint8_t*>(record);
            held.values.emplace_back(rec, rec + t.schema.recordLength);
            adds_.push_back(std::move(held));
        } else {
            const std::string known = StatementName(t, "addnew");
            if (!t.insertNew)
                if (Status s = Prepare(t.insertNew, known, sql(), ByteaTypes(n + 1))) return s;
            status = Send(known, p, Pending::kAdd, t);
        }
    } else {
        const std::string name = StatementName(t, "add");
        if (!t.insert)
            if (Status s = Prepare(t.insert, name, sql() + " ON CONFLICT (k1) DO NOTHING",
                                   ByteaTypes(n + 1)))
                return s;
        bool added = false;
        status = transaction_ && t.leadWidth ? AddAndLearnRange(t, name, p, k1, added)
                                             : AddWaiting(name, p, added);
        if (!status && !added) return Fail(st::kDuplicateKey, "the key is there already");
    }
    if (status) return status;
    ++t.writes;
    t.forgetReads();
    // Also outside a step: in a group, the steps after it must not take the key for absent.
    t.absent.erase(k1);
    t.present.insert(k1);
    return st::kOk;
}

Status PgBackend::AddWaiting(const std::string& name, const Params& p, bool& added) {
    Status status = st::kOk;
    Result r = Exec(name, p, status);
    added = r && Changed(r.get());
    return status;
}

// The add, and in the same round trip the listing of the keys that share k1's first
// segment.
Status PgBackend::AddAndLearnRange(Table& t, const std::string& name, const Params& p,
                                   const std::vector<std::uint8_t>& k1, bool& added) {
    std::vector<std::uint8_t> lead(k1.begin(), k1.begin() + t.leadWidth);
    const std::string range = StatementName(t, "range");
    if (Status s = Prepare(t.range, range,
                           "SELECT k1 FROM " + t.quoted + " WHERE k1 >= $1 ORDER BY k1 LIMIT " +
                               std::to_string(kReadAhead + 1),
                           ByteaTypes(1)))
        return s;
    if (Status s = RefuseWhenLost()) return s;
    EnterPipeline();
    PGconn* c = conn_.get();
    Params q;
    q.add(lead.data(), lead.size());
    if (!PQsendQueryPrepared(c, name.c_str(), p.count(), p.values.data(), p.lengths.data(),
                             p.formats.data(), 1) ||
        !PQsendQueryPrepared(c, range.c_str(), q.count(), q.values.data(), q.lengths.data(),
                             q.formats.data(), 1))
        Failed(nullptr);
    Result insert, keys;
    Flush(&insert, &keys);
    if (Lost()) return Lost();
    if (PQresultStatus(insert.get()) != PGRES_COMMAND_OK) return Failed(insert.get());
    if (PQresultStatus(keys.get()) != PGRES_TUPLES_OK) return Failed(keys.get());
    added = Changed(insert.get());
    LearnRange(t, lead, keys.get());
    NoteRead({&t, kRangeRead, 0, std::move(lead), 0});
    return st::kOk;
}

// A rewrite is sent without waiting when this transaction has seen its record; should the
// record be gone, the statement divides by its count of rows changed, zero, and fails.
Status PgBackend::Rewrite(Table& t, const void* record) {
    const std::size_t n = t.schema.keyPaths.size();
    std::string sets;
    for (std::size_t i = 1; i < n; ++i)
        sets += KeyColumn(i) + " = $" + std::to_string(i + 1) + ", ";
    const std::string update = "UPDATE " + t.quoted + " SET " + sets + "rec = $" +
                               std::to_string(n + 1) + " WHERE k1 = $1";
    Params p;
    BindRecord(t, record, p);
    Status status = st::kOk;
    if (transaction_ && t.present.count(keyScratch_[0])) {
        const std::string name = StatementName(t, "rewriteseen");
        if (Status s = Prepare(t.updateSeen, name,
                               "WITH u AS (" + update + " RETURNING 1) SELECT 1 / count(*) FROM u",
                               ByteaTypes(n + 1)))
            return s;
        status = Send(name, p, Pending::kRewrite, t);
    } else {
        const std::string name = StatementName(t, "rewrite");
        if (Status s = Prepare(t.update, name, update, ByteaTypes(n + 1))) return s;
        Result r = Exec(name, p, status);
        if (r && !Changed(r.get())) return st::kNotFound;
    }
    if (status) return status;
    ++t.writes;
    t.forgetReads();
    return st::kOk;
}

// A removal waits for its answer: it is rare (taking a run back), and what the transaction
// knows of the key is forgotten, present or absent, so that a step rolled back leaves nothing
// wrong behind.
Status PgBackend::Remove(Table& t, const void* record) {
    Params p;
    BindRecord(t, record, p);
    const std::vector<std::uint8_t> k1 = keyScratch_[0];
    const std::string name = StatementName(t, "remove");
    if (Status s =
            Prepare(t.remove, name, "DELETE FROM " + t.quoted + " WHERE k1 = $1", ByteaTypes(1)))
        return s;
    Params key;
    key.add(k1.data(), k1.size());
    Status status = st::kOk;
    Result r = Exec(name, key, status);
    if (status) return status;
    ++t.writes;
    t.forgetReads();
    t.present.erase(k1);
    t.absent.erase(k1);
    if (r && !Changed(r.get())) return st::kNotFound;
    return st::kOk;
}

}  // namespace itpost::pg
