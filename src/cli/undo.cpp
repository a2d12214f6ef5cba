// itpost undo: takes a posting run back from the before-images its entries kept. Under the
// posting lock, step by step from the run's last entry to its first, what an entry added is
// removed and what it rewrote is put back as it was, unless the item's records are no longer
// what the run left (a later run, or anything else, changed them): that item is named and left,
// and the rest is undone. The I/C status record's counts are set back by the items removed. The
// undo stores its steps in groups, with its point (the last step undone) in the run's journal
// record, so that an undo stopped anywhere goes on where it stopped when it is given again.
#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "host/codepage.h"
#include "host/lock.h"
#include "host/records/company_settings.h"
#include "host/records/run_images.h"
#include "host/records/run_journal.h"
#include "host/records/store.h"
#include "ic/icinit.h"
#include "ic/records.h"
#include "ic/schemas.h"

namespace itpost::cli {

namespace {

// Steps stored together, as a posting's entries are.
constexpr int kStepsPerGroup = 100;

// Filled by the command line parser in AddUndoCommand and read by Undo through a reference. The
// run number 0 stands for not given: the parser accepts positive numbers only.
struct UndoOptions {
    std::string data;
    std::int32_t run = 0;
    bool dryRun = false;
    std::optional<std::string> store;
};

int Fail(const std::string& text) {
    Say(std::cerr, "itpost undo: " + text + "\n");
    return kExitFailed;
}

// What one step (an entry of the run) did to one item, and whether the undo may take it back.
struct StepPlan {
    std::int32_t step = 0;
    std::string item;  // the item ID as shown
    bool created = false;
    bool tangible = false;
    std::vector<std::string> files;  // the records it wrote: ICMASTER, ICAUX, 3 ICQTY
    std::string changed;             // why it is left (empty: it is undone)
    // Points into Undo::steps_ and owns nothing, so a plan is good only as long as that vector is
    // neither changed nor destroyed.
    const StepImages* images = nullptr;
};

class Undo {
  public:
    // The options are kept by reference, so the caller's UndoOptions must outlive this object.
    Undo(const UndoOptions& o, const StoreSettings& settings)
        : o_(o), store_(settings), locks_(o.data, settings) {}

    int Run() {
        // The schemas go to the store ahead of its first read. The copy kept by name is there
        // because the images give their file as text, and it supplies record lengths and key
        // segments.
        for (const FileSchema& s : CompanyFileSchemas()) {
            store_.declare(s);
            schemas_[s.name] = s;
        }
        std::string error;
        std::optional<JournalRun> found;
        if (ReadJournalRun(store_, o_.data, o_.run, found, error) != st::kOk) return Fail(error);
        if (!found) return Fail("the run journal has no run " + std::to_string(o_.run));
        run_ = *found;
        // This first check spares a run that cannot be undone the posting lock. It does not
        // replace the check under the lock, since the journal may change between the two.
        if (const std::string refusal = Refusal(); !refusal.empty()) return Fail(refusal);
        // Another posting (on any station) would change what the undo checks under it.
        if (!locks_.acquire(kPostingLockA, kPostingLockB, kPostingLockC))
            return Fail(locks_.failure().empty()
                            ? "the company's posting is in use (try again when its run has ended)"
                            : "the posting lock could not be taken: " + locks_.failure());
        // Read again under the lock: an undo on another station may have ended meanwhile.
        if (ReadJournalRun(store_, o_.data, o_.run, found, error) != st::kOk || !found)
            return Fail(error.empty() ? "the run journal cannot be read" : error);
        // The undo point and the counts of an earlier, stopped undo come in with this second read,
        // and Apply adds to them. The copy read before the lock must not be used for that.
        run_ = *found;
        if (const std::string refusal = Refusal(); !refusal.empty()) return Fail(refusal);
        if (ReadRunImages(store_, o_.data, o_.run, steps_, error) != st::kOk) return Fail(error);
        // An undo that is already going is let through here even without images, since this
        // refusal is meant for a run on which no undo has begun.
        if (steps_.empty() && run_.entriesPosted > 0 && run_.undoState == kUndoNone)
            return Fail("run " + std::to_string(o_.run) +
                        " kept no before-images (it was posted before runs kept them), so it "
                        "cannot be taken back");
        CompanySettings company;
        ReadCompanySettings(store_, o_.data + "/" + std::string(kCompanySettingsFile), company,
                            error);
        // The code page affects only how item IDs are shown. Keys and records are compared and
        // written as raw bytes.
        codePage_ = company.codePage;
        // The trial too runs with the posting lock taken, so no posting changes the records while
        // it compares them.
        return o_.dryRun ? DryRun() : Apply();
    }

