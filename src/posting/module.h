// The posting module as the host enters it: one run over the import request the host holds.
//
// A Module owns everything the run keeps between its steps: the import request, the reader and
// its field table, the I/C and G/L files, the item work record, the error list, the exception
// report, the two run counters and the run status. RunItemPosting builds a fresh one per call, so
// nothing of one run survives into the next.
#pragma once
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "ic/icgl.h"
#include "ic/reference_lists.h"
#include "ic/work_record.h"
#include "import/reader.h"
#include "posting/icmath.h"
#include "reports/errors.h"
#include "reports/exception_report.h"
#include "reports/rejects_json.h"

namespace itpost {

// What an entry gave, by field id (1 to 31): a column and a value (given), or a column at all
// (columns). The update of an existing item takes only the given fields; the fixed layouts give
// every field, so that their updates are what they always were. takeEmpty: a given text that is
// empty clears its field (else an empty text keeps the stored one, as the fixed layouts do).
struct EntryMarks {
    std::bitset<32> given;
    std::bitset<32> columns;
    bool takeEmpty = false;
    bool partial = false;  // some fields may be missing (a table layout)
};

// One field an update changed, its values as itpost dump writes them (JSON texts).
struct FieldChange {
    std::string name;
    std::string before, after;
    bool text = false;  // a text field (its values are JSON strings of the text itself)
};
// What a posted entry did to its item: created it, or changed these fields (none: the item
// already held every value the entry gave).
struct ItemChange {
    std::int32_t entry = 0;
    std::string itemId;
    bool created = false;
    std::vector<FieldChange> fields;
};

struct ModuleResult {
    bool started = false;  // the posting lock was granted, I/C was ready and the file set opened
    bool failed = false;   // the run stopped on a failure (a failed posting, a fatal I/C write)
    std::int32_t entriesRead = 0;
    std::int32_t entriesPosted = 0;
    // Posted entries with a note in the exception report (a CSV amount rounded to its places).
    std::int32_t entriesNoted = 0;
    // Posted entries that created an item (the others updated an existing one).
    std::int32_t entriesCreated = 0;
    // The run stopped once the request's most rejected entries were reached (--max-rejects): as
    // on a failed posting, the entries after were not read, the files were closed whole.
    bool maxRejectsReached = false;
    // Where the run's rejected entries file and rejects file are (or would have been).
    std::string rejectedEntriesPath;
    std::string rejectsJsonPath;
    // An item count of the I/C status record (items added, tangible items added) reached the
    // largest value it holds, 32,767, and stopped there.
    bool countsStopped = false;
    // Whether the import was opened (file, layout and field table), and the run status it ended
    // with: 101 when it was read to its end. An import that did not open, or that stopped on
    // another status, left entries unseen. 0 when the loop never ran.
    bool importOpened = false;
    Status importStatus = 0;
    // The first failure to write a rejected entry into the rejected entries file (a full disk),
    // 0 when every one was written. The run stops there (filesFailed).
    Status rejectsStatus = 0;
    // The same for the rejects file of JSON Lines (NAME.ERR.jsonl): once a write failed, the
    // file ends after the last entry that was written whole, and nothing more is written.
    Status rejectsJsonStatus = 0;
    // A rejected entry could not be written out whole (the rejected entries file or the rejects
    // file failed): the run stopped there, before any later entry, and the entries since the
    // last point were given up (the host's report failing at a point does the same).
    bool filesFailed = false;
    // The line of a text import whose NUL byte ended its reading (importStatus 13); 0: none.
    std::int32_t nulLine = 0;
    // The import could not give again the bytes of a rejected entry it had given (another
    // program cut it short, or it could not be read, while it was posted): that entry, counted
    // from 1, its line, and the failure (101: the file no longer holds them); 0 when none. The
    // reading ended there (importStatus 30): before that entry, which is then not among those
    // read, or (cut between its copies) after it.
    std::int32_t cutShortEntry = 0;
    std::int32_t cutShortLine = 0;
    Status cutShortStatus = 0;
    // A trial run (the request asked for one): nothing it did to the record files was kept and
    // the I/C status record's last use date was not stamped. trialIsolated: the host held the
    // whole trial in one transaction, so every entry saw the entries posted before it as in a
    // real run; false when the host had no trial to offer and each entry's transaction was
    // rolled back on its own (an item the import names twice is then new both times).
    bool trial = false;
    bool trialIsolated = false;
    // The user stopped the run (the host said so between entries): the entries read before it
    // were each posted or rejected whole, the ones after were not read; the import, the report
    // and the rejected entries file were closed as at the end of a run.
    bool interrupted = false;
    // The import ended where its own structure says more must follow (a worksheet that ends
    // inside a cell record): the file may have been cut. The entries before it were read as
    // usual. cutAfterRow: the last row read (counted from 1), 0 when none was.
    bool importCut = false;
    std::int32_t cutAfterRow = 0;
    // A CSV import that ends inside a quoted value: the line where its record began (0: none).
    std::int32_t quoteCutLine = 0;
    // A file an earlier run left under the exceptions name that could not be removed before
    // the run (the run stopped there, before its first entry), and the status of the failure.
    std::string earlierFile;
    Status earlierFileStatus = 0;
    // A run that was to go on from an earlier one's point and could not (the import or a file
    // of that run no longer fits it): why. Nothing was posted.
    std::string goOnFailure;
    // The columns of a table import's header that were not read, as the header names them.
    std::vector<std::string> skippedColumns;
    // Fields the updates of existing items changed, and the items they changed.
    std::int32_t fieldsChanged = 0;
    std::int32_t itemsChanged = 0;
    // What each posted entry did, in the order of the entries, when the request asked for it.
    std::vector<ItemChange> changes;
};

// The import field (id 1 to 31) an error field number of the exception report stands for; 0
// when it stands for none.
int FieldIdOfErrorField(std::uint16_t errorField);
// The characters a text field of an error field number holds; 0 when it is no text field.
int TextCapacityOfErrorField(std::uint16_t errorField);
// How a run reads the known field id (1 to 31), for those who check values as it does: its
// reader ("text" of capacity characters, "itemtype", "amount", "int16", "int32", "yesno") and
// its error field number on the report.
struct ImportFieldInfo {
    std::string_view reader;
    int capacity = 0;
    int errorField = 0;
};
ImportFieldInfo ImportFieldInfoOf(int id);

// Runs the module once (its main routine `PostItems` and everything under it) and returns when
// the module has returned to the host. A fatal exit of the module is caught here.
ModuleResult RunItemPosting(Host& host);

// The title of the run and the label of its counters.
inline constexpr std::string_view kPostingTitle = "Posting I/C Inventory Items";
inline constexpr std::string_view kCountsLabel = "Items";
// The message of a file of the file set that does not open (group 1), and the host's end-of-run
// notice.
inline constexpr int kMsgFileNotOpened = 41;
inline constexpr int kGroupGeneral = 1;
inline constexpr int kEndOfRunNotice = 90;
// The entry whose posting failed, which stopped the run (group 8): entry %1, item %2.
inline constexpr int kMsgEntryNotPosted = 84;

// Validation messages (group 3).
namespace postmsg {
inline constexpr std::uint16_t kBadItemId = 12;
inline constexpr std::uint16_t kNoDepartment = 31;
inline constexpr std::uint16_t kNoBuyer = 34;
inline constexpr std::uint16_t kNoDescription = 51;
inline constexpr std::uint16_t kBadGroupCode = 58;
inline constexpr std::uint16_t kPurchaseSameUnit = 61;
inline constexpr std::uint16_t kPurchaseOtherUnit = 106;
inline constexpr std::uint16_t kSellingSameUnit = 107;
inline constexpr std::uint16_t kSellingOtherUnit = 108;
inline constexpr std::uint16_t kNegativeAmount = 118;
inline constexpr std::uint16_t kNewItemNeedsDescription = 200;
}  // namespace postmsg

// The safety stock time of a Tangible item in days, 2 decimal places: factor x the square root of
// (30 x CustomerOrderSize x LeadTime / SalesProjection30Days), 0 for category C or without a
// positive sales projection. The factor is the I/C status record's A or B by category.
void ComputeSafetyStockTime(Host& host, const ICStatusRecord& icStatus, const ItemAuxRecord& aux,
                            Decimal& result);

class Module {
  public:
    explicit Module(Host& host);
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // The whole run, guarded: however it ends, the import is closed (the rejected entries file
    // gets its closing Ctrl-Z), the exception report is ended, an entry's transaction still open
    // is rolled back and the posting lock is released. A fatal exit is caught and reported as a
    // failed run; any other exception is passed on after the same closing steps.
    ModuleResult Run();

