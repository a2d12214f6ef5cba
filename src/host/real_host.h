// The real host: every service of the Host interface, assembled from the record store (SQLite in
// the data directory), the host-wide locks, the virtual screen and its presenter, the message
// catalogue, the report printer and the host context record of the data directory.
//
// Besides serving the module it keeps what it showed (messages, plain texts, notices, the virtual
// screen) and what it was asked to do (end-of-import calls, key waits, locks), so that a test or
// the command line can read it afterwards.
#pragma once
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "host/context.h"
#include "host/host.h"
#include "host/lock.h"
#include "host/presenter.h"
#include "host/printer.h"
#include "host/records/run_images.h"
#include "host/records/run_journal.h"
#include "host/records/store.h"
#include "host/screen.h"

namespace itpost {

struct ClockTime {
    int hour = 0;
    int minute = 0;
};

struct RealHostOptions {
    std::string dataDirectory;
    // Where the company's records are (SQLite in the data directory unless it names a
    // PostgreSQL database); the host-wide locks follow it.
    StoreSettings store;
    RunRequest request;  // what 1D00h hands to the module
    // The run's current date as a host date; the clock's local date when not given.
    std::optional<std::int32_t> fixedDate;
    // The time of day the report header shows; the clock's local time when not given (a fixed
    // time makes a report reproducible).
    std::optional<ClockTime> fixedTime;
    PresenterMode presenter = PresenterMode::kOff;
    std::FILE* out = stdout;
    int inFd = 0;
    bool noWait = false;  // no key wait, even on a terminal
    // The end-of-run notice (1306h) is kept back until showEndNotice(): the caller shows it once
    // it knows that the run did end as the notice says.
    bool holdEndNotice = false;
    // Commits in groups: the entries are stored every commitEvery entries, and at least every
    // commitInterval; 1 stores each entry's transaction on its own, as a host without groups.
    int commitEvery = 1;
    std::chrono::milliseconds commitInterval{200};
};

// The host cannot serve a data directory (it does not exist, or its context file is damaged).
struct HostError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ShownMessage {
    int number;
    int group;
    MessageParams params;
    std::string label;
    std::string text;
};

struct FinishedImport {
    std::string path;
};

class RealHost : public Host {
  public:
    explicit RealHost(RealHostOptions options);  // throws HostError
    ~RealHost() override;

    // ---- Host services ----
    void declareFile(const FileSchema& schema) override;
    void openKeyedFile(Status& status, std::string_view path, int keyPath, int word,
                       Handle& handle) override;
    void addRecord(Status& status, Handle h, const void* record) override;
    void readRecord(Status& status, Handle h, void* record, int mode) override;
    void rewriteRecord(Status& status, Handle h, const void* record) override;
    void openRecordFile(Status& status, Handle& handle, std::string_view path) override;
    void readRecordNumber(Status& status, Handle h, void* record, std::int32_t number) override;
    void writeRecordNumber(Status& status, Handle h, const void* record,
                           std::int32_t number) override;
    void closeRecordFile(Status& status, Handle h) override;

    void startReport(Status& status, const Text<9>& name, int a, int b, int c, int d,
                     int pageLength, std::string_view text) override;
    void newPage() override;
    void printRight(int endColumn, std::string_view text) override;
    void printText(int column, std::string_view text) override;
    void printCentred(int column, std::string_view text) override;
    void endLine() override;
    void endReport() override;
    void printDecimalRight(const Decimal& value, int endColumn) override;
    void printDecimalRight2(const Decimal& value, int endColumn, int flags) override;
    void printNumberRight(std::int32_t value, int endColumn) override;
    void printNumberAt(std::int32_t value, int column) override;
    void printYesNo(std::int16_t flag, int column) override;
    void printBytes6(const std::uint8_t* value, int column) override;
    void printValue32(std::int32_t value, int column) override;

    std::string buildPath(std::string_view name, std::string_view path1,
                          std::string_view path2) override;
    // Never the run's import or field description file (32), through whatever link they are
    // named; a link is removed itself.
    Status removeFile(std::string_view path) override;