  private:
    // Returns the reason the run cannot be undone, or an empty text when it can. The order decides
    // which reason is shown: a run both undone and pruned is reported as undone.
    std::string Refusal() const {
        const std::string n = "run " + std::to_string(o_.run);
        if (run_.trial) return n + " was a trial, which kept nothing: there is nothing to undo";
        // An undo in the state kUndoGoing is deliberately not among these, because that is the one
        // to be gone on with.
        if (run_.undoState == kUndoDone || run_.undoState == kUndoPartial)
            return n + " was undone on " + WhenText(run_.undoneAt) +
                   "; an undo is taken back only by posting its import again";
        if (run_.imagesPruned)
            return n + "'s before-images were dropped (itpost runs --prune) on " +
                   WhenText(run_.prunedAt) + ", so it can no longer be undone";
        if (run_.state == kRunGoing)
            return n + " (" + run_.identity.exceptions +
                   ") stopped before its end; go on with it (itpost post ... --resume) or post "
                   "it from the start (--restart) first, or undo it after that";
        if (run_.state == kRunNeverStarted) return n + " never started: it posted nothing";
        return {};
    }

    // The first byte of the master record is the length of the item ID and the text follows it.
    // The length is capped at 21, so a wrong length byte cannot read further: a byte of 200 still
    // gives 21 characters.
    std::string ItemText(const std::uint8_t* master) const {
        const std::size_t n = std::min<std::size_t>(master[0], 21);
        return ToUtf8(codePage_, std::string_view(reinterpret_cast<const char*>(master + 1), n));
    }

    // The bytes of key path 1 of a record of file.
    std::string KeyOf(const std::string& file, const std::vector<std::uint8_t>& record) const {
        // The file name goes in front so that equal key bytes in two files give different overlay
        // entries. The key bytes are appended with their sizes, so zero bytes among them do not
        // cut the key short.
        std::string key = file + "/";
        for (const KeySegment& k : schemas_.at(file).keyPaths[0])
            key.append(reinterpret_cast<const char*>(record.data()) + k.offset, k.size);
        return key;
    }

    // Reads the record of image's file whose key path 1 key is that of key; nullopt when none.
    // A trial reads what the steps it took back would have left.
    std::optional<std::vector<std::uint8_t>> Current(const std::string& file,
                                                     const std::vector<std::uint8_t>& key,
                                                     Status& status) {
        status = st::kOk;
        // An overlay entry that holds no record means the trial removed it, and is returned as
        // none without asking the store. Apply never fills the overlay, so there each call reads
        // the store.
        if (const auto o = overlay_.find(KeyOf(file, key)); o != overlay_.end()) return o->second;
        Handle h = Open(file, status);
        if (status != st::kOk) return std::nullopt;
        // The buffer goes into the read carrying the key fields and comes back as the record
        // found, so it must start as a full-length copy of key.
        std::vector<std::uint8_t> record = key;
        store_.read(status, h, record.data(), kReadExact);
        // A missing record is an answer, not a failure. Setting the status back to good lets Plan
        // tell a record that is gone from a store that could not be read.
        if (status == st::kNotFound) {
            status = st::kOk;
            return std::nullopt;
        }
        if (status != st::kOk) return std::nullopt;
        return record;
    }

    // Opens each file once and keeps its handle for the later steps. A failed open is not kept, so
    // another call would try it again.
    Handle Open(const std::string& file, Status& status) {
        status = st::kOk;
        if (const auto h = handles_.find(file); h != handles_.end()) return h->second;
        Handle h = kNoHandle;
        store_.openKeyed(status, o_.data + "/" + file, 1, h);
        if (status == st::kOk) handles_[file] = h;
        return h;
    }

