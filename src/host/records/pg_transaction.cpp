// The PostgreSQL store's transactions, the trial and the groups: a transaction's BEGIN waits for
// its first statement, its COMMIT goes out with the writes still under way; a trial is one
// transaction of the session whose transactions are savepoints, and a group is a trial whose
// transaction is committed (and begun again) rather than rolled back. Ending a transaction
// forgets what it learnt of the files and keeps, for the next one, the reads it repeated from
// the one before (pg_read_ahead.cpp).
//
// In a group the steps are one transaction on the server, so what a step learnt of the files
// stays known to the steps after it (a step rolled back takes back the records it read, which
// may be its own), and a step's release is not waited for: it goes with the next statement that
// must be answered. Should a statement of a step already committed fail then (another station
// added the key meanwhile, the session is lost), the group's transaction is lost from there on,
// as it is on SQLite after a full disk.
#include <algorithm>
#include <cstdint>
#include <deque>

#include "host/records/pg_backend.h"

namespace itpost::pg {

Status PgBackend::begin() {
    // A begin inside a running transaction continues it: there is one transaction at a time.
    if (transaction_) return lost_;
    if (group_ && groupLost_) return RefuseWhenLost();
    if (Status s = Connect()) return s;
    if (group_) ++stepsKnown_;
    transaction_ = true;
    beginPending_ = true;
    lost_ = st::kOk;
    return st::kOk;
}

Status PgBackend::abort() {
    if (!transaction_) return st::kOk;
    DropStepAdds();
    const bool sent = !beginPending_;
    const Status lost = lost_;
    Flush();
    UndoHeldStep();
    EndTransaction(false);
    if (!sent) return st::kOk;
    const std::string message = lastError_;
    Status s = RollbackStep();
    if (lost) lastError_ = message;
    return lost ? st::kOk : s;  // a lost transaction is rolled back already
}

Status PgBackend::commit() {
    if (!transaction_) return st::kOk;
    if (beginPending_) {  // nothing was sent (a held write or add waits for the group)
        for (HeldAdd& a : adds_) a.committed = true;
        heldBefore_.clear();
        stepLocked_.clear();
        EndTransaction(true);
        if (adds_.size() >= kMaxHeldAdds) {
            // The group's adds held so far go to the server now, which stores them while the
            // steps after this one are worked out here.
            EnterPipeline();
            PQflush(conn_.get());
        }
        if (pending_.size() >= kMaxPending) Flush();
        return st::kOk;  // a failure of what was sent loses the group: the next begin says so
    }
    // The writes still under way and the COMMIT go in one pipeline: should one of them
    // fail, the server skips the COMMIT.
    Status status = st::kOk;
    if (!lost_) {
        PGconn* c = conn_.get();
        EnterPipeline();
        // Inside a trial the step's savepoint is released: what it wrote is seen by the
        // steps after it and rolled back with the trial.
        if (!PQsendQueryParams(c, trial_ ? "RELEASE SAVEPOINT trial_step" : "COMMIT", 0, nullptr,
                               nullptr, nullptr, nullptr, 0)) {
            Failed(nullptr);
        } else {
            pending_.push_back({Pending::kCommit, std::string()});
            if (group_ && pending_.size() < kMaxPending) {
                // Answered with the next statement that waits; a failure then loses the group.
                // Sent now, for the server to run while the next steps are worked out here.
                for (Pending& p : pending_) p.committed = true;
                PQflush(c);
            } else {
                Flush();
            }
        }
    }
    status = lost_ ? lost_ : group_ ? groupLost_ : st::kOk;
    if (status) {
        // The server refused a write (or the COMMIT): the transaction ends without a trace.
        DropStepAdds();
        const std::string message = lastError_;
        RollbackStep();
        UndoHeldStep();
        lastError_ = message;
    }
    heldBefore_.clear();
    stepLocked_.clear();
    EndTransaction(!status);
    return status;
}

// A trial is one transaction of the session from beginTrial to endTrial; the transactions
// inside it are savepoints. The server rolls it back should the session end first.
Status PgBackend::beginTrial() {
    if (group_) return Fail(st::kInvalidParameter, "a trial cannot begin in a group");
    if (trial_) return st::kOk;
    if (transaction_)
        return Fail(st::kInvalidParameter, "a trial cannot begin inside a transaction");
    if (Status s = Connect()) return s;
    Flush();
    Result r(PQexec(conn_.get(), "BEGIN"));
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) return Failed(r.get());
    trial_ = true;
    return st::kOk;
}