    void readContext(HostContext& ctx) override;
    void writeContext(const HostContext& ctx) override;
    // Held in this host only: context.json keeps what the last writeContext saved.
    void setRunContext(const HostContext& ctx) override;

    void showText(std::string_view text) override;
    std::string messageText(int number, int group, const MessageParams& params,
                            std::string_view label) override;
    void showMessage(int number, int group, const MessageParams& params,
                     std::string_view label) override;

    Status beginTransaction() override;
    Status abortTransaction() override;
    Status commitTransaction() override;
    Status beginTrial() override;
    Status endTrial() override;
    bool beginEntryGroups() override;
    bool entryPointDue() override;
    Status keepEntryPoint(const RunPoint& point) override;
    Status endEntryGroups(const RunPoint& point) override;
    void abandonEntryGroups() override;

    void keyPrompt(std::string_view text) override;
    void waitKey() override;
    void setPromptLine(int value) override;
    void setPromptColumn(int value) override;
    void savePromptLine() override;
    void restorePromptLine() override;

    void closeWindow() override;
    void refresh() override;
    void showProgress(std::int64_t done, std::int64_t total, std::int64_t records) override;
    void endOfRunNotice(int code) override;
    void openWindow(int left, int top, int right, int bottom) override;
    void setCursorInWindow(int column, int row) override;
    void setCursor(int column, int row) override;
    void writeText(int attribute, std::string_view text) override;
    void writeNumber(int attribute, int width, std::int32_t value) override;
    void writeTextAt(int column, int row, std::string_view text) override;
    int screenRows() override;

    void finishImport(std::string_view importPath, Status& status) override;

    // The run date "MM/DD/YY" and the time "HH:MM".
    std::string leftHeaderText() override;
    std::string rightHeaderText() override;

    void importRequest(RunRequest& request) override;

    // The company's code page, read from its store at the first call and kept: it is set up with
    // the company and never changes under a run. One that cannot be read is Latin-1 (with a
    // notice), as texts were read before the company kept one.
    Charset codePage() override;

    bool acquireLock(int a, int b, int c) override;
    void releaseLock(int a, int b, int c) override;

    // A stop signal came while the module runs under StartModule.
    bool interrupted() override;

    // ---- The host's own side ----

    // What the host undid when the module had returned or ended.
    struct Cleanup {
        bool rolledBack = false;      // a transaction was still open
        bool trialEnded = false;      // a trial was still open (and is rolled back)
        int locksReleased = 0;        // locks still held
        bool reportEnded = false;     // a report was still open (what was printed is kept)
        bool groupAbandoned = false;  // entries held in a group were not stored
    };
    // Puts shared resources back after the module: rolls back a transaction and a trial still
    // open, releases every lock still held, ends a report still open, and shows what is pending on
    // the screen. Safe to call more than once.
    Cleanup hostCleanup();

    // A notice of the host itself (not from the module): shown and kept in hostNotices().
    void notice(std::string_view text);

    // The run journal's record of this run: each point the module keeps is written into the
    // journal in the same transaction as the entries it accounts for, and (but in a trial) each
    // entry's step keeps what its writes found before them (RUNIMAGES), so that the run can be
    // taken back.
    void setJournalRun(const JournalRun& run);
    // The run goes on from point, an earlier run's last kept point (the module is told in the
    // request); the report that run left is taken up where the point left it.
    void setGoOnFrom(const JournalPoint& point);
    // The last point that was stored with its entries (none before the first).
    const std::optional<JournalPoint>& keptPoint() const { return keptPoint_; }
    // Whether the run's entries were stored in groups: then keptPoint() says what is stored,
    // with a journal or without one (none kept: no entry), whatever the module counted.
    bool storedInGroups() const { return storedInGroups_; }
    // The first failure to store a group of entries (0: none); the entries after keptPoint()
    // are then not stored.
    Status groupFailure() const { return groupFailure_; }