    // What the step did, and whether each record it wrote is still as it left it.
    StepPlan Plan(const StepImages& s, Status& status) {
        // Only reads, so it serves the trial and the real undo alike. When status comes back as a
        // failure the plan is half filled, and callers must check status before they use it.
        StepPlan plan;
        plan.step = s.step;
        plan.images = &s;
        std::map<std::string, int> counts;
        for (const RecordImage& r : s.records) {
            // Images of numbered records, such as the status record, belong to no item.
            // PutStatusBack handles the status record once at the end instead of step by step.
            if (r.kind == RecordImage::kNumbered) continue;
            const auto schema = schemas_.find(r.file);
            if (schema == schemas_.end()) {
                plan.changed = "its records are of a file this undo does not know (" + r.file + ")";
                continue;
            }
            const std::vector<std::uint8_t> key = RecordToFind(schema->second, r);
            // Current reads a whole record into a copy of this buffer, so a buffer of any other
            // length must not get that far.
            if (key.size() != schema->second.recordLength) {
                plan.changed = "its before-images are damaged";
                continue;
            }
            ++counts[r.file];
            // The item's name is taken from its master record. The other files contribute their
            // count and whether they are unchanged.
            if (r.file == "ICMASTER") {
                plan.item = ItemText(key.data());
                plan.created = plan.created || r.kind == RecordImage::kAdded;
            }
            // A new Tangible item has its auxiliary record added with it.
            if (r.file == "ICAUX" && r.kind == RecordImage::kAdded) plan.tangible = true;
            const auto now = Current(r.file, key, status);
            if (status != st::kOk) return plan;
            // A record that is gone and one that differs both count as changed. One such record is
            // enough to leave the whole step alone, so an item is never taken back in part.
            const bool same = now && IsAsWritten(r, now->data(), now->size());
            // The first reason found is kept. The loop still goes on, so that the remaining
            // records are counted for the list of files.
            if (!same && plan.changed.empty())
                plan.changed =
                    "its " + Describe(r.file) + (now ? " is not as the run left it" : " is gone");
        }
        // The map gives the files in the order of their names. One ICMASTER and three ICQTY
        // records become "ICMASTER" and "3 ICQTY".
        for (const auto& [file, n] : counts)
            plan.files.push_back(n == 1 ? file : std::to_string(n) + " " + file);
        return plan;
    }

    static std::string Describe(const std::string& file) {
        if (file == "ICMASTER") return "item master record (ICMASTER)";
        if (file == "ICAUX") return "auxiliary record (ICAUX)";
        if (file == "ICQTY") return "quantity record (ICQTY)";
        return file + " record";
    }

    static std::string Join(const std::vector<std::string>& parts) {
        std::string text;
        for (const std::string& p : parts) text += (text.empty() ? "" : ", ") + p;
        return text;
    }

    // The steps still to undo, the last first: those after the point an earlier undo kept.
    std::vector<const StepImages*> ToDo() const {
        std::vector<const StepImages*> todo;
        // A kept point of 0 means that no step was dealt with yet. With steps 1 to 250 and a kept
        // point of 151, the list starts at step 150 and goes down to step 1.
        for (auto s = steps_.rbegin(); s != steps_.rend(); ++s)
            if (run_.undoStep == 0 || s->step < run_.undoStep) todo.push_back(&*s);
        return todo;
    }

    // Plays the undo through without a write. After each step that could be undone, its outcome is
    // put in overlay_, so that the earlier steps are judged against what the real undo would have
    // left.
    int DryRun() {
        Status status = st::kOk;
        int undone = 0, left = 0;
        Say(std::cout, "Undo of run " + std::to_string(o_.run) + " (" + run_.identity.importPath +
                           " under " + run_.identity.exceptions + ", " + WhenText(run_.startedAt) +
                           "), a trial: nothing is changed\n");
        for (const StepImages* s : ToDo()) {
            const StepPlan plan = Plan(*s, status);
            if (status != st::kOk) return Fail(StoreFailure(status));
            if (plan.files.empty()) continue;  // the stamp of the run's date
            if (!plan.changed.empty()) {
                Say(std::cout, "  " + plan.item + ": changed since the run (" + plan.changed +
                                   "): would be left as it is\n");
                ++left;
            } else if (plan.created) {
                Say(std::cout, "  " + plan.item + ": created by the run: would be removed (" +
                                   Join(plan.files) + ")\n");
                ++undone;
            } else {
                Say(std::cout, "  " + plan.item +
                                   ": updated by the run: would be put back as it was (" +
                                   Join(plan.files) + ")\n");
                ++undone;
            }
            // The records of an item that is left stay out of the overlay. An earlier step of the
            // same item then meets them as they are in the store.
            if (!plan.changed.empty()) continue;
            const auto& records = plan.images->records;
            // Backwards within the step as well, as Take does it, so that the trial and the real
            // undo agree when a step holds two images of one record.
            for (auto r = records.rbegin(); r != records.rend(); ++r) {
                if (r->kind == RecordImage::kNumbered) continue;
                const std::vector<std::uint8_t> key = RecordToFind(schemas_.at(r->file), *r);
                if (r->kind == RecordImage::kAdded) {
                    // This makes an entry without a record, which Current reads as removed. Having
                    // no entry at all would send Current to the store, where the record still
                    // exists.
                    overlay_[KeyOf(r->file, key)].reset();
                    continue;
                }
                const auto now = Current(r->file, key, status);
                if (status != st::kOk) return Fail(StoreFailure(status));
                // Say step 7 created an item and step 9 updated it. After step 9 the overlay holds
                // the record as step 7 left it, so step 7 finds it unchanged. Compared with the
                // store, it would wrongly be reported as changed.
                if (now) overlay_[KeyOf(r->file, key)] = BeforeImage(*r, *now);
            }
        }
        std::cout << undone << (undone == 1 ? " item" : " items") << " would be undone";
        if (left > 0) std::cout << ", " << left << " left as changed since the run";
        std::cout << "; the I/C status record's counts would be set back by the items removed.\n";
        return left > 0 ? kExitRejected : kExitOk;
    }

