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

// Whether the transaction knows the answer to a read already (in a group, from a step before).
bool PgBackend::KnownRead(const RepeatRead& rr) const {
    const Table& t = *rr.table;
    switch (rr.op) {
        case kNumberRead:
            return t.numbers.count(rr.number) > 0 || (group_ && held_.count({&t, rr.number}) > 0);
        case kWholeRead:
            return t.all.has_value();
        case kRangeRead: {
            std::vector<std::uint8_t> above;
            const bool bounded = Above(rr.key, above);
            return t.gapCovers(rr.key, bounded ? &above : nullptr);
        }
        case kExact:
            return rr.path == 0 && (t.exact.count(rr.key) > 0 || t.all || t.knownAbsent(rr.key));
        case kAtOrAfter:
        case kFirst:
            return t.aheadOp[rr.path] == rr.op &&
                   (rr.op == kFirst || t.aheadFrom[rr.path] == rr.key);
        default:
            return false;
    }
}

// Sends a read ahead of the caller's asking, for the transaction to serve from its answer;
// not when it knows the answer already.
void PgBackend::SendRead(const RepeatRead& rr) {
    if (KnownRead(rr)) return;
    Table& t = *rr.table;
    if (rr.op == kExact && rr.path == 0 && WholePending(t)) return;
    std::string name;
    Params p;
    char bytes[4];
    if (rr.op == kNumberRead) {
        if (!t.readNumber) return;
        name = StatementName(t, "readnum");
        PutBig32(rr.number, bytes);
        p.add(bytes, 4);
    } else if (rr.op == kWholeRead) {
        if (!t.whole || t.size == Table::kLarge) return;
        name = StatementName(t, "whole");
    } else if (rr.op == kRangeRead) {
        if (!t.range || rr.key.size() != t.leadWidth) return;
        name = StatementName(t, "range");
        p.add(rr.key.data(), rr.key.size());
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

// Whether a read of the whole of t is under way, whose answer will serve every exact read of it.
bool PgBackend::WholePending(const Table& t) const {
    return std::any_of(pending_.begin(), pending_.end(), [&t](const Pending& p) {
        return p.kind == Pending::kRead && p.read.table == &t && p.read.op == kWholeRead &&
               p.writes == t.writes;
    });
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
    if (!transaction_ || Lost()) return false;
    if (op == kExact && f.path == 0) {
        auto it = t.exact.find(*key);
        if (it != t.exact.end()) {
            found = it->second.has_value();
            if (found) Take(f, *it->second, record);
            return true;
        }
        if (!t.all) {
            if (!t.knownAbsent(*key)) return false;
            found = false;
            return true;
        }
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
        // The read answers with the record at or after the key, and the one after that: what
        // lies between the key and the next key there is, is a gap.
        const bool found = !rows.empty() && rows[0].key == *key;
        if (found) {
            t.exact[*key] = rows[0];
        } else {
            t.absent.insert(*key);
            t.exact[*key].reset();
        }
        const std::size_t next = found ? 1 : 0;
        if (rows.size() > next)
            t.learnGap(*key, rows[next].key);
        else
            t.learnGap(*key, std::nullopt);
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

// The first keys at or after lead, listed: the gap from lead to the last of them (to the end
// of the file when they are fewer than asked for) holds no others.
void PgBackend::LearnRange(Table& t, const std::vector<std::uint8_t>& lead, const PGresult* keys) {
    const int rows = PQntuples(keys);
    std::vector<std::uint8_t> last;
    for (int i = 0; i < rows; ++i) {
        const auto* k = reinterpret_cast<const std::uint8_t*>(PQgetvalue(keys, i, 0));
        last.assign(k, k + PQgetlength(keys, i, 0));
        t.present.insert(last);
    }
    if (rows <= kReadAhead)
        t.learnGap(lead, std::nullopt);
    else
        t.learnGap(lead, std::move(last));
}

// A gap learnt joins those it overlaps or touches.
void PgBackend::Table::learnGap(std::vector<std::uint8_t> from,
                                std::optional<std::vector<std::uint8_t>> to) {
    const KeyOrder less;
    if (to && !less(from, *to)) return;  // empty
    auto it = gaps.upper_bound(from);
    if (it != gaps.begin()) {
        auto before = std::prev(it);
        if (!before->second || !less(*before->second, from)) {  // reaches from
            from = before->first;
            if (!before->second)
                to.reset();
            else if (to && less(*to, *before->second))
                to = before->second;
            it = gaps.erase(before);
        }
    }
    while (it != gaps.end() && (!to || !less(*to, it->first))) {  // begins by to
        if (to && (!it->second || less(*to, *it->second))) to = it->second;
        it = gaps.erase(it);
    }
    gaps.emplace(std::move(from), std::move(to));
}

// The last gap that begins at or before k, if it reaches past k.
const std::optional<std::vector<std::uint8_t>>* PgBackend::Table::gapAt(
    const std::vector<std::uint8_t>& k) const {
    auto it = gaps.upper_bound(k);
    if (it == gaps.begin()) return nullptr;
    --it;
    if (it->second && !KeyOrder()(k, *it->second)) return nullptr;
    return &it->second;
}

bool PgBackend::Table::gapCovers(const std::vector<std::uint8_t>& from,
                                 const std::vector<std::uint8_t>* to) const {
    const auto* end = gapAt(from);
    if (!end) return false;
    if (!*end) return true;
    return to && !KeyOrder()(**end, *to);
}

}  // namespace itpost::pg