    // ---- The run ---------------------------------------------------------------------------
    void PostItems();
    void RunPosting();
    // The run up to its loop: the title, the counters zeroed, the import request fetched and the
    // file set opened; true when the loop may run.
    bool PrepareRun();
    bool FilesAreOpen();
    void PostingLoop();
    void CleanUp();

    // ---- Reading an entry ------------------------------------------------------------------
    void ReadEntry(ItemWorkRecord& record, Status& runStatus);
    void StartImport(Status& runStatus);
    void ReadEntryFields(ItemWorkRecord& record, Status& entryStatus);
    // One field of the current record, by its id, into its place in the record.
    void ReadField(int id, ItemWorkRecord& record, Status& status);
    // An entry of a table layout (CSV, XLSX, ODS, DIF), every one of its fields read.
    void ReadTableEntryFields(ItemWorkRecord& record, Status& entryStatus);
    void ReadItemType(std::uint8_t& target, Status& status);
    void ApplyEntryDefaults(ItemWorkRecord& record);

    // ---- Validation ------------------------------------------------------------------------
    bool ValidateEntry(ItemWorkRecord& record);
    void RejectField(std::uint8_t field, std::uint16_t number);

    // ---- Posting ---------------------------------------------------------------------------
    bool PostItem(ItemWorkRecord& record);
    void PostMaster(ItemWorkRecord& record, Status& status);
    void PostAuxiliary(ItemAuxRecord& aux, Status& status);
    void CreateQuantities(ItemWorkRecord& record, Status& status);
    // An entry that may give only some fields: the fields it does not give take the stored
    // item's values, so that validation sees the item as the update would leave it. Sets
    // whether the item exists.
    void FillFromStoredItem(ItemWorkRecord& record);
    const EntryMarks& marks() const { return marks_; }