    std::string StoreFailure(Status status) const {
        return "the company's files could not be read or written (status " +
               std::to_string(status) +
               (store_.lastError().empty() ? "" : ": " + store_.lastError()) + ")";
    }

    // Takes one step back: what it added removed, what it rewrote put back.
    Status Take(const StepPlan& plan) {
        // Each step has a transaction of its own inside the group Apply opened, so a step is taken
        // back whole or not at all. The plan must have been made just before, with no reason to
        // leave the item.
        Status status = store_.begin();
        if (status != st::kOk) return status;
        const auto& records = plan.images->records;
        // The last record written goes first, so that a record the step wrote twice passes back
        // through its states in order.
        for (auto r = records.rbegin(); r != records.rend() && status == st::kOk; ++r) {
            if (r->kind == RecordImage::kNumbered) continue;
            const Handle h = Open(r->file, status);
            if (status != st::kOk) break;
            std::vector<std::uint8_t> record = RecordToFind(schemas_.at(r->file), *r);
            if (r->kind == RecordImage::kAdded) {
                store_.remove(status, h, record.data());
                // The counts move ahead of the commit. When the step then fails, Apply gives up
                // the group and does not write run_ to the journal, so the stored counts stay
                // true.
                ++run_.undoRemoved;
                continue;
            }
            // The record is as the step left it (the plan found it so): what it was is that
            // with the step's changes put back.
            store_.read(status, h, record.data(), kReadExact);
            if (status != st::kOk) break;
            const std::vector<std::uint8_t> before = BeforeImage(*r, record);
            // The rewrite is given no length, so a before-image of another size must not reach it.
            // The step fails here and is aborted.
            if (before.size() != record.size()) {
                status = st::kInvalidData;
                break;
            }
            store_.rewrite(status, h, before.data());
            ++run_.undoPutBack;
        }
        if (status != st::kOk) {
            store_.abort();
            return status;
        }
        // Counted per item and kept in the journal with the point, because PutStatusBack needs the
        // totals of the whole undo, including the part done before a stop.
        if (plan.created) {
            ++run_.undoItemsRemoved;
            if (plan.tangible) ++run_.undoTangibleRemoved;
        }
        return store_.commit();
    }

