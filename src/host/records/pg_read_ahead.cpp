// The PostgreSQL store's read-ahead: the reads a transaction repeats from the one before it,
// noted and sent ahead of the caller's asking; what the answers of those and of positioned reads
// teach the transaction of a file (the records of a forward read, exact reads, the whole of a
// small file, the keys of a range of key path 1), and the reads answered from that.
#include <algorithm>
#include <cstring>

#include "host/records/pg_backend.h"

namespace itpost::pg {

// Notes a repeatable read of the running transaction.
void PgBackend::NoteRead(RepeatRead r) {
    if (!transaction_ || lost_) return;
    // Exact reads of a file in two transactions running: it is read whole ahead, if small.
    if (r.op == kExact && r.path == 0 && r.table->size != Table::kLarge)
        NoteRead({r.table, kWholeRead, 0, {}, 0});
    if (firstTable_ && r.key == firstKey_ && !(r.table == firstTable_ && r.op == kExact) &&
        likeFirst_.size() < kMaxRepeatReads &&
        std::none_of(likeFirst_.begin(), likeFirst_.end(),
                     [&r](const RepeatRead& o) { return o.sameKind(r); })) {
        RepeatRead kind = r;
        kind.key.clear();
        likeFirst_.push_back(std::move(kind));
    }
    if (reads_.size() < kMaxRepeatReads &&
        std::find(reads_.begin(), reads_.end(), r) == reads_.end())
        reads_.push_back(std::move(r));
}

// Sends a read ahead of the caller's asking, for the transaction to serve from its answer.
void PgBackend::SendRead(const RepeatRead& rr) {
    Table& t = *rr.table;
    std::string name;
    Params p;
    char bytes[4];
    std::vector<std::uint8_t> above;
    if (rr.op == kNumberRead) {
        if (!t.readNumber) return;
        name = StatementName(t, "readnum");
        PutBig32(rr.number, bytes);
        p.add(bytes, 4);
    } else if (rr.op == kWholeRead) {
        if (!t.whole || t.size == Table::kLarge) return;
        name = StatementName(t, "whole");
    } else if (rr.op == kRangeRead) {
        if (!t.range || rr.key.size() != t.leadWidth || !Above(rr.key, above)) return;
        name = StatementName(t, "range");
        p.add(rr.key.data(), rr.key.size());
        p.add(above.data(), above.size());
    } else {
        if (!t.pathPrepared[rr.path][static_cast<std::size_t>(rr.op)]) return;
        name = PathStatementName(t, rr.path, rr.op);
        if (rr.op != kFirst) p.add(rr.key.data(), rr.key.size());
    }
    if (!PQsendQueryPrepared(conn_.get(), name.c_str(), p.count(), p.values.data(),
                             p.lengths.data(), p.formats.data(), 1)) {
        Failed(nullptr);
        return;
    }
    Pending pending{Pending::kRead, t.schema.name};
    pending.read = rr;
    pending.writes = t.writes;
    pending_.push_back(std::move(pending));
}

// Keeps what the answer to a read sent ahead tells, unless the store wrote to its file since.
void PgBackend::LearnRead(const Pending& p, const PGresult* r) {
    const RepeatRead& rr = p.read;
    Table& t = *rr.table;
    if (t.writes != p.writes) return;
    if (rr.op == kNumberRead) {
        if (PQntuples(r) == 0) {
            t.numbers[rr.number].reset();
        } else {
            std::vector<std::uint8_t> rec(t.schema.recordLength);
            CopyRecord(r, 0, 0, rec.data(), rec.size());
            t.numbers[rr.number] = std::move(rec);
        }
    } else if (rr.op == kRangeRead) {
        LearnRange(t, rr.key, r);
    } else if (rr.op == kWholeRead) {
        std::vector<Row> rows = Rows(r);
        t.size = rows.size() > static_cast<std::size_t>(kSmallFile) ? Table::kLarge : Table::kSmall;
        if (t.size == Table::kLarge) return;
        for (const Row& row : rows) t.present.insert(row.key);
        t.all = std::move(rows);
    } else {
        Learn(t, rr.path, rr.op, rr.op == kFirst ? nullptr : &rr.key, Rows(r));
    }
}

// A read this transaction can answer from what it has read of the file already.
bool PgBackend::Known(OpenFile& f, int op, const std::vector<std::uint8_t>* key, void* record,
                      bool& found) {
    Table& t = *f.table;
    if (!transaction_ || lost_) return false;
    if (op == kExact && f.path == 0) {
        auto it = t.exact.find(*key);
        if (it != t.exact.end()) {
            found = it->second.has_value();
            if (found) Take(f, *it->second, record);
            return true;
        }
        if (!t.all) return false;
        auto row = std::lower_bound(
            t.all->begin(), t.all->end(), *key,
            [](const Row& x, const std::vector<std::uint8_t>& k) { return x.key < k; });
        found = row != t.all->end() && row->key == *key;
        if (found) Take(f, *row, record);
        return true;
    }
    const std::vector<Row>& run = t.ahead[f.path];
    // The start of a walk read before, from the same key.
    if ((op == kAtOrAfter || op == kFirst) && t.aheadOp[f.path] == op &&
        (op == kFirst || t.aheadFrom[f.path] == *key)) {
        if (!run.empty()) {
            found = true;
            Take(f, run[0], record);
            return true;
        }
        if (!t.aheadToEnd[f.path]) return false;
        found = false;
        return true;
    }
    if (op != kNextKey && op != kNextRow) return false;
    for (std::size_t i = 0; i < run.size(); ++i) {
        if (run[i].key != f.key || (f.path > 0 && run[i].id != f.id)) continue;
        if (i + 1 < run.size()) {
            found = true;
            Take(f, run[i + 1], record);
            return true;
        }
        if (!t.aheadToEnd[f.path]) return false;
        found = false;
        return true;
    }
    return false;
}

// The rows of a positioned read's answer.
std::vector<PgBackend::Row> PgBackend::Rows(const PGresult* r) {
    std::vector<Row> rows(static_cast<std::size_t>(PQntuples(r)));
    for (int i = 0; i < PQntuples(r); ++i) {
        Row& row = rows[static_cast<std::size_t>(i)];
        row.id = GetBig(PQgetvalue(r, i, 0), 8);
        const auto* k = reinterpret_cast<const std::uint8_t*>(PQgetvalue(r, i, 1));
        row.key.assign(k, k + PQgetlength(r, i, 1));
        const auto* rec = reinterpret_cast<const std::uint8_t*>(PQgetvalue(r, i, 2));
        row.rec.assign(rec, rec + PQgetlength(r, i, 2));
    }
    return rows;
}

// What the running transaction learns of a file from the answer to a positioned read.
void PgBackend::Learn(Table& t, std::size_t path, int op, const std::vector<std::uint8_t>* key,
                      std::vector<Row> rows) {
    for (const Row& row : rows) {
        if (row.rec.size() < t.schema.recordLength) continue;
        readKey_.clear();
        EncodeKey(t.schema.keyPaths[0], row.rec.data(), readKey_);
        t.present.insert(readKey_);
    }
    if (op == kExact && path == 0) {
        if (rows.empty()) {
            t.absent.insert(*key);
            t.exact[*key].reset();
        } else {
            t.exact[*key] = rows[0];
        }
    }
    if (Forward(op)) {
        t.aheadToEnd[path] = rows.size() < static_cast<std::size_t>(kReadAhead);
        t.aheadOp[path] = op;
        t.aheadFrom[path] = key ? *key : std::vector<std::uint8_t>();
        t.ahead[path] = std::move(rows);
    }
}

// The smallest key past every key that begins with lead; false when there is none (lead is
// all 0xff).
bool PgBackend::Above(const std::vector<std::uint8_t>& lead, std::vector<std::uint8_t>& above) {
    above = lead;
    while (!above.empty() && above.back() == 0xff) above.pop_back();
    if (above.empty()) return false;
    ++above.back();
    return true;
}

// The keys of the range of lead, listed: when there are no more than kReadAhead of them,
// they are all the transaction needs to know of the range.
void PgBackend::LearnRange(Table& t, const std::vector<std::uint8_t>& lead, const PGresult* keys) {
    const int rows = PQntuples(keys);
    for (int i = 0; i < rows; ++i) {
        const auto* k = reinterpret_cast<const std::uint8_t*>(PQgetvalue(keys, i, 0));
        t.present.insert(std::vector<std::uint8_t>(k, k + PQgetlength(keys, i, 0)));
    }
    if (rows <= kReadAhead) t.ranges.insert(lead);
}

}  // namespace itpost::pg
