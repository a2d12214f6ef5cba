#include "host/real_host.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "host/catalogue.h"
#include "host/records/company_settings.h"
#include "host/startup.h"

namespace itpost {

namespace {
// Called from the constructor's initialiser list, so a bad directory throws before the context,
// the store or the locks are built on it.
RealHostOptions Checked(RealHostOptions options) {
    std::error_code ec;
    if (options.dataDirectory.empty()) throw HostError("no data directory was given");
    // With the error_code overload a failing lookup counts as "not a directory" instead of
    // throwing a filesystem_error, so the caller still gets a HostError.
    if (!std::filesystem::is_directory(options.dataDirectory, ec))
        throw HostError("the data directory " + options.dataDirectory + " does not exist");
    return options;
}

// localtime_r fills our own struct; localtime would return a static one that other callers
// overwrite.
std::tm LocalNow() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

// A report name must be a plain file name: the report goes into the data directory and nowhere
// else, whatever the name holds.
bool PlainReportName(std::string_view name) {
    // "." and ".." hold no separator, so the loop below would let them through; an empty name
    // would otherwise yield a file called just ".RPT".
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        // A plain char may be signed: the first byte of an accented letter, C3h, would then be
        // negative, fall below 20h and have the name refused.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
    }
    return true;
}
}  // namespace

// Members are built in the order the class declares them, and options_ comes first there. The
// parameter is moved from at that point, so the other members must read options_ and never
// options; moving options_ further down the class would hand them an unbuilt object.
RealHost::RealHost(RealHostOptions options)
    : options_(Checked(std::move(options))),
      context_(options_.dataDirectory),
      store_(options_.store),
      locks_(options_.dataDirectory, options_.store),
      presenter_(Presenter::Options{options_.presenter,
                                    options_.out,
                                    options_.inFd,
                                    std::chrono::milliseconds(100),
                                    options_.noWait,
                                    {}}) {
    std::string error;
    // After a throw here the destructor does not run, so there is no hostCleanup; the members
    // already built are destroyed one by one.
    if (!context_.load(error)) throw HostError(error);
    // The working copy: readContext hands it out, setRunContext and writeContext replace it, and
    // report and company settings paths are built from its data paths.
    contextRecord_ = context_.record(0);
}

RealHost::~RealHost() {
    hostCleanup();
}

// ---- Record files
// --------------------------------------------------------------------------------

void RealHost::declareFile(const FileSchema& schema) {
    store_.declare(schema);
    schemas_[schema.name] = schema;
}