    // The I/C status record at the end: as before the run when nothing changed it since (the
    // items left still counted), else its counts less the items removed. A count that stopped at
    // its limit during the run is set back to what it was before the run.
    Status PutStatusBack() {
        // first will be the earliest image that holds the status record's former bytes, and last
        // the latest one. Together they give the state before the run and the state the run left.
        const RecordImage* first = nullptr;
        const RecordImage* last = nullptr;
        std::int32_t created = 0, tangible = 0;
        for (const StepImages& s : steps_) {
            bool master = false, aux = false;
            for (const RecordImage& r : s.records) {
                if (r.kind == RecordImage::kNumbered && r.file == "ICSTATUS") {
                    if (!first && !r.before.empty()) first = &r;
                    last = &r;
                }
                master = master || (r.kind == RecordImage::kAdded && r.file == "ICMASTER");
                aux = aux || (r.kind == RecordImage::kAdded && r.file == "ICAUX");
            }
            created += master ? 1 : 0;
            // An auxiliary record counts only when its master record was added in the same step,
            // which matches how Take counts the Tangible items it removes.
            tangible += master && aux ? 1 : 0;
        }
        // Without a full former status record there is nothing to set back, and that is not an
        // error.
        if (!first || first->before.size() != sizeof(ICStatusRecord)) return st::kOk;
        Status status = st::kOk;
        Handle h = kNoHandle;
        store_.openNumbered(status, h, o_.data + "/ICSTATUS");
        if (status != st::kOk) return status;
        ICStatusRecord now{}, before{};
        std::memcpy(&before, first->before.data(), sizeof before);
        store_.readNumber(status, h, &now, first->number);
        if (status == st::kOk) {
            const bool untouched = IsAsWritten(*last, &now, sizeof now);
            // When nothing touched the record since the run, every other field returns to its
            // former value too. Otherwise the present record is the base, so that later changes to
            // those fields survive.
            ICStatusRecord back = untouched ? before : now;
            auto count = [&](lei16 ICStatusRecord::*field, std::int32_t added,
                             std::int32_t removed) {
                const std::int32_t was = (before.*field).get();
                // A count at its limit no longer shows how many items were added. With 32760
                // before the run and 10 added, it stands at 32767. Taking 10 off would give 32757,
                // so the count is worked out from the former value: 32760 + (10 - 10) = 32760.
                const bool stopped = was + added > INT16_MAX;
                // Untouched, with 100 before, 8 added and 6 removed: 100 + (8 - 6) = 102, the two
                // items left still counted. Changed since and now at 120, with 6 removed: 120 - 6
                // = 114.
                std::int32_t value =
                    untouched || stopped ? was + (added - removed) : (now.*field).get() - removed;
                // Keeps the value within the 16-bit field before the cast. With 32760 before, 20
                // added and 3 removed the sum is 32777, which is stored as 32767.
                value = std::clamp<std::int32_t>(value, 0, INT16_MAX);
                back.*field = static_cast<std::int16_t>(value);
            };
            count(&ICStatusRecord::ItemsAdded, created, run_.undoItemsRemoved);
            count(&ICStatusRecord::TangibleItemsAdded, tangible, run_.undoTangibleRemoved);
            store_.writeNumber(status, h, &back, first->number);
        }
        // The close has a status of its own so that it cannot cover up a failed read or write.
        Status ignored = st::kOk;
        store_.close(ignored, h);
        return status;
    }

    int Apply() {
        Status status = store_.beginGroup();
        if (status != st::kOk) return Fail(StoreFailure(status));
        std::string error;
        int inGroup = 0;
        std::vector<StepPlan> left;
        // Must be noted before the next line overwrites the state. It is used for the closing
        // message only.
        const bool goingOn = run_.undoState == kUndoGoing;
        run_.undoState = kUndoGoing;
        // The journal record is written inside the same group as the steps it speaks for, so both
        // are stored together. If the point lagged behind, the next undo would plan steps already
        // taken back, find their records different and count them as left.
        auto keepPoint = [&](bool last) {
            if (WriteJournalRun(store_, o_.data, run_, error) != st::kOk)
                return st::kGeneralFailure;
            return last ? store_.endGroup() : store_.commitGroup();
        };
        for (const StepImages* s : ToDo()) {
            // Planned right before it is taken, not in a pass of its own beforehand: an earlier
            // step's records match its images only once the later steps on them were taken back.
            StepPlan plan = Plan(*s, status);
            if (status != st::kOk) break;
            if (plan.files.empty()) {
                run_.undoStep = s->step;
                continue;
            }
            if (!plan.changed.empty()) {
                // An item that is left is also dealt with: it is counted in the journal and the
                // point moves past it, so going on does not judge it again.
                ++run_.undoLeft;
                left.push_back(std::move(plan));
            } else if ((status = Take(plan)) != st::kOk) {
                break;
            }
            // Moves only after the step succeeded. A failed step therefore stays ahead of the
            // point and is tried again.
            run_.undoStep = s->step;
            if (++inGroup >= kStepsPerGroup) {
                if ((status = keepPoint(false)) != st::kOk) break;
                inGroup = 0;
            }
        }
        if (status == st::kOk) {
            // Comes after the last step, when the removed counts are final, and before
            // keepPoint(true), so that the status record and the finished state are stored in the
            // same last group.
            status = PutStatusBack();
            run_.undoState = run_.undoLeft > 0 ? kUndoPartial : kUndoDone;
            run_.undoneAt = static_cast<std::int64_t>(std::time(nullptr));
            if (status == st::kOk) status = keepPoint(true);
        }
        if (status != st::kOk) {
            // Drops the group in hand, up to 100 steps. The groups stored before it stay, and the
            // journal still holds the point that belongs to them.
            store_.abandonGroup();
            return Fail(StoreFailure(status) + (error.empty() ? "" : " (" + error + ")") +
                        "; what was undone before is kept, and 'itpost undo --data " + o_.data +
                        " " + std::to_string(o_.run) + "' goes on with the rest");
        }
        for (const StepPlan& plan : left)
            Say(std::cout, "  " + plan.item + ": changed since the run (" + plan.changed +
                               "): left as it is\n");
        Say(std::cout,
            "Run " + std::to_string(o_.run) + " undone" +
                (goingOn ? " (going on from where an earlier undo stopped)" : "") + ": " +
                std::to_string(run_.undoRemoved) + " records removed, " +
                std::to_string(run_.undoPutBack) + " put back as they were" +
                (run_.undoLeft > 0 ? "; " + std::to_string(run_.undoLeft) +
                                         (run_.undoLeft == 1 ? " item was" : " items were") +
                                         " left as changed since the run"
                                   : std::string()) +
                ". Its report and rejected entries files stay as they are.\n");
        return run_.undoLeft > 0 ? kExitRejected : kExitOk;
    }