    // ---- Rejected entries ------------------------------------------------------------------
    // Writes the entry with its error list out (report block, raw lines) and empties the list;
    // nothing when the list is empty.
    void ReportRejectedEntry(const ItemWorkRecord& record);
    // The notes of an entry that was posted (an amount rounded) into the report, and the list
    // emptied; nothing when it holds none.
    void ReportPostedNotes();

    // ---- State, for the host side and for tests --------------------------------------------
    std::int32_t entriesRead() const { return entriesRead_; }
    std::int32_t entriesPosted() const { return entriesPosted_; }
    Status runStatus() const { return runStatus_; }
    const ErrorList& errors() const { return errors_; }
    ErrorList& errors() { return errors_; }
    const ItemWorkRecord& workRecord() const { return work_; }
    ICGL& icgl() { return icgl_; }
    const RunRequest& request() const { return request_; }
    ImportReader& reader() { return reader_; }
    RejectsJsonFile& rejectsJson() { return rejectsJson_; }
    // Whether this run is a trial, and whether the host holds it (see ModuleResult).
    bool trial() const { return request_.dryRun; }
    bool trialIsolated() const { return trialHeld_; }

  private:
    // Validation checks; they share the record and the valid flag.
    void CheckItemID(ItemWorkRecord& record);
    void CheckDescription(const ItemWorkRecord& record);
    // The fields of an update that differ between the records as found and as written.
    void NoteChanges(std::string_view file, const std::uint8_t* before, const std::uint8_t* after,
                     std::size_t length);
    void CheckDepartment(ItemWorkRecord& record);
    void ApplyDepartmentDefaults(ItemWorkRecord& record, const DepartmentRecord& dept);
    void CheckBuyer(const ItemWorkRecord& record);
    void CheckUnits(const ItemWorkRecord& record);
    void CheckGroupCodes(const ItemWorkRecord& record);
    void CheckGroupCode(std::uint8_t field, Text<1> code);
    void CheckAmounts(const ItemWorkRecord& record);
    void CheckNotNegative(std::uint8_t field, const Decimal& amount);
    void CheckSellingMultiple(const ItemWorkRecord& record);

