// The statements of the PostgreSQL store's record-number files: a numbered read, served from the
// transaction's earlier reads where it can, and a numbered write, sent without waiting inside a
// transaction.
#include <cstring>

#include "host/records/pg_backend.h"

namespace itpost::pg {

Status PgBackend::ReadNumber(Table& t, void* record, std::int32_t number) {
    if (group_) {
        const auto held = held_.find({&t, number});
        if (held != held_.end()) {
            std::memcpy(record, held->second.data(), t.schema.recordLength);
            return st::kOk;
        }
    }
    NoteRead({&t, kNumberRead, 0, {}, number});
    if (transaction_ && !Lost()) {
        auto it = t.numbers.find(number);
        if (it != t.numbers.end()) {
            if (!it->second) return st::kNoRecordNumber;
            std::memcpy(record, it->second->data(), t.schema.recordLength);
            return st::kOk;
        }
    }
    const std::string name = StatementName(t, "readnum");
    if (Status s = Prepare(t.readNumber, name, "SELECT rec FROM " + t.quoted + " WHERE num = $1",
                           {kInt4Oid}))
        return s;
    Status status = st::kOk;
    Result r = ExecNumber(name, number, status);
    if (!r) return status;
    if (PQntuples(r.get()) == 0) {
        if (transaction_) t.numbers[number].reset();
        return st::kNoRecordNumber;
    }
    CopyRecord(r.get(), 0, 0, record, t.schema.recordLength);
    if (transaction_) {
        const auto* rec = static_cast<const std::uint8_t*>(record);
        t.numbers[number] = std::vector<std::uint8_t>(rec, rec + t.schema.recordLength);
    }
    return st::kOk;
}

// A write of a numbered record always stores it: inside a transaction it is sent without
// waiting; in a group the first write of a record is sent so too, which locks its row until the
// group commits (no other writer slips in between), and the later ones are held until the group
// commits, when the last of them is sent unless it is the one sent first. A step that is rolled
// back takes its writes back, the one sent first with its savepoint.
Status PgBackend::WriteNumber(Table& t, const void* record, std::int32_t number) {
    if (!group_) return SendNumber(t, record, number);
    if (Status s = RefuseWhenLost()) return s;
    const HeldKey key{&t, number};
    const auto* bytes = static_cast<const std::uint8_t*>(record);
    if (transaction_ && !heldBefore_.count(key)) {
        const auto was = held_.find(key);
        heldBefore_[key] = was == held_.end()
                               ? std::nullopt
                               : std::optional<std::vector<std::uint8_t>>(was->second);
    }
    if (!heldSent_.count(key)) {
        if (Status s = SendNumber(t, record, number)) return s;
        heldSent_[key].assign(bytes, bytes + t.schema.recordLength);
        if (transaction_) stepLocked_.insert(key);
    }
    held_[key].assign(bytes, bytes + t.schema.recordLength);
    return st::kOk;
}

Status PgBackend::WriteHeld() {
    Status first = st::kOk;
    for (const auto& [key, record] : held_) {
        Table& t = *const_cast<Table*>(key.first);
        const auto sent = heldSent_.find(key);
        const Status s = sent != heldSent_.end() && sent->second == record
                             ? st::kOk
                             : SendNumber(t, record.data(), key.second);
        if (s && !first) first = s;
    }
    held_.clear();
    heldBefore_.clear();
    heldSent_.clear();
    stepLocked_.clear();
    return first;
}

void PgBackend::UndoHeldStep() {
    for (auto& [key, before] : heldBefore_) {
        if (before)
            held_[key] = std::move(*before);
        else
            held_.erase(key);
    }
    heldBefore_.clear();
    // The step's savepoint is rolled back, and with it the writes that locked rows.
    for (const HeldKey& key : stepLocked_) heldSent_.erase(key);
    stepLocked_.clear();
}

// A statement of one record number, run and answered.
Result PgBackend::ExecNumber(const std::string& name, std::int32_t number, Status& status) {
    char num[4];
    PutBig32(number, num);
    Params p;
    p.add(num, 4);
    return Exec(name, p, status);
}

Status PgBackend::SendNumber(Table& t, const void* record, std::int32_t number) {
    const std::string name = StatementName(t, "writenum");
    if (Status s = Prepare(t.writeNumber, name,
                           "INSERT INTO " + t.quoted +
                               " (num, rec) VALUES ($1, $2) "
                               "ON CONFLICT (num) DO UPDATE SET rec = excluded.rec",
                           {kInt4Oid, kByteaOid}))
        return s;
    char num[4];
    PutBig32(number, num);
    Params p;
    p.add(num, 4);
    p.add(record, t.schema.recordLength);
    Status status = st::kOk;
    if (transaction_ || group_) {
        status = Send(name, p, Pending::kWrite, t);
    } else {
        Result r = Exec(name, p, status);
    }
    // After the statement went out: an answer to a read sent before it is not kept.
    ++t.writes;
    t.forgetReads();
    return status;
}

}  // namespace itpost::pg