    const UndoOptions& o_;
    RecordStore store_;
    HostLocks locks_;
    // The journal's record of the run. Apply changes its undo fields as it goes, and they become
    // lasting only when keepPoint writes them.
    JournalRun run_;
    std::vector<StepImages> steps_;
    std::map<std::string, FileSchema> schemas_;
    std::map<std::string, Handle> handles_;
    // Used by the trial only. No entry means ask the store, an empty entry means removed, and a
    // filled one is the record as it would be put back.
    std::map<std::string, std::optional<std::vector<std::uint8_t>>> overlay_;
    Charset codePage_ = Charset::kLatin1;
};

// Settles which store holds the company's records before Undo is built, since the store and the
// locks are both constructed from those settings.
int RunUndo(const UndoOptions& o) {
    StoreSettings store;
    std::string error;
    if (!CompanyOfCommand(o.data, o.store, store, error)) return Fail(error);
    auto undo = std::make_unique<Undo>(o, store);
    return undo->Run();
}

}  // namespace

void AddUndoCommand(CLI::App& app, Action& run) {
    // Shared because the parser fills the options, and the action reads them, after this function
    // has returned.
    auto o = std::make_shared<UndoOptions>();
    auto* cmd = app.add_subcommand("undo", "Take a posting run back, from the records it kept");
    cmd->add_option("--data", o->data, "the company's data directory")
        ->required()
        ->type_name("DIR");
    cmd->add_option("RUN", o->run, "the run's number, as 'itpost runs' shows it")
        ->required()
        ->check(CLI::PositiveNumber.description(""));
    cmd->add_flag("--dry-run", o->dryRun,
                  "list what would be done, item by item, and change nothing");
    cmd->add_option("--store", o->store,
                    "the company's records: sqlite or a PostgreSQL connection string (default:\n"
                    "the setting kept in the data directory)")
        ->type_name("STORE");
    cmd->footer(
        "Every entry of a run keeps, in the same transaction as its records, what it found\n"
        "before it wrote: the item's records as they were, or that it created them. The undo\n"
        "takes the posting lock and, from the run's last entry to its first, removes what the\n"
        "run created (item master, auxiliary and quantity records) and puts back what it\n"
        "updated, then sets the I/C status record's counts back by the items removed. An item\n"
        "whose records are no longer what the run left (a later run changed them) is named\n"
        "and left as it is. The run's report and rejected entries files stay as they are;\n"
        "'itpost runs' shows the run as undone. An undo is taken back only by posting the\n"
        "import again. A run that stopped is refused until it was gone on with (--resume) or\n"
        "posted again (--restart); a run whose before-images were pruned cannot be undone. An\n"
        "undo that stops goes on when it is given again.\n"
        "\n"
        "Example:\n"
        "  itpost undo --data company 12 --dry-run    what undoing run 12 would do\n"
        "  itpost undo --data company 12\n"
        "\n"
        "Exit status:\n"
        "  0  the run was undone\n"
        "  1  it was undone but for the items named, changed since the run\n"
        "  2  it could not be undone (the reason is shown)");
    // The callback only chooses the action, and whoever owns run calls it later. The action holds
    // its own share of the options, while run is caught by reference and must still exist when the
    // command line is parsed.
    cmd->callback([&run, o] { run = [o] { return RunUndo(*o); }; });
}

}  // namespace itpost::cli