Status PgBackend::endTrial() {
    if (!trial_ || group_) return st::kOk;
    Status first = transaction_ ? abort() : st::kOk;
    trial_ = false;
    const Status s = SimpleCommand("ROLLBACK", "ROLLBACK");
    return first ? first : s;
}

Status PgBackend::beginGroup() {
    if (group_) return st::kOk;
    if (trial_ || transaction_)
        return Fail(st::kInvalidParameter, "a group cannot begin inside a transaction or a trial");
    if (Status s = beginTrial()) return s;
    group_ = true;
    return st::kOk;
}

// The group's held writes, its COMMIT and the next group's BEGIN (the steps are savepoints,
// which need one) go out without waiting, after the steps' statements still under way: their
// answers come with the next statement that waits, usually the next entry's first read, and
// confirmGroup waits for them before the point of the next group is written. A COMMIT the
// server answers with ROLLBACK (the transaction had failed) is the group's loss, and so is a
// lost session: nothing after the last commit is kept, and nothing learnt since it either.
// Only a pipeline too full is flushed here. The records the steps read are read anew by the
// next group; which keys there are (present, absent, the gaps between) stays known unless it
// is as old as a default group's knowledge (kKnownSteps): an add that counts on it is checked
// by the server's unique index, so another station's add meanwhile loses the group, as it would
// inside one group, and stores nothing wrong. A group of one entry so reads no more keys than an
// entry of a larger group.
Status PgBackend::commitGroup() {
    if (!group_) return st::kOk;
    if (transaction_) return Fail(st::kInvalidParameter, "a step of the group is still open");
    if (groupLost_) return GroupLost();
    if (Status s = Connect()) return s;
    if (stepsKnown_ >= kKnownSteps || std::chrono::steady_clock::now() - knownSince_ >= kKnownFor)
        ForgetFiles();
    else
        for (auto& [name, t] : tables_) t->forgetReads();
    Status s = WriteHeld();
    if (!s) s = SendControl("COMMIT", Pending::kGroupCommit);
    if (!s) s = SendControl("BEGIN", Pending::kBegin);
    if (s) LoseGroup(s);
    if (s || pending_.size() >= kMaxPending) Flush();
    return groupLost_ ? GroupLost() : st::kOk;
}

bool PgBackend::groupCommitPending() const {
    return std::any_of(pending_.begin(), pending_.end(),
                       [](const Pending& p) { return p.kind == Pending::kGroupCommit; });
}

Status PgBackend::confirmGroup() {
    if (!group_) return st::kOk;
    if (groupCommitPending()) Flush();
    return groupLost_ ? GroupLost() : st::kOk;
}

Status PgBackend::endGroup() {
    if (!group_) return st::kOk;
    if (transaction_) return Fail(st::kInvalidParameter, "a step of the group is still open");
    Flush();
    if (groupLost_) {
        group_ = false;
        return GroupLost();
    }
    ForgetFiles();
    // The held adds and writes are answered before the COMMIT is sent: one that failed leaves
    // nothing of the group.
    if (const Status written = WriteHeld()) LoseGroup(written);
    if (!adds_.empty()) EnterPipeline();
    Flush();
    if (groupLost_) {
        group_ = false;
        return GroupLost();
    }
    const Status s = SimpleCommand("COMMIT", "COMMIT");
    group_ = false;
    trial_ = false;
    ForgetFiles();  // transactions after the groups learn for themselves
    return s;
}

Status PgBackend::abandonGroup() {
    if (!group_) return st::kOk;
    if (transaction_) abort();
    adds_.clear();
    held_.clear();
    heldBefore_.clear();
    heldSent_.clear();
    stepLocked_.clear();
    groupLost_ = st::kOk;
    groupError_.clear();
    ForgetFiles();
    group_ = false;
    trial_ = false;
    return SimpleCommand("ROLLBACK", "ROLLBACK");
}

// The group's transaction was lost after a step of it was committed: it is rolled back, and
// begun again while the groups go on. The loss is answered once, here.
Status PgBackend::GroupLost() {
    const Status lost = groupLost_;
    const std::string message = groupError_;
    groupLost_ = st::kOk;
    groupError_.clear();
    adds_.clear();
    held_.clear();
    heldBefore_.clear();
    heldSent_.clear();
    stepLocked_.clear();
    ForgetFiles();
    SimpleCommand("ROLLBACK", "ROLLBACK");
    if (group_)
        SimpleCommand("BEGIN", "BEGIN");
    else
        trial_ = false;
    lastError_ = "the group was rolled back after a failure: " + message;
    return lost;
}

