// The spine of the run: the posting lock, I/C initialisation, the file set, the loop over the
// entries with one transaction each, the end of the run, and the writing out of rejected entries.
#include "posting/module.h"

#include <memory>

#include "reports/counters.h"
#include "reports/rejects_json.h"

namespace itpost {

namespace {

struct FileSetStep {
    int file;  // I/C file number; 0 for the G/L status file
    int key;
    std::string_view name;  // as the failure message names it
};

// Opened in this order; each failure is shown on its own and the others are still tried.
constexpr FileSetStep kFileSet[] = {
    {kICMasterFile, 1, "Item Master"}, {kICAuxFile, 1, "Item Auxilliary"},
    {kICQtyFile, 1, "Item Quantity"},  {kICDeptFile, 1, "Department"},
    {kICLocFile, 2, "Location"},       {kICStatusFile, 1, "I/C Status"},
    {kICBuyerFile, 1, "Buyer"},        {0, 0, "G/L Status"},
};

constexpr std::string_view kFilesAreOpenLabel = "FilesAreOpen";

}  // namespace

Module::Module(Host& host)
    : host_(host), icgl_(host), math_(host), reader_(host), report_(host, icgl_.gl) {}

ModuleResult Module::Run() {
    try {
        PostItems();
    } catch (const ModuleExit&) {
        // A fatal I/C write ended the module: the entry in hand leaves nothing behind, what was
        // rejected before stays in the rejected entries file, and the report is whole.
        failed_ = true;
        entryFailed_ = inTransaction_;  // an entry in hand was not posted
        RollBackEntry();
        AbandonImport();
        CleanUp();
    } catch (...) {
        entryFailed_ = inTransaction_;
        RollBackEntry();
        AbandonImport();
        CleanUp();
        throw;
    }
    ModuleResult result;
    result.started = started_;
    result.failed = failed_;
    result.entriesRead = entriesRead_;
    result.entriesPosted = entriesPosted_;
    result.entriesNoted = entriesNoted_;
    result.entriesCreated = entriesCreated_;
    result.maxRejectsReached = maxRejectsReached_;
    result.rejectedEntriesPath = reader_.RejectedEntriesPath();
    result.rejectsJsonPath = rejectsJson_.path();
    result.countsStopped = countsStopped_;
    result.importOpened = importOpened_;
    result.skippedColumns = reader_.SkippedColumns();
    result.fieldsChanged = fieldsChanged_;
    result.itemsChanged = itemsChanged_;
    result.changes = std::move(changes_);
    result.importStatus = loopRan_ ? runStatus_ : st::kOk;
    result.rejectsStatus = rejectsStatus_;
    result.rejectsJsonStatus = rejectsJsonStatus_;
    result.filesFailed = filesFailed_;
    result.nulLine = reader_.NulLine();
    result.cutShortEntry = cutShortEntry_;
    result.cutShortLine = cutShortLine_;
    result.cutShortStatus = cutShortEntry_ > 0 ? reader_.ReadAgainStatus() : st::kOk;
    result.trial = trialBegun_;
    result.trialIsolated = trialHeld_;
    result.interrupted = interrupted_;
    result.importCut = reader_.EndedInsideRecord();
    result.cutAfterRow = reader_.EndedInsideRecord() ? reader_.RecordLineNumber() : 0;
    result.quoteCutLine = reader_.EndedInsideQuote();
    result.earlierFile = earlierFile_;
    result.earlierFileStatus = earlierFileStatus_;
    result.goOnFailure = goOnFailure_;
    return result;
}

void Module::PostItems() {
    if (icgl_.trans.LockICPosting()) {
        // Whether the run is a trial decides what InitIC may write, so the request comes first.
        FetchRequest();
        BeginTrial();
        // The stamp of this use of I/C is stored with the run's first entries, in their group
        // and with the run's first point: a run stopped before it kept a point leaves no stamp,
        // so the run that goes on from it (stamping as a first run does) ends as one run would.
        BeginEntryGroups();
        // A run that goes on from a stopped one is that run: its use of I/C was stamped then.
        icgl_.init.InitIC(kRunModePosting, !request_.dryRun && !request_.goOnFrom);
        RunPosting();
        // A run whose files did not open keeps its stamp, as a run without groups does.
        EndEntryGroups();
    }
    CleanUp();
}

void Module::FetchRequest() {
    if (requestFetched_) return;
    host_.importRequest(request_);
    requestFetched_ = true;
    report_.SetTrialRun(request_.dryRun);
}

void Module::BeginTrial() {
    if (!request_.dryRun || trialBegun_) return;
    trialBegun_ = true;
    // Without the host's trial every entry is still rolled back on its own; only an item named
    // twice then differs from the real run.
    trialOpen_ = trialHeld_ = host_.beginTrial() == st::kOk;
}

void Module::EndTrial() {
    if (!trialBegun_) return;
    if (trialOpen_) {
        host_.endTrial();
        trialOpen_ = false;
    }
    ShowTrialNote(host_, true);
}

void Module::RunPosting() {
    if (PrepareRun()) PostingLoop();
}

bool Module::PrepareRun() {
    host_.writeTextAt(0, 3, kPostingTitle);
    entriesRead_ = 0;
    entriesPosted_ = 0;
    FetchRequest();
    if (request_.dryRun) ShowTrialNote(host_, false);
    started_ = FilesAreOpen();
    return started_;
}

bool Module::FilesAreOpen() {
    bool result = true;
    for (const FileSetStep& step : kFileSet) {
        Status status = st::kOk;
        if (step.file == 0)
            icgl_.gl.OpenGLStatus(status);
        else
            icgl_.files.OpenICFile(step.file, step.key, status);
        if (status == st::kOk) continue;
        result = false;
        MessageParams params{};
        host_.setNumberParameter(status, 1, params);
        host_.setTextParameter(step.name, 2, params);
        host_.showMessage(kMsgFileNotOpened, kGroupGeneral, params, kFilesAreOpenLabel);
    }
    return result;
}

void Module::PostingLoop() {
    loopRan_ = true;
    runStatus_ = st::kOk;
    BeginEntryGroups();
    while (runStatus_ == st::kOk) {
        ReadEntry(work_, runStatus_);
        if (filesFailed_) return;
        if (earlierFileStatus_ != st::kOk || !goOnFailure_.empty()) {
            // Nothing of this run is written over what is left of the earlier one.
            failed_ = true;
            AbandonImport();
            return;
        }
        if (interrupted_) {
            EndInterrupted();
            return;
        }
        if (maxRejectsReached_) return;  // by the entries rejected as they were read
        if (runStatus_ == st::kOk) {
            if (host_.beginTransaction() != st::kOk) {
                // Without a transaction the entry's writes could not be undone: stop as for a
                // failed posting, before anything is written.
                StopOnEntry();
                return;
            }
            inTransaction_ = true;
            if (ValidateEntry(work_)) {
                bool posted = PostItem(work_);
                if (posted) {
                    // A trial run keeps nothing: inside the host's trial the commit ends a step
                    // that the trial's end undoes, without it the entry is rolled back here. A
                    // failing commit has kept nothing either.
                    const Status s = request_.dryRun && !trialOpen_ ? host_.abortTransaction()
                                                                    : host_.commitTransaction();
                    inTransaction_ = false;
                    posted = s == st::kOk;
                }
                if (!posted) {
                    RollBackEntry();
                    StopOnEntry();
                    return;
                }
                ++entriesPosted_;
                if (work_.master.ChangeMarkA == kChangeImportCreated) ++entriesCreated_;
                fieldsChanged_ += entryFieldsChanged_;
                if (entryFieldsChanged_ > 0) ++itemsChanged_;
                if (request_.changes) changes_.push_back(std::move(change_));
                // The selling multiple note belongs to this entry alone; it was posted.
                errors_.Discard(kMsgSellingMultipleNote, kGroupImport);
                ReportPostedNotes();
            } else {
                // Only reads took place; the rejected entry is written outside the transaction.
                if (host_.commitTransaction() != st::kOk) host_.abortTransaction();
                inTransaction_ = false;
                ReportRejectedEntry(work_);
                if (filesFailed_ || MaxRejectsReached()) return;
            }
        }
        ShowRunCounts();
        if (groupsOpen_ && runStatus_ == st::kOk && host_.entryPointDue()) KeepEntryPoint();
    }
    // Everything posted is stored before the run's end is shown (the end may wait for a key).
    EndEntryGroups();
    if (entriesPosted_ < entriesRead_)
        ShowImportSummary(host_, entriesRead_, entriesPosted_, request_.record.ExceptionsFileName);
    else if (!reader_.EndedInsideRecord())  // a cut file is not a complete run, whatever it held
        host_.endOfRunNotice(kEndOfRunNotice);
}

bool Module::RemoveEarlierResults() {
    std::string name(request_.record.ExceptionsFileName.view());
    TrimBlanks(name);
    if (name.empty()) return true;  // refused when the import opens
    HostContext context{};
    host_.readContext(context);
    // Every layout's rejected entries file: a worksheet run, or a run of another layout under a
    // name used before, must not leave an earlier run's rejected entries beside its own report.
    for (std::string_view extension :
         {std::string_view(".RPT"), std::string_view(".SDF"), std::string_view(".DEL"),
          std::string_view(".CSV"), std::string_view(".DIF"), std::string_view(".xlsx"),
          std::string_view(".xlsx.rows"), kRejectsJsonExtension}) {
        const std::string path = host_.buildPath(
            name + std::string(extension), context.DataPath1.view(), context.DataPath2.view());
        // The run's own input is read, not replaced (an earlier run's rejected entries file of
        // another layout, posted again); its own layout's is refused when the import opens.
        if (reader_.IsImportFile(path)) continue;
        const Status status = host_.removeFile(path);
        if (status == st::kOk || status == st::kSharingViolation) continue;
        earlierFile_ = path;
        earlierFileStatus_ = status;
        return false;
    }
    return true;
}

bool Module::StopRequested() {
    if (!interrupted_ && host_.interrupted()) interrupted_ = true;
    return interrupted_;
}

void Module::EndInterrupted() {
    // Stopped before its first entry, the run has done nothing: the stamp of its use of I/C goes
    // with the group it never filled, so that the I/C status record is as it was and a run that
    // goes on stamps once, as one run does.
    if (entriesRead_ == 0 && groupsOpen_) {
        groupsOpen_ = false;
        host_.abandonEntryGroups();
    }
    EndEntryGroups();  // the point is the entries', before the note of the stop
    report_.PrintInterruptedNote(entriesRead_);
    AbandonImport();
    ShowRunCounts();
}

bool Module::MaxRejectsReached() {
    // Every rejected entry counts, whatever rejected it.
    if (request_.maxRejects <= 0 || entriesRead_ - entriesPosted_ < request_.maxRejects)
        return false;
    StopAtMaxRejects();
    return true;
}

void Module::StopAtMaxRejects() {
    // As a failed posting stops the run: what was posted stays, the files are closed whole.
    maxRejectsReached_ = true;
    EndEntryGroups();  // the point is the entries', before the note of the stop
    report_.PrintStoppedNote(entriesRead_, entriesRead_ - entriesPosted_);
    AbandonImport();
    ShowRunCounts();
}

void Module::StopOnEntry() {
    // The user is told which entry stopped the run: it and the entries after it are not posted,
    // those before it are.
    failed_ = true;
    entryFailed_ = true;
    MessageParams params{};
    host_.setNumberParameter(entriesRead_, 1, params);
    host_.setTextParameter(work_.master.ItemID.view(), 2, params);
    host_.showMessage(kMsgEntryNotPosted, importmsg::kGroup, params, "PostingLoop");
    AbandonImport();
}

void Module::StopOnFiles() {
    // A rejected entry that is not in the files is lost to whoever corrects them: the run goes
    // no further, and the entries since the last point are given up, so that the point says
    // what the files hold and a run that goes on writes each rejected entry once.
    if (filesFailed_) return;
    filesFailed_ = true;
    failed_ = true;
    if (groupsOpen_) {
        groupsOpen_ = false;
        host_.abandonEntryGroups();
    }
    AbandonImport();
}

void Module::CleanUp() {
    // The trial is undone while the posting lock still keeps other runs out.
    EndTrial();
    icgl_.trans.UnlockIC();
}

// A value the posting changed (an amount rounded to the places of its field) is said in the
// report, also for an entry that was posted: the user must be able to find every such value.
void Module::ReportPostedNotes() {
    if (errors_.empty()) return;
    if (!report_.started()) report_.StartExceptionReport(request_.record.ExceptionsFileName);
    report_.PrintNotesBlock(errors_, entriesRead_, work_.master.ItemID.view());
    ++entriesNoted_;
    errors_.clear();
}

void Module::ReportRejectedEntry(const ItemWorkRecord& record) {
    if (errors_.empty()) return;
    // The record is copied first: an import that no longer holds it (cut short under the run)
    // ends the reading before this entry, with nothing of it in any file.
    // A failed copy is said once and stops the run (below).
    Status copied = st::kOk;
    if (IsWorkbookLayout(reader_.layout())) {
        // A workbook's rejected row carries its messages in a column of its own.
        std::vector<std::string> messages;
        for (int i = 0; i < errors_.count(); ++i) {
            std::size_t start = 0;
            const Text<255> line = ErrorLine(host_, errors_[i], start);
            // The line is UTF-8 but for record texts quoted in it, which are the code page's.
            messages.push_back(Utf8WithBytesOf(host_.codePage(), line.view().substr(start)));
        }
        reader_.SetRejectedEntryErrors(std::move(messages));
    }
    reader_.CopyRejectedEntry(copied);
    if (reader_.ReadAgainStatus() != st::kOk) return StopOnReadAgain();
    if (!report_.started()) report_.StartExceptionReport(request_.record.ExceptionsFileName);
    report_.PrintEntryBlock(record, errors_, entriesRead_);
    ++entriesRejected_;
    if (copied != st::kOk && rejectsStatus_ == st::kOk) {
        rejectsStatus_ = copied;
        MessageParams params{};
        host_.setTextParameter(reader_.RejectedEntriesPath(), 1, params);
        host_.setNumberParameter(copied, 2, params);
        host_.showMessage(importmsg::kRejectsNotWritten, importmsg::kGroup, params,
                          "ReportRejectedEntry");
    }
    WriteRejectsJson();
    errors_.clear();
    if (rejectsStatus_ != st::kOk || rejectsJsonStatus_ != st::kOk) StopOnFiles();
    // Cut between the copy and the raw text of the rejects file (which then holds what was
    // kept of it): the entry is in every file, and the reading ends after it.
    if (reader_.ReadAgainStatus() != st::kOk && cutShortEntry_ == 0) {
        cutShortEntry_ = entriesRead_;
        cutShortLine_ = reader_.RecordLineNumber();
    }
}

void Module::StopOnReadAgain() {
    // Nothing of the entry was written (its copy was rolled back), so it is not counted as read:
    // the point, the report and the rejects file hold the entries before it. The reading ends
    // when the next record would be read, closing the files as at a failed read.
    cutShortEntry_ = entriesRead_;
    cutShortLine_ = reader_.RecordLineNumber();
    cutShortGivenUp_ = true;
    --entriesRead_;
    errors_.clear();
}

namespace {

constexpr int kItemIdFieldId = 1;  // ItemID, the first of the known item field names

// The name of a known item field by its id, as the list of known names spells it.
std::string_view KnownFieldName(int id) {
    std::string_view names = kItemFieldNames;
    for (int k = 1; k < id; ++k) {
        const std::size_t comma = names.find(',');
        if (comma == std::string_view::npos) return {};
        names.remove_prefix(comma + 1);
    }
    return names.substr(0, names.find(','));
}

}  // namespace

std::string Module::RejectsJsonPath(RejectsJsonHeader* header) {
    std::string name(request_.record.ExceptionsFileName.view());
    TrimBlanks(name);
    HostContext context{};
    host_.readContext(context);
    const std::string path = host_.buildPath(name + std::string(kRejectsJsonExtension),
                                             context.DataPath1.view(), context.DataPath2.view());
    if (header) {
        header->importFile = request_.importPath;
        header->layout = ImportReader::LayoutKeyword(reader_.layout()).str();
        header->descriptionFile = request_.descriptionPath;
        header->runDate = context.CurrentDate.get();
        header->trial = request_.dryRun;
        for (const ImportReader::ImportColumn& c : reader_.ImportColumns())
            header->columns.push_back(
                {c.name, c.id >= 1 && c.id <= 31 ? std::string(KnownFieldName(c.id)) : "",
                 c.width});
        if (IsTableLayout(reader_.layout())) header->reading = reader_.csvOptions();
    }
    // Raw lines are in the import's own character set: a CSV file names it, the older layouts
    // hold record bytes. Record texts quoted in messages are the company's.
    const Charset records = host_.codePage();
    const bool cellRows = IsWorkbookLayout(reader_.layout()) || reader_.layout() == kLayoutDIF;
    rejectsJson_.SetCharsets(
        // (a workbook's rows and a DIF tuple are shown as CSV lines of their texts, in UTF-8)
        reader_.layout() == kLayoutCSV ? reader_.csvOptions().encoding
        : cellRows                     ? Charset::kUtf8
                                       : records,
        records);
    return path;
}

bool Module::GoOnFromPoint() {
    const RunPoint& point = *request_.goOnFrom;
    // Until the run stands where the point says, it has no point of its own to keep: one kept
    // now would replace the stopped run's.
    const bool groups = groupsOpen_;
    groupsOpen_ = false;
    std::string why;
    if (!reader_.GoOnFrom(point.rejectedLength, point.entriesRead, point.lastRecordPosition, why)) {
        goOnFailure_ = why;
        return false;
    }
    // The rejects file and the report as that run's point left them; one it had not begun
    // yet, but began after its point, is removed.
    const std::string jsonPath = RejectsJsonPath(nullptr);
    Status status = st::kOk;
    if (point.rejectsJsonLength >= 0) {
        rejectsJson_.GoOn(jsonPath, point.rejectsJsonLength, status);
    } else {
        status = host_.removeFile(jsonPath);
        if (status == st::kSharingViolation) status = st::kOk;
    }
    if (status != st::kOk) {
        goOnFailure_ = jsonPath + " cannot be taken up (" + StatusText(status) + ")";
        return false;
    }
    std::string name(request_.record.ExceptionsFileName.view());
    TrimBlanks(name);
    if (point.reportPages > 0) {
        report_.GoOnWithExceptionReport(request_.record.ExceptionsFileName, point.reportPages);
        if (!report_.started()) {
            goOnFailure_ = "its report " + name + ".RPT cannot be taken up";
            return false;
        }
    } else {
        HostContext context{};
        host_.readContext(context);
        status = host_.removeFile(
            host_.buildPath(name + ".RPT", context.DataPath1.view(), context.DataPath2.view()));
        if (status != st::kOk && status != st::kSharingViolation) {
            goOnFailure_ = name + ".RPT cannot be removed (" + StatusText(status) + ")";
            return false;
        }
    }
    entriesRead_ = point.entriesRead;
    entriesPosted_ = point.entriesPosted;
    entriesNoted_ = point.entriesNoted;
    entriesCreated_ = point.entriesCreated;
    entriesRejected_ = point.entriesRejected;
    groupsOpen_ = groups;
    return true;
}

void Module::WriteRejectsJson() {
    if (rejectsJsonStatus_ != st::kOk) return;  // a file with a gap would pass for whole
    Status status = st::kOk;
    std::string path = rejectsJson_.path();
    if (!rejectsJson_.IsOpen()) {
        RejectsJsonHeader header;
        path = RejectsJsonPath(&header);
        // Creating the file would empty the import while it is read (an import of an earlier
        // run's rejects file under the same name).
        if (reader_.IsImportFile(path))
            status = kRefusedRequest;
        else
            rejectsJson_.Open(path, header, status);
    }
    std::string raw;
    if (status == st::kOk) reader_.RecordWholeText(raw, kRejectsRawMax, status);
    // A worksheet's or a workbook's row has no line of the file: it is named by its row.
    const bool sheetRow = reader_.layout() == kLayoutTBX || IsWorkbookLayout(reader_.layout());
    // Rows of cells (a DIF tuple too) are shown as one CSV line of their texts, whole.
    const bool cells = sheetRow || reader_.layout() == kLayoutDIF;
    const std::int64_t rawLength =
        cells ? static_cast<std::int64_t>(raw.size()) : reader_.RecordLineLength();
    if (rawLength > static_cast<std::int64_t>(raw.size())) DropCutCharacter(raw);
    if (status == st::kOk) {
        RejectedEntryPlace place;
        place.entry = entriesRead_;
        place.worksheet = sheetRow;
        place.line = reader_.RecordLineNumber();
        place.offset = reader_.RecordStartPosition();
        place.raw = raw;
        place.rawLength = rawLength;
        if (std::string id; reader_.FieldTextRead(kItemIdFieldId, id)) place.itemId = id;
        rejectsJson_.WriteEntry(
            host_, place, errors_,
            [this](std::uint16_t errorField) {
                if (errorField == kEntryErrorField) return std::string();  // the entry as a whole
                const int id = FieldIdOfErrorField(errorField);
                std::string given = reader_.GivenFieldName(id);
                // A field the description does not name took its default.
                return given.empty() ? std::string(KnownFieldName(id)) : given;
            },
            status,
            [this](std::uint16_t errorField) -> std::optional<std::string> {
                std::string text;
                if (!reader_.FieldTextRead(FieldIdOfErrorField(errorField), text))
                    return std::nullopt;
                return text;
            },
            [this](const EntryError& e) { return ErrorHint(e); });
    }
    if (status == st::kOk) return;
    rejectsJsonStatus_ = status;
    MessageParams params{};
    host_.setTextParameter(path, 1, params);
    host_.setNumberParameter(status, 2, params);
    host_.showMessage(kMsgRejectsJsonNotWritten, importmsg::kGroup, params, "ReportRejectedEntry");
}

std::optional<std::string> Module::ErrorHint(const EntryError& e) {
    if (e.group == kGroupIC && e.number == postmsg::kBadItemId)
        return ItemIdFormatInWords(icgl_.itemId.prefixWidth());
    if (e.group == kGroupIC && e.number == postmsg::kNoDepartment)
        return NearestHint(references_.departments(),
                           std::to_string(work_.master.DepartmentID.get()), true, "department");
    if (e.group == kGroupIC && e.number == postmsg::kNoBuyer)
        return NearestHint(references_.buyers(), work_.aux.BuyerID.view(), false, "buyer");
    if (e.group == kGroupImport && e.number == importmsg::kCsvTooLong) {
        const int capacity = TextCapacityOfErrorField(e.field);
        if (capacity > 0)
            return "Shorten it to " + std::to_string(capacity) +
                   " characters, or post with --cut-long-texts to have it cut as SDF and DEL "
                   "imports are.";
    }
    return std::nullopt;
}

void Module::WriteRejectsJsonEnd() {
    if (rejectsJsonStatus_ != st::kOk || !rejectsJson_.IsOpen()) return;
    RejectsJsonEnd end;
    end.read = entriesRead_;
    end.posted = entriesPosted_;
    end.created = entriesCreated_;
    end.rejected = entriesRejected_;
    end.noted = entriesNoted_;
    Status status = st::kOk;
    rejectsJson_.WriteEnd(end, status);
    if (status != st::kOk) rejectsJsonStatus_ = status;
}

void Module::NoteRejectsClosed() {
    const Status status = reader_.RejectsCloseStatus();
    if (status == st::kOk || rejectsStatus_ != st::kOk) return;
    rejectsStatus_ = status;
    MessageParams params{};
    host_.setTextParameter(reader_.RejectedEntriesPath(), 1, params);
    host_.setNumberParameter(status, 2, params);
    host_.showMessage(importmsg::kRejectsNotWritten, importmsg::kGroup, params, "CloseImport");
}

void Module::CloseRejectsJson() {
    Status status = st::kOk;
    rejectsJson_.Close(status);
    if (status != st::kOk && rejectsJsonStatus_ == st::kOk) rejectsJsonStatus_ = status;
}

void Module::AbandonImport() {
    EndEntryGroups();
    if (importStarted_ && !importEnded_) {
        Status ignored = st::kOk;
        reader_.CloseImport(ignored);
        NoteRejectsClosed();
        importEnded_ = true;
    }
    report_.EndExceptionReport();
    CloseRejectsJson();
}

void Module::RollBackEntry() {
    if (!inTransaction_) return;
    host_.abortTransaction();
    inTransaction_ = false;
}

void Module::BeginEntryGroups() {
    if (groupsOpen_) return;
    // A trial keeps nothing, so it has nothing to group.
    groupsOpen_ = !request_.dryRun && host_.beginEntryGroups();
}

RunPoint Module::CurrentPoint() const {
    RunPoint point;
    // An entry whose posting failed is not done: the point is the one before it, which the
    // files already stand at (a failed entry writes nothing to them).
    const std::int32_t done = entryFailed_ ? entriesRead_ - 1 : entriesRead_;
    // At the import's end the reader's look for one record more found none, which leaves the
    // last record's start as it was.
    point.lastRecordPosition = done <= 0 ? -1
                               : entryFailed_ || cutShortGivenUp_
                                   ? reader_.PreviousRecordStartPosition()
                                   : reader_.RecordStartPosition();
    point.entriesRead = done;
    point.entriesPosted = entriesPosted_;
    point.entriesNoted = entriesNoted_;
    point.entriesCreated = entriesCreated_;
    point.entriesRejected = entriesRejected_;
    point.rejectedLength = reader_.RejectedEntriesLength();
    point.rejectsJsonLength = rejectsJson_.Length();
    point.reportPages = report_.started() ? report_.pageCount() : 0;
    return point;
}

// The entries since the last point are stored now; when they cannot be, the run stops as for a
// failed posting (the host says which entries were kept).
void Module::KeepEntryPoint() {
    if (rejectsStatus_ != st::kOk || rejectsJsonStatus_ != st::kOk) return StopOnFiles();
    const Status status = host_.keepEntryPoint(CurrentPoint());
    if (status == st::kOk) return;
    groupsOpen_ = false;
    runStatus_ = status;
    failed_ = true;
    AbandonImport();
}

void Module::EndEntryGroups() {
    if (!groupsOpen_) return;
    if (rejectsStatus_ != st::kOk || rejectsJsonStatus_ != st::kOk) {
        groupsOpen_ = false;
        host_.abandonEntryGroups();
        filesFailed_ = true;
        failed_ = true;
        return;
    }
    groupsOpen_ = false;
    if (host_.endEntryGroups(CurrentPoint()) != st::kOk) failed_ = true;
}

void Module::ShowRunCounts() {
    // The host is told how far the import was read before the counters are drawn.
    std::int64_t done = 0, total = 0;
    reader_.Progress(done, total);
    if (runStatus_ == st::kNotFound) done = total;  // read to its end
    host_.showProgress(done, total, entriesRead_);
    if (request_.dryRun)
        ShowTrialCounts(host_, kCountsLabel, entriesRead_, entriesRead_ - entriesPosted_);
    else
        ShowCounts(host_, kCountsLabel, entriesPosted_, entriesRead_ - entriesPosted_);
}

ModuleResult RunItemPosting(Host& host) {
    // One module per run: it owns the reader's buffers and the I/C copies, too large for the stack
    // of a host that may run on a small one.
    auto module = std::make_unique<Module>(host);
    return module->Run();
}

}  // namespace itpost