    const std::string& dataDirectory() const { return options_.dataDirectory; }
    RecordStore& store() { return store_; }
    const VirtualScreen& screen() const { return screen_; }
    const std::vector<ShownMessage>& shownMessages() const { return messages_; }
    const std::vector<std::string>& shownTexts() const { return texts_; }
    const std::vector<std::string>& hostNotices() const { return notices_; }
    const std::vector<FinishedImport>& finishedImports() const { return finished_; }
    const std::vector<int>& endOfRunNotices() const { return endNotices_; }
    // Shows the end-of-run notice that holdEndNotice kept back, when the module gave one.
    void showEndNotice();
    int keyWaits() const { return keyWaits_; }
    const std::string& keyPromptText() const { return keyPrompt_; }
    int promptLine() const { return promptLine_; }
    int promptColumn() const { return promptColumn_; }
    const ReportPrinter& printer() const { return printer_; }
    // The first failure of any report of this host (start or write), 0 when none failed.
    Status reportFailure() const { return reportFailure_; }
    // The first failure to write the context record back, 0 when none failed.
    bool contextSaveFailed() const { return contextSaveFailed_; }
    const std::set<std::tuple<int, int, int>>& heldLocks() const { return held_; }
    int lockRefusals() const { return lockRefusals_; }
    // Why the last lock was refused when it was not another holder's: empty when it was.
    const std::string& lockFailure() const { return locks_.failure(); }
    std::int32_t currentDate() const;

  private:
    // The point into the journal, as a step of the group; the group stored with it when it
    // is one.
    Status storePoint(const RunPoint& point, bool last);
    // The before-images gathered since the last were stored, into the store's running
    // transaction; a failure is said, and they are gone.
    Status storeImages();
    // The images of a write outside a step: the group's, or stored at once when there is none.
    Status keepImagesOutsideSteps();
    std::string fileName(std::string_view path) const;

    // The files the module has open, by handle, and for one that was rewritten through, what
    // was last read through it: the record a rewrite replaces, as it was.
    struct OpenedFile {
        const FileSchema* schema = nullptr;  // none: a file the module did not declare
        bool rewritten = false;
        std::vector<std::uint8_t> lastRead;
    };
    OpenedFile* opened(Handle h);
    void noteOpened(Handle h, std::string_view path);
    std::map<std::string, FileSchema> schemas_;  // declared, by file name
    std::vector<OpenedFile> opened_;             // by handle
    bool keepImages_ = false;                    // a journaled run that is no trial
    RunImageWriter images_;

    RealHostOptions options_;
    std::optional<JournalRun> journal_;
    std::optional<JournalPoint> keptPoint_;
    std::optional<JournalPoint> unconfirmedPoint_;    // stored with a commit not yet answered
    Handle journalPoints_ = kNoHandle;                // the journal's point file, once open
    std::optional<ReportPrinter::Place> goOnReport_;  // the next report goes on from there
    bool grouped_ = false;         // the store holds the entries in groups, between the points
    bool storedInGroups_ = false;  // grouped_ was set once in the run
    int sinceLastPoint_ = 0;
    std::chrono::steady_clock::time_point lastPoint_{};
    Status groupFailure_ = st::kOk;
    bool journalFailed_ = false;
    ContextFile context_;
    HostContext contextRecord_{};
    RecordStore store_;
    HostLocks locks_;
    VirtualScreen screen_;
    Presenter presenter_;
    ReportPrinter printer_;

    std::vector<ShownMessage> messages_;
    std::vector<std::string> texts_;
    std::vector<std::string> notices_;
    std::vector<FinishedImport> finished_;
    std::vector<int> endNotices_;
    std::set<std::tuple<int, int, int>> held_;
    int lockRefusals_ = 0;
    int keyWaits_ = 0;
    std::string keyPrompt_;
    int promptLine_ = 0, promptColumn_ = 0;
    std::vector<std::pair<int, int>> savedPrompts_;
    Status reportFailure_ = 0;
    bool contextSaveFailed_ = false;
    std::optional<Charset> codePage_;
};

}  // namespace itpost