// The running step's adds not sent yet.
void PgBackend::DropStepAdds() {
    adds_.erase(
        std::remove_if(adds_.begin(), adds_.end(), [](const HeldAdd& a) { return !a.committed; }),
        adds_.end());
}

void PgBackend::ForgetFiles() {
    for (auto& [name, t] : tables_) t->forgetTransaction();
    stepsKnown_ = 0;
    knownSince_ = std::chrono::steady_clock::now();
}

// kept: the transaction was committed. A step of a group keeps what it learnt for the steps
// after it; one rolled back forgets the records it read, which may be its own writes, and keeps
// the keys it saw present or absent, which the rollback leaves as true as they were (a key it
// added is then taken as present, and read again).
void PgBackend::EndTransaction(bool kept) {
    transaction_ = false;
    beginPending_ = false;
    lost_ = st::kOk;
    for (auto& [name, t] : tables_) {
        if (!group_)
            t->forgetTransaction();
        else if (!kept)
            t->forgetReads();
    }
    // A transaction that read nothing (a group's journal point, written between its entries)
    // leaves the reads to send ahead as they were, for the transaction after it.
    if (reads_.empty() && likeFirst_.empty() && !firstTable_) return;
    // The reads that two of the last kReadHistory transactions made go ahead of the next one:
    // with entries of different kinds in turn (a new item, an update, a rejected entry) the
    // reads of each kind are still sent ahead, and a read of one item's own key, made by one
    // transaction only, is not.
    auto remember = [](std::deque<std::vector<RepeatRead>>& history, std::vector<RepeatRead> now,
                       std::vector<RepeatRead>& ahead, bool byKind) {
        history.push_front(std::move(now));
        if (history.size() > kReadHistory) history.pop_back();
        ahead.clear();
        // Every read of the history, newest first, with a hash of what makes two alike, so that
        // only reads of equal hashes are compared (this runs at the end of every step).
        struct Seen {
            const RepeatRead* read;
            std::size_t transaction;
            std::uint64_t hash;
        };
        std::vector<Seen> seen;
        for (std::size_t i = 0; i < history.size(); ++i)
            for (const RepeatRead& r : history[i]) {
                std::uint64_t h = 1469598103934665603ull;
                auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 1099511628211ull; };
                mix(reinterpret_cast<std::uintptr_t>(r.table));
                mix(static_cast<std::uint64_t>(r.op));
                mix(r.path);
                if (!byKind) {
                    mix(static_cast<std::uint32_t>(r.number));
                    for (std::uint8_t b : r.key) mix(b);
                }
                seen.push_back({&r, i, h});
            }
        auto same = [byKind](const RepeatRead& a, const RepeatRead& b) {
            return byKind ? a.sameKind(b) : a == b;
        };
        std::vector<std::uint64_t> taken;
        for (std::size_t e = 0; e < seen.size() && ahead.size() < kMaxRepeatReads; ++e) {
            const Seen& r = seen[e];
            bool twice = false, already = false;
            for (std::size_t k = 0; k < ahead.size() && !already; ++k)
                already = taken[k] == r.hash && same(ahead[k], *r.read);
            for (std::size_t f = e + 1; f < seen.size() && !twice && !already; ++f)
                twice = seen[f].transaction > r.transaction && seen[f].hash == r.hash &&
                        same(*seen[f].read, *r.read);
            if (twice && !already) {
                ahead.push_back(*r.read);
                taken.push_back(r.hash);
            }
        }
    };
    remember(readHistory_, std::move(reads_), repeats_, false);
    reads_.clear();
    remember(likeFirstHistory_, std::move(likeFirst_), followers_, true);
    likeFirst_.clear();
    firstTable_ = nullptr;
    firstKey_.clear();
}

// Ends the running transaction without keeping it: ROLLBACK, or inside a trial back to the
// step's savepoint (which also clears a failure that ended the step on the server), the
// trial going on.
Status PgBackend::RollbackStep() {
    if (!trial_) return SimpleCommand("ROLLBACK", "ROLLBACK");
    Status s = SimpleCommand("ROLLBACK TO SAVEPOINT trial_step", "ROLLBACK");
    if (!s) s = SimpleCommand("RELEASE SAVEPOINT trial_step", "RELEASE");
    return s;
}

}  // namespace itpost::pg