    // The closing steps of an import the run leaves before its end (a failed posting, a fatal
    // exit): the import and the rejected entries file are closed and the report is ended. The
    // end-of-import call is not made: the import did not end.
    void AbandonImport();
    // A posting that failed (its transaction would not begin, a write or read failed, the
    // commit failed): the run is marked failed, the entry is named and the import abandoned.
    void StopOnEntry();
    void StopOnFiles();
    // The import cannot give again the entry in hand (cut short under the run): the reading
    // ends before it, as on a failed read.
    void StopOnReadAgain();
    // The request's most rejected entries were reached: the run ends there, its files whole.
    void StopAtMaxRejects();
    // The entry just rejected brought the rejections to --max-rejects: the run is stopped.
    bool MaxRejectsReached();
    // Rolls back the entry's transaction when one is open.
    void RollBackEntry();
    // Once the import is open, before the first entry: the report, rejected entries files (of
    // every layout) and rejects file an earlier run left under this exceptions name are removed,
    // so that what is found under the name afterwards is this run's alone (the import itself is
    // kept). False when one could not be removed.
    bool RemoveEarlierResults();
    // Whether the user asked the run to stop; asked before each record is read.
    bool StopRequested();
    // The end of a run the user stopped between two entries: the report says so, and the
    // import, the report and the rejected entries file are closed as at the end of the import.
    void EndInterrupted();
    void ShowRunCounts();
    // The import request, once per run: PostItems needs it before InitIC (a trial stamps no
    // date), and the steps of a run that starts at PrepareRun fetch it there.
    void FetchRequest();
    // A trial asks the host to hold every record written until it ends, and ends with the run.
    void BeginTrial();
    void EndTrial();
    // The entry's errors into the rejects file of JSON Lines, opened at the first entry.
    void WriteRejectsJson();
    void CloseRejectsJson();
    // A rejected entries file finished only when the import closes (a workbook, a DIF file):
    // its failure becomes the run's, as a failed copy of an entry does.
    void NoteRejectsClosed();
    // A run that goes on from an earlier one's point: that run's files taken up where the
    // point left them, the entries it read passed over, and its counters taken on. False (with
    // goOnFailure_ set) when they do not fit.
    bool GoOnFromPoint();
    // The rejects file's path; its charsets set, its header given for a new file.
    std::string RejectsJsonPath(RejectsJsonHeader* header);
    // What more the rejects file can say of an error of the entry in hand.
    std::optional<std::string> ErrorHint(const EntryError& error);
    void WriteRejectsJsonEnd();
    // Commits in groups, when the host offers them: a point after every entry the host asks
    // for, and the last one before the run's end is shown (or the import is abandoned).
    void BeginEntryGroups();
    void KeepEntryPoint();
    // Idempotent; taken before the run's files are closed or anything after the last entry
    // (a note of the stop) is written to them.
    void EndEntryGroups();
    RunPoint CurrentPoint() const;

    Host& host_;
    ICGL icgl_;
    ICMath math_;
    ImportReader reader_;
    ErrorList errors_;
    ExceptionReport report_;
    RunRequest request_;
    ItemWorkRecord work_{};
    RejectsJsonFile rejectsJson_;
    EntryMarks marks_;
    bool itemExists_ = false;  // the entry's item was found by FillFromStoredItem
    // What the entry being posted did, taken into the run's once the entry is posted.
    ItemChange change_;
    std::int32_t entryFieldsChanged_ = 0;
    std::int32_t fieldsChanged_ = 0;
    std::int32_t itemsChanged_ = 0;
    std::vector<ItemChange> changes_;
    ReferenceLists references_{icgl_.files};  // for the hints of the rejects file

    std::int32_t entriesRead_ = 0;
    std::int32_t entriesPosted_ = 0;
    std::int32_t entriesNoted_ = 0;    // posted entries whose notes the report holds
    std::int32_t entriesCreated_ = 0;  // posted entries that created their item
    bool maxRejectsReached_ = false;
    std::int32_t entriesRejected_ = 0;  // rejected entries written out
    bool groupsOpen_ = false;           // the host holds the entries in groups now
    bool entryFailed_ = false;          // the entry last read failed to post (the run stops)
    bool filesFailed_ = false;          // a rejected entry could not be written out (the run stops)
    // The entry the import could not give again, and its line (ModuleResult::cutShortEntry).
    std::int32_t cutShortEntry_ = 0;
    std::int32_t cutShortLine_ = 0;
    bool cutShortGivenUp_ = false;  // that entry is not among those read
    bool countsStopped_ = false;    // an item count of the I/C status record stopped at its most
    Status runStatus_ = st::kOk;
    Status rejectsStatus_ = st::kOk;
    Status rejectsJsonStatus_ = st::kOk;
    bool requestFetched_ = false;
    bool trialOpen_ = false;   // the host holds the trial now
    bool trialHeld_ = false;   // the host took the trial when it began
    bool trialBegun_ = false;  // BeginTrial ran (whether the host held it or not)
    std::int16_t fieldCount_ = 0;
    bool importStarted_ = false;
    bool importOpened_ = false;
    bool importEnded_ = false;
    bool inTransaction_ = false;
    bool valid_ = true;
    // The error fields of the entry in hand whose values could not be read (a table layout's
    // entry is validated all the same, so that one rejection names every value to correct).
    std::bitset<256> unreadFields_;
    bool started_ = false;
    bool failed_ = false;
    bool loopRan_ = false;
    bool interrupted_ = false;
    std::string earlierFile_;
    Status earlierFileStatus_ = st::kOk;
    std::string goOnFailure_;
};

}  // namespace itpost
