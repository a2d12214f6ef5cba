// The PostgreSQL store's pipeline (libpq pipeline mode): writes whose answer is known in advance
// are sent without waiting for it; the next statement that must be answered (a read, the COMMIT)
// takes them along, and their answers are checked then. A transaction's BEGIN is sent the same
// way, with the reads that go ahead of it. Also here: a statement prepared once per session, run
// and waited for, and the session made ready for a one-off statement.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "host/records/pg_backend.h"

namespace itpost::pg {

// In a group the pipeline may still carry the steps before (their releases not answered yet):
// the next step's savepoint follows them.
void PgBackend::EnterPipeline() {
    if (pipeline_ && !beginPending_ && adds_.empty()) return;
    PGconn* c = conn_.get();
    // A failure to prepare has lost the transaction (or the group); what is sent after it is
    // refused, and the pipeline is entered all the same, for Flush to read the answers.
    PrepareAdds();
    if (beginPending_) {
        for (const RepeatRead& r : repeats_) {
            Table& t = *r.table;
            // Prepared here, before anything of the transaction goes out.
            if (r.op == kWholeRead && !t.whole && !KnownRead(r) &&
                Prepare(t.whole, StatementName(t, "whole"),
                        "SELECT id, k1, rec FROM " + t.quoted + " ORDER BY k1 LIMIT " +
                            std::to_string(kSmallFile + 1),
                        {}))
                break;  // the failure has lost the transaction
        }
    }
    if (!pipeline_) {
        if (!PQenterPipelineMode(c)) return;  // then every send fails and says why
        pipeline_ = true;
    }
    if (beginPending_) {
        // The adds of the steps before go before the step's savepoint, its own after it.
        SendAdds(true);
        beginPending_ = false;
        if (!PQsendQueryParams(c, BeginCommand(), 0, nullptr, nullptr, nullptr, nullptr, 0)) {
            Failed(nullptr);
            return;
        }
        pending_.push_back({Pending::kBegin, std::string()});
        SendAdds(false);
        for (const RepeatRead& r : repeats_) SendRead(r);
    }
    SendAdds(false);
}

// Prepares the statements the held adds need, before anything of them goes out.
void PgBackend::PrepareAdds() {
    for (const HeldAdd& a : adds_) {
        Table& t = *a.table;
        const std::size_t n = t.schema.keyPaths.size();
        for (std::size_t i = 0; i < t.insertRows.size(); ++i) {
            if (t.insertRows[i]) continue;
            const std::size_t rows = std::size_t{1} << i;  // up to kAddRows
            std::string cols, vals;
            for (std::size_t k = 0; k < n; ++k) cols += KeyColumn(k) + ", ";
            for (std::size_t r = 0; r < rows; ++r) {
                vals += r ? ", (" : "(";
                for (std::size_t k = 0; k <= n; ++k) {
                    vals += k ? ", $" : "$";
                    vals += std::to_string(r * (n + 1) + k + 1);
                }
                vals += ")";
            }
            if (Prepare(t.insertRows[i], AddRowsName(t, rows),
                        "INSERT INTO " + t.quoted + " (" + cols + "rec) VALUES " + vals,
                        ByteaTypes(rows * (n + 1))))
                return;
        }
    }
}

std::string PgBackend::AddRowsName(const Table& t, std::size_t rows) const {
    return StatementName(t, fmt::format("addrows{}", rows));
}

// Sends the held adds (committedOnly: those of the steps committed already), a file's rows in
// the order they were added, in statements of kAddRows, ... 2 or 1 rows. In pipeline mode.
void PgBackend::SendAdds(bool committedOnly) {
    std::vector<HeldAdd> send, keep;
    for (HeldAdd& a : adds_) (committedOnly && !a.committed ? keep : send).push_back(std::move(a));
    adds_ = std::move(keep);
    // Runs of one file and one kind (of a committed step or the running one), in order.
    std::vector<std::pair<Table*, bool>> runs;
    for (const HeldAdd& a : send)
        if (std::find(runs.begin(), runs.end(), std::make_pair(a.table, a.committed)) == runs.end())
            runs.emplace_back(a.table, a.committed);
    for (const auto& [t, committed] : runs) {
        std::vector<const HeldAdd*> rows;
        for (const HeldAdd& a : send)
            if (a.table == t && a.committed == committed) rows.push_back(&a);
        for (std::size_t at = 0; at < rows.size();) {
            std::size_t count = kAddRows;
            while (count > rows.size() - at) count /= 2;
            Params p;
            for (std::size_t r = at; r < at + count; ++r)
                for (const auto& v : rows[r]->values) p.add(v.data(), v.size());
            at += count;
            const std::string name = AddRowsName(*t, count);
            if (!PQsendQueryPrepared(conn_.get(), name.c_str(), p.count(), p.values.data(),
                                     p.lengths.data(), p.formats.data(), 1)) {
                const Status status = Failed(nullptr);
                if (committed) LoseGroup(status);
                continue;
            }
            pending_.push_back({Pending::kAdd, t->schema.name});
            pending_.back().committed = committed;
        }
    }
}

// Checks the answer of a pending statement; a refusal or failure loses the transaction.
void PgBackend::Check(const Pending& p, const PGresult* r) {
    const ExecStatusType rs = PQresultStatus(r);
    if (rs == PGRES_PIPELINE_ABORTED) return;  // after a failure already recorded
    const bool answered = p.kind == Pending::kRead || p.kind == Pending::kRewrite;
    if (rs != (answered ? PGRES_TUPLES_OK : PGRES_COMMAND_OK)) {
        // What was known in advance did not hold: another station wrote the record meanwhile.
        const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        const std::string code = state ? state : "";
        Status status = st::kOk;
        if (p.kind == Pending::kAdd && code == "23505") {
            lastError_ = p.file + ": another station added a record with the key meanwhile";
            Lose(status = st::kDuplicateKey);
        } else if (p.kind == Pending::kRewrite && code == "22012") {
            lastError_ = p.file + ": the record to rewrite is not there";
            Lose(status = st::kNotFound);
        } else {
            status = Failed(r);
        }
        if (p.committed) LoseGroup(status);
        return;
    }
    if (p.kind == Pending::kRead) {
        if (!Lost()) LearnRead(p, r);
        return;
    }
    const bool commit = p.kind == Pending::kCommit || p.kind == Pending::kGroupCommit;
    const char* tag = p.kind == Pending::kCommit && trial_ ? "RELEASE" : "COMMIT";
    if (commit && std::strcmp(PQcmdStatus(const_cast<PGresult*>(r)), tag) != 0) {
        lastError_ = "the server rolled the transaction back";
        Lose(st::kGeneralFailure);
        if (p.committed) LoseGroup(st::kGeneralFailure);
    }
}

// The results of one statement of the pipeline: its last result (null when none came).
Result PgBackend::NextResult() {
    Result last;
    while (PGresult* raw = PQgetResult(conn_.get())) {
        if (PQresultStatus(raw) == PGRES_PIPELINE_SYNC) {  // a broken-off pipeline
            PQclear(raw);
            break;
        }
        last.reset(raw);
    }
    return last;
}

// Sends the end of the pipeline and reads every pending answer; then out of pipeline mode.
// A statement sent last (before calling) is answered in last, when given; with after, the
// two statements sent last are answered in last and after.
void PgBackend::Flush(Result* last, Result* after) {
    if (!pipeline_) return;
    PGconn* c = conn_.get();
    const bool synced = PQpipelineSync(c) == 1;
    for (const Pending& p : pending_) {
        Result r = NextResult();
        if (!r) {
            const Status status = Failed(nullptr);
            if (p.committed) LoseGroup(status);
            continue;
        }
        Check(p, r.get());
    }
    pending_.clear();
    if (last) *last = NextResult();
    if (after) *after = NextResult();
    if (synced) {
        for (;;) {
            Result r(PQgetResult(c));
            if (!r || PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC) break;
        }
    }
    PQexitPipelineMode(c);
    pipeline_ = false;
}

// Sends a write whose answer is known in advance, without waiting for it.
Status PgBackend::Send(const std::string& name, const Params& p, Pending::Kind kind,
                       const Table& t) {
    if (Status s = RefuseWhenLost()) return s;
    EnterPipeline();
    if (!PQsendQueryPrepared(conn_.get(), name.c_str(), p.count(), p.values.data(),
                             p.lengths.data(), p.formats.data(), 1))
        return Failed(nullptr);
    pending_.push_back({kind, t.schema.name});
    // Outside a step a group's statement is the group's own: its failure loses the group.
    pending_.back().committed = group_ && !transaction_;
    return st::kOk;
}

// Sends a group's COMMIT or BEGIN without waiting: its answer is checked with the next
// statement that waits, and a failure loses the group.
Status PgBackend::SendControl(const char* sql, Pending::Kind kind) {
    EnterPipeline();
    if (!PQsendQueryParams(conn_.get(), sql, 0, nullptr, nullptr, nullptr, nullptr, 0)) {
        const Status status = Failed(nullptr);
        LoseGroup(status);
        return status;
    }
    pending_.push_back({kind, std::string()});
    pending_.back().committed = true;
    return st::kOk;
}

// Runs a prepared statement and waits for its answer, binary in and out; what is pending
// goes in the same round trip. Null (with the failure recorded in status) unless the
// statement succeeded.
Result PgBackend::Exec(const std::string& name, const Params& p, Status& status) {
    status = RefuseWhenLost();
    if (status) return nullptr;
    PGconn* c = conn_.get();
    Result r;
    if (!pipeline_ && !beginPending_ && adds_.empty()) {
        r.reset(PQexecPrepared(c, name.c_str(), p.count(), p.values.data(), p.lengths.data(),
                               p.formats.data(), 1));
    } else {
        EnterPipeline();
        if (!PQsendQueryPrepared(c, name.c_str(), p.count(), p.values.data(), p.lengths.data(),
                                 p.formats.data(), 1))
            Failed(nullptr);
        Flush(&r);
        if (Lost()) {
            status = Lost();
            return nullptr;
        }
    }
    const ExecStatusType rs = PQresultStatus(r.get());
    if (rs != PGRES_TUPLES_OK && rs != PGRES_COMMAND_OK) {
        status = Failed(r.get());
        return nullptr;
    }
    return r;
}

// Before a one-off statement: connected, nothing pending, the transaction not lost, and
// its BEGIN sent.
Status PgBackend::Ready() {
    if (Status s = Connect()) return s;
    if (!adds_.empty()) EnterPipeline();
    Flush();
    if (Status s = RefuseWhenLost()) return s;
    if (beginPending_) {
        beginPending_ = false;
        Result r(PQexec(conn_.get(), BeginCommand()));
        if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) return Failed(r.get());
    }
    return st::kOk;
}

Status PgBackend::Prepare(bool& prepared, const std::string& name, const std::string& sql,
                          const std::vector<Oid>& types) {
    if (prepared) return st::kOk;
    if (Status s = Connect()) return s;
    Flush();  // a statement is prepared outside the pipeline
    if (Status s = RefuseWhenLost()) return s;
    Result r(PQprepare(conn_.get(), name.c_str(), sql.c_str(), static_cast<int>(types.size()),
                       types.data()));
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) return Failed(r.get());
    prepared = true;
    return st::kOk;
}

bool PgBackend::Changed(const PGresult* r) {
    const char* n = PQcmdTuples(const_cast<PGresult*>(r));
    return n && *n && std::strcmp(n, "0") != 0;
}

}  // namespace itpost::pg
