// The statements of the PostgreSQL store's record-number files: a numbered read, served from the
// transaction's earlier reads where it can, and a numbered write, sent without waiting inside a
// transaction.
#include <cstring>

#include "host/records/pg_backend.h"

namespace itpost::pg {

Status PgBackend::ReadNumber(Table& t, void* record, std::int32_t number) {
    NoteRead({&t, kNumberRead, 0, {}, number});
    if (transaction_ && !lost_) {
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
    char num[4];
    PutBig32(number, num);
    Params p;
    p.add(num, 4);
    Status status = st::kOk;
    Result r = Exec(name, p, status);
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
// waiting.
Status PgBackend::WriteNumber(Table& t, const void* record, std::int32_t number) {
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
    if (transaction_) {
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