std::string RealHost::fileName(std::string_view path) const {
    const std::size_t slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

RealHost::OpenedFile* RealHost::opened(Handle h) {
    if (h < 0 || static_cast<std::size_t>(h) >= opened_.size() || !opened_[h].schema)
        return nullptr;
    return &opened_[h];
}
void RealHost::noteOpened(Handle h, std::string_view path) {
    if (h < 0) return;
    if (static_cast<std::size_t>(h) >= opened_.size()) opened_.resize(h + 1);
    const auto schema = schemas_.find(fileName(path));
    opened_[h] = OpenedFile{schema == schemas_.end() ? nullptr : &schema->second, false, {}};
}

void RealHost::openKeyedFile(Status& status, std::string_view path, int keyPath, int,
                             Handle& handle) {
    store_.openKeyed(status, path, keyPath, handle);
    if (status == st::kOk) noteOpened(handle, path);
}
void RealHost::addRecord(Status& status, Handle h, const void* record) {
    store_.add(status, h, record);
    if (!keepImages_ || status != st::kOk) return;
    const OpenedFile* f = opened(h);
    if (!f) return;
    images_.added(*f->schema, static_cast<const std::uint8_t*>(record));
    if (!store_.inTransaction()) status = keepImagesOutsideSteps();
}
void RealHost::readRecord(Status& status, Handle h, void* record, int mode) {
    store_.read(status, h, record, mode);
    if (!keepImages_ || status != st::kOk) return;
    // Kept for a rewrite through the handle, once one was made (the first reads again).
    OpenedFile* f = opened(h);
    if (!f || !f->rewritten) return;
    const auto* bytes = static_cast<const std::uint8_t*>(record);
    f->lastRead.assign(bytes, bytes + f->schema->recordLength);
}
void RealHost::rewriteRecord(Status& status, Handle h, const void* record) {
    OpenedFile* f = keepImages_ ? opened(h) : nullptr;
    if (!f) {
        store_.rewrite(status, h, record);
        return;
    }
    const FileSchema& schema = *f->schema;
    const auto* bytes = static_cast<const std::uint8_t*>(record);
    f->rewritten = true;
    // The record rewritten is the one of record's key on key path 1: as last read through the
    // handle when that was it (the module reads what it rewrites), else read now.
    std::vector<std::uint8_t>& before = f->lastRead;
    bool same = before.size() == schema.recordLength && !schema.keyPaths.empty();
    if (same)
        for (const KeySegment& k : schema.keyPaths[0])
            same = same && std::memcmp(before.data() + k.offset, bytes + k.offset, k.size) == 0;
    if (!same) {
        before.assign(bytes, bytes + schema.recordLength);
        store_.read(status, h, before.data(), kReadExact);
        if (status != st::kOk) {
            before.clear();
            return;
        }
    }
    store_.rewrite(status, h, record);
    if (status != st::kOk) return;
    images_.rewritten(schema, before.data(), bytes);
    before.assign(bytes, bytes + schema.recordLength);
    if (!store_.inTransaction()) status = keepImagesOutsideSteps();
}
void RealHost::openRecordFile(Status& status, Handle& handle, std::string_view path) {
    store_.openNumbered(status, handle, path);
    if (status == st::kOk) noteOpened(handle, path);
}
void RealHost::readRecordNumber(Status& status, Handle h, void* record, std::int32_t number) {
    store_.readNumber(status, h, record, number);
}
void RealHost::writeRecordNumber(Status& status, Handle h, const void* record,
                                 std::int32_t number) {
    const OpenedFile* f = keepImages_ ? opened(h) : nullptr;
    if (!f) {
        store_.writeNumber(status, h, record, number);
        return;
    }
    const FileSchema& schema = *f->schema;
    // The record as the run found it, once: what the run's later writes found is its own.
    std::vector<std::uint8_t> before;
    const bool needed = images_.needsBefore(schema, number);
    if (needed) {
        before.resize(schema.recordLength);
        store_.readNumber(status, h, before.data(), number);
        if (status == st::kNoRecordNumber)
            before.clear();
        else if (status != st::kOk)
            return;
    }
    store_.writeNumber(status, h, record, number);
    if (status != st::kOk) return;
    images_.numbered(schema, number, needed && !before.empty() ? before.data() : nullptr,
                     static_cast<const std::uint8_t*>(record));
    if (!store_.inTransaction()) status = keepImagesOutsideSteps();
}
void RealHost::closeRecordFile(Status& status, Handle h) {
    store_.close(status, h);
    if (h >= 0 && static_cast<std::size_t>(h) < opened_.size()) opened_[h] = OpenedFile{};
}

void RealHost::setJournalRun(const JournalRun& run) {
    journal_ = run;
    images_.close(store_);
    keepImages_ = false;
    if (options_.request.dryRun) return;
#ifdef ITPOST_BENCH_WITHOUT_IMAGES
    return;  // the benchmark's measure of what the images cost
#endif
    // Opened (and made, for a company that has none yet) before the run's first transaction.
    std::string error;
    if (images_.open(store_, options_.dataDirectory, run.number, error) == st::kOk)
        keepImages_ = true;
    else
        notice("The run keeps no before-images, so it cannot be undone: " + error);
}

Status RealHost::storeImages() {
    const Status status = images_.store(store_);
    if (status != st::kOk) {
        images_.dropGroup();
        // Entries whose before-images cannot be kept are not posted: they could not be taken
        // back.
        notice("The before-images of the entries could not be kept (status " +
               std::to_string(status) +
               (store_.lastError().empty() ? "" : ": " + store_.lastError()) + ").");
    }
    return status;
}

Status RealHost::keepImagesOutsideSteps() {
    // A write outside a step belongs to the group, when there is one, and is stored with it;
    // else it was stored as it was made, and its images are at once.
    images_.keepStep();
    if (store_.inGroup()) return st::kOk;
    const Status status = storeImages();
    if (status == st::kOk) images_.groupStored();
    return status;
}

// ---- Reports
// -------------------------------------------------------------------------------------

void RealHost::startReport(Status& status, const Text<9>& name, int, int, int, int, int pageLength,
                           std::string_view) {
    std::string plain(name.view());
    TrimBlanks(plain);
    if (!PlainReportName(plain)) {
        status = st::kInvalidParameter;
    } else {
        // Beside the other files of the run: the data directory and the context's data paths,
        // as for the rejected entries file.
        const std::string path = buildPath(plain + ".RPT", contextRecord_.DataPath1.view(),
                                           contextRecord_.DataPath2.view());
        if (goOnReport_) {
            status = printer_.resume(path, pageLength, *goOnReport_);
            goOnReport_.reset();
        } else {
            status = printer_.start(path, pageLength);
        }
        if (status != st::kOk)
            notice("The report " + path + " could not be created (" + StatusText(status) + ").");
    }
    if (status != st::kOk && reportFailure_ == st::kOk) reportFailure_ = status;
}

void RealHost::newPage() {
    printer_.newPage();
}
void RealHost::printRight(int endColumn, std::string_view text) {
    printer_.right(endColumn, text);
}
void RealHost::printText(int column, std::string_view text) {
    printer_.text(column, text);
}
void RealHost::printCentred(int column, std::string_view text) {
    printer_.centred(column, text);
}
void RealHost::endLine() {
    printer_.endLine();
}

void RealHost::endReport() {
    if (!printer_.isOpen()) return;
    const Status s = printer_.end();
    if (s != st::kOk) {
        if (reportFailure_ == st::kOk) reportFailure_ = s;
        notice("The report " + printer_.path() + " could not be written completely (" +
               StatusText(s) + ").");
    }
}

void RealHost::printDecimalRight(const Decimal& value, int endColumn) {
    printer_.right(endColumn, FormatReportDecimal(value));
}
void RealHost::printDecimalRight2(const Decimal& value, int endColumn, int flags) {
    // Only the lowest bit of flags counts: 1 or 3 prints "1,234.50", 0 or 2 prints "1234.50".
    printer_.right(endColumn, FormatReportDecimal(value, (flags & 1) != 0));
}
void RealHost::printNumberRight(std::int32_t value, int endColumn) {
    printer_.right(endColumn, FormatReportNumber(value));
}
void RealHost::printNumberAt(std::int32_t value, int column) {
    printer_.text(column, FormatReportNumber(value));
}
void RealHost::printYesNo(std::int16_t flag, int column) {
    printer_.text(column, FormatReportYesNo(flag));
}
void RealHost::printBytes6(const std::uint8_t* value, int column) {
    // A null value prints nothing and leaves the current line as it was.
    if (value) printer_.text(column, FormatReportBytes6(value));
}
void RealHost::printValue32(std::int32_t value, int column) {
    printer_.text(column, FormatReportNumber(value));
}

// ---- Paths and context
// ---------------------------------------------------------------------------

std::string RealHost::buildPath(std::string_view name, std::string_view path1,
                                std::string_view path2) {
    // The name is the first parameter but the last part of the path. Empty parts are skipped and a
    // slash is added only where none stands: "/data" with path1 "", path2 "sub/" and name "X.RPT"
    // gives "/data/sub/X.RPT". A part that begins with a slash is still appended, so the result
    // always begins with the data directory.
    std::string path = options_.dataDirectory;
    for (std::string_view part : {path1, path2, name}) {
        if (part.empty()) continue;
        if (!path.empty() && path.back() != '/') path.push_back('/');
        path.append(part);
    }
    return path;
}

std::int32_t RealHost::currentDate() const {
    if (options_.fixedDate) return *options_.fixedDate;
    const std::tm tm = LocalNow();
    // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
    return HostDateFromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

void RealHost::readContext(HostContext& ctx) {
    // The date is set in the caller's copy alone, so a fixed or clock date is worked out afresh at
    // each call.
    ctx = contextRecord_;
    ctx.CurrentDate = currentDate();
}

// Reports started after this go by the new data paths; a code page already read is not read again.
void RealHost::setRunContext(const HostContext& ctx) {
    contextRecord_ = ctx;
}

Status RealHost::removeFile(std::string_view path) {
    const std::string target(path);
    struct stat found {};
    // lstat looks at a link itself and not at what it leads to. A file that is not there counts as
    // removed.
    if (::lstat(target.c_str(), &found) != 0)
        return errno == ENOENT ? st::kOk : StatusFromErrno(errno);
    // An input of the run is compared by what it is, not by its name: the import may be an
    // earlier run's rejected entries file, given by any path.
    for (const std::string* input :
         {&options_.request.importPath, &options_.request.descriptionPath}) {
        // stat follows links where the lstat above does not. An import named through a symbolic
        // link is thus compared by its real file, and a hard link to it is refused, as it shares
        // device and inode; a target that is a symbolic link has an inode of its own and can go.
        // An input that cannot be looked up protects nothing and is passed over.
        struct stat in {};
        if (input->empty() || ::stat(input->c_str(), &in) != 0) continue;
        if (in.st_dev == found.st_dev && in.st_ino == found.st_ino) return st::kSharingViolation;
    }
    // The file may vanish between the lstat and this call; that is still success.
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) return StatusFromErrno(errno);
    return st::kOk;
}

void RealHost::writeContext(const HostContext& ctx) {
    // The run works with the new record even when saving it fails; the caller gets no status, just
    // the notice and contextSaveFailed().
    contextRecord_ = ctx;
    context_.setSettings(ContextFile::FromRecord(ctx));
    std::string error;
    if (!context_.save(error)) {
        contextSaveFailed_ = true;
        notice("The host context could not be saved: " + error);
    }
}

// ---- Messages
// ------------------------------------------------------------------------------------

void RealHost::showText(std::string_view text) {
    texts_.emplace_back(text);
    presenter_.text(screen_, text);
}

std::string RealHost::messageText(int number, int group, const MessageParams& params,
                                  std::string_view) {
    return CatalogueMessage(number, group, params);
}

void RealHost::showMessage(int number, int group, const MessageParams& params,
                           std::string_view label) {
    ShownMessage m{number, group, params, std::string(label),
                   CatalogueMessage(number, group, params)};
    presenter_.message(screen_, m.label, m.text);
    // Moved last, since the presenter call above still reads the label and text.
    messages_.push_back(std::move(m));
}

// Shown like a text of the module but kept in a list of its own, so that a reader can tell the two
// apart.
void RealHost::notice(std::string_view text) {
    notices_.emplace_back(text);
    presenter_.text(screen_, text);
}

// ---- Transactions
// --------------------------------------------------------------------------------

Status RealHost::beginTransaction() {
    return store_.begin();
}
Status RealHost::abortTransaction() {
    if (keepImages_) images_.dropStep();
    return store_.abort();
}
Status RealHost::commitTransaction() {
    if (!keepImages_) return store_.commit();
    // In a group the step's images join the group's, stored with it, when the step is kept.
    if (store_.inGroup()) {
        const Status status = store_.commit();
        if (status == st::kOk)
            images_.keepStep();
        else
            images_.dropStep();
        return status;
    }
    // A transaction of its own: its images are stored in it, or the entry is not posted.
    images_.keepStep();
    if (const Status s = storeImages(); s != st::kOk) {
        store_.abort();
        return s;
    }
    const Status status = store_.commit();
    if (status == st::kOk)
        images_.groupStored();
    else
        images_.dropGroup();
    return status;
}
Status RealHost::beginTrial() {
    return store_.beginTrial();
}
Status RealHost::endTrial() {
    return store_.endTrial();
}

// Must come before the module calls importRequest, which copies the request with goOnFrom in it.
// keptPoint() gives this earlier point until the run stores one of its own.
void RealHost::setGoOnFrom(const JournalPoint& point) {
    options_.request.goOnFrom = point.point;
    keptPoint_ = point;
    goOnReport_.reset();
    // Without a recorded length and at least one page the place stays empty, and the next
    // startReport makes a new file.
    if (point.reportLength >= 0 && point.point.reportPages > 0) {
        ReportPrinter::Place place;
        place.length = point.reportLength;
        place.pageNumber = point.reportPage;
        place.lineOnPage = point.reportLine;
        place.breakPending = point.reportBreak;
        goOnReport_ = place;
    }
}

bool RealHost::beginEntryGroups() {
    if (options_.request.dryRun || grouped_) return false;
    if (options_.commitEvery <= 1 && !journal_) return false;  // each entry commits on its own
    // A store that cannot hold a group commits each entry on its own, and keeps no points: a
    // point in a transaction of its own could fall behind its entries.
    if (store_.beginGroup() != st::kOk) return false;
    grouped_ = true;
    storedInGroups_ = true;
    sinceLastPoint_ = 0;
    lastPoint_ = std::chrono::steady_clock::now();
    return true;
}

// Each call while grouped counts as one entry, so it is to be called once per entry. With
// commitEvery at 100 the 100th call since the last point answers true, or an earlier one once
// commitInterval has passed. The clock is looked at just here, so no point falls due while an
// entry is being worked on.
bool RealHost::entryPointDue() {
    if (!grouped_) return false;
    ++sinceLastPoint_;
    return sinceLastPoint_ >= options_.commitEvery ||
           std::chrono::steady_clock::now() - lastPoint_ >= options_.commitInterval;
}

Status RealHost::storePoint(const RunPoint& point, bool last) {
    // What the group held is gone; what the run writes after this (its end) is stored as it
    // goes, and no point is kept any more.
    auto lose = [this](Status status) {
        if (keepImages_) images_.dropGroup();
        if (groupFailure_ == st::kOk) groupFailure_ = status;
        if (store_.inGroup()) store_.abandonGroup();
        grouped_ = false;
        unconfirmedPoint_.reset();
        return status;
    };
    // The group before was sent to be committed without waiting for the answer: it is taken as
    // stored once the store has confirmed it, before this point is written, and should the
    // server have refused it, the run stops at the point before it, which is what the company
    // holds.
    if (unconfirmedPoint_) {
        if (const Status confirmed = store_.confirmGroup()) return lose(confirmed);
        keptPoint_ = std::move(unconfirmedPoint_);
        unconfirmedPoint_.reset();
    }
    JournalPoint kept;
    kept.point = point;
    kept.keptAt = static_cast<std::int64_t>(std::time(nullptr));
    if (journal_) kept.importModified = journal_->identity.modified;
    if (printer_.isOpen()) {
        ReportPrinter::Place place;
        const Status flushed = printer_.flush(place);
        if (flushed == st::kOk) {
            kept.reportLength = place.length;
            kept.reportPage = place.pageNumber;
            kept.reportLine = place.lineOnPage;
            kept.reportBreak = place.breakPending;
        } else if (reportFailure_ == st::kOk) {
            reportFailure_ = flushed;
        }
    }
    if (reportFailure_ != st::kOk) {
        // A point says what the files hold; the report does not hold what the entries since the
        // last point printed, so they are given up with it, and a run that goes on prints them
        // again from where the last point left the report.
        abandonEntryGroups();
        return reportFailure_;
    }
    bool written = false;
    std::string error;
    if (journal_ && !journalFailed_) {
        if (journalPoints_ == kNoHandle)
            OpenJournalPoints(store_, options_.dataDirectory, journalPoints_, error);
        written =
            journalPoints_ != kNoHandle &&
            WriteJournalPoint(store_, journalPoints_, journal_->number, kept, error) == st::kOk;
    }
    // The group's before-images, in the transaction that commits its entries.
    if (keepImages_)
        if (const Status s = storeImages(); s != st::kOk) return lose(s);
    const Status status = last ? store_.endGroup() : store_.commitGroup();
    if (status != st::kOk) return lose(status);
    if (keepImages_) {
        images_.groupStored();
        images_.transactionEnded();
    }
    if (journal_ && !written && !journalFailed_) {
        // A journal that cannot be written leaves the entries as they are: the run goes on
        // without it, and says so once.
        journalFailed_ = true;
        notice("The run journal could not be written: " + error);
    }
    if (written || !journal_) {
        if (store_.groupCommitPending())
            unconfirmedPoint_ = kept;
        else
            keptPoint_ = kept;
    }
    sinceLastPoint_ = 0;
    lastPoint_ = std::chrono::steady_clock::now();
    return st::kOk;
}

Status RealHost::keepEntryPoint(const RunPoint& point) {
    // Success when there are no groups, so the caller need not ask first.
    if (!grouped_) return st::kOk;
    return storePoint(point, false);
}

void RealHost::abandonEntryGroups() {
    if (!grouped_) return;
    if (keepImages_) images_.dropGroup();
    if (store_.inGroup()) store_.abandonGroup();
    grouped_ = false;
}

Status RealHost::endEntryGroups(const RunPoint& point) {
    if (!grouped_) return st::kOk;
    const Status status = storePoint(point, true);
    // Cleared on failure as well, so a further call does nothing.
    grouped_ = false;
    return status;
}

// ---- Keyboard and prompt line
// --------------------------------------------------------------------

void RealHost::keyPrompt(std::string_view text) {
    keyPrompt_ = std::string(text);
}

void RealHost::waitKey() {
    ++keyWaits_;
    presenter_.waitKey(screen_, keyPrompt_);
}

void RealHost::setPromptLine(int value) {
    promptLine_ = value;
}
void RealHost::setPromptColumn(int value) {
    promptColumn_ = value;
}
void RealHost::savePromptLine() {
    // Saved positions form a stack, so save and restore pairs may nest. A restore without a save
    // leaves line and column alone.
    savedPrompts_.emplace_back(promptLine_, promptColumn_);
}
void RealHost::restorePromptLine() {
    if (savedPrompts_.empty()) return;
    promptLine_ = savedPrompts_.back().first;
    promptColumn_ = savedPrompts_.back().second;
    savedPrompts_.pop_back();
}

// ---- Screen
// --------------------------------------------------------------------------------------

void RealHost::closeWindow() {
    // The presenter is called on both sides of the close: the first call still finds the window on
    // the screen, the second finds it gone.
    presenter_.beforeCloseWindow(screen_);
    screen_.closeWindow();
    presenter_.afterCloseWindow(screen_);
}
void RealHost::refresh() {
    presenter_.refresh(screen_);
}
void RealHost::showProgress(std::int64_t done, std::int64_t total, std::int64_t records) {
    presenter_.progress(done, total, records);
}
void RealHost::endOfRunNotice(int code) {
    // The code is kept even when the notice is held back, since showEndNotice goes by this list.
    // It shows one notice however many codes there are, and shows it again if called again.
    endNotices_.push_back(code);
    if (!options_.holdEndNotice) presenter_.notice(screen_, "The run is complete.");
}
void RealHost::showEndNotice() {
    if (!endNotices_.empty()) presenter_.notice(screen_, "The run is complete.");
}
void RealHost::openWindow(int left, int top, int right, int bottom) {
    presenter_.flush(screen_);  // what was drawn before the window is shown before it
    screen_.openWindow(left, top, right, bottom);
}
void RealHost::setCursorInWindow(int column, int row) {
    screen_.setCursorInWindow(column, row);
}
void RealHost::setCursor(int column, int row) {
    screen_.setCursor(column, row);
}
void RealHost::writeText(int, std::string_view text) {
    screen_.write(text);
}
void RealHost::writeNumber(int, int width, std::int32_t value) {
    screen_.writeNumber(width, value);
}
void RealHost::writeTextAt(int column, int row, std::string_view text) {
    screen_.writeAt(column, row, text);
}
int RealHost::screenRows() {
    return VirtualScreen::kRows;
}

// ---- Import
// --------------------------------------------------------------------------------------

void RealHost::finishImport(std::string_view importPath, Status& status) {
    // The user's import file stays exactly as it was: the host only notes the end of the import.
    finished_.push_back(FinishedImport{std::string(importPath)});
    status = st::kOk;
}

std::string RealHost::leftHeaderText() {
    int y, m, d;
    CivilFromHostDate(currentDate(), y, m, d);
    // % keeps the sign in C++, so 100 is added before the second one: year 2024 gives 24, and -1
    // gives 99 instead of "-1".
    return fmt::format("{:02}/{:02}/{:02}", m, d, ((y % 100) + 100) % 100);
}

std::string RealHost::rightHeaderText() {
    ClockTime t;
    if (options_.fixedTime) {
        t = *options_.fixedTime;
    } else {
        const std::tm tm = LocalNow();
        t = ClockTime{tm.tm_hour, tm.tm_min};
    }
    // Wraps a time out of range: hour 24 shows as 00, hour -1 as 23. Minute 60 shows as 00 and
    // does not carry into the hour.
    return fmt::format("{:02}:{:02}", ((t.hour % 24) + 24) % 24, ((t.minute % 60) + 60) % 60);
}

void RealHost::importRequest(RunRequest& request) {
    request = options_.request;
}

Charset RealHost::codePage() {
    if (!codePage_) {
        CompanySettings settings;
        std::string error;
        const std::string path = buildPath(kCompanySettingsFile, contextRecord_.DataPath1.view(),
                                           contextRecord_.DataPath2.view());
        if (ReadCompanySettings(store_, path, settings, error) != st::kOk)
            notice("The company's code page could not be read, its texts are shown as Latin-1: " +
                   error);
        // Kept after a failed read too, so the store is asked once and the notice is not repeated
        // with every text.
        codePage_ = settings.codePage;
    }
    return *codePage_;
}

// ---- Locks
// ---------------------------------------------------------------------------------------

bool RealHost::acquireLock(int a, int b, int c) {
    if (locks_.acquire(a, b, c)) {
        // Recorded so that hostCleanup can release what the module leaves behind.
        held_.insert({a, b, c});
        return true;
    }
    ++lockRefusals_;
    return false;
}

void RealHost::releaseLock(int a, int b, int c) {
    locks_.release(a, b, c);
    held_.erase({a, b, c});
}

bool RealHost::interrupted() {
    return PendingInterrupt() != 0;
}

// ---- After the module
// ----------------------------------------------------------------------------

RealHost::Cleanup RealHost::hostCleanup() {
    Cleanup done;
    if (store_.inTransaction()) {
        store_.abort();
        done.rolledBack = true;
    }
    if (store_.inTrial()) {
        store_.endTrial();
        done.trialEnded = true;
    }
    // Entries the module left in a group without a point are not stored: the journal's last
    // point says where the run stands, and what is stored must agree with it.
    if (store_.inGroup()) {
        if (unconfirmedPoint_ && store_.confirmGroup() == st::kOk) keptPoint_ = unconfirmedPoint_;
        unconfirmedPoint_.reset();
        store_.abandonGroup();
        if (keepImages_) images_.dropGroup();
        done.groupAbandoned = true;
    }
    while (!held_.empty()) {
        const auto [a, b, c] = *held_.begin();
        releaseLock(a, b, c);
        ++done.locksReleased;
    }
    if (printer_.isOpen()) {
        endReport();
        done.reportEnded = true;
    }
    presenter_.finish(screen_);
    return done;
}

}  // namespace itpost
