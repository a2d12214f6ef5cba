/*
 * Runs the real host against a scratch data directory and checks what it leaves there and what it
 * remembers: context settings, paths, messages, the import request, reports, the code page and the
 * screen. The StartModule tests then let a module body stop half way, by a return, an exception or
 * a signal, with a transaction, a lock or a report still open. Afterwards they look from outside,
 * through a store and a lock object of their own, whether the record was kept and the lock is
 * free. Cases that could end or cripple the process run in a forked child, which answers by its
 * exit code.
 */
#include "host/real_host.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <new>

#include "host/forwarding_host.h"
#include "host/lock.h"
#include "host/records/company_settings.h"
#include "host/startup.h"
#include "support/host_devices.h"
#include "support/temp_dir.h"

namespace itpost {
namespace {

using testing::ReadWholeFile;
using testing::TempDir;
using testing::WriteWholeFile;

// Date and time are fixed so that header texts can be compared as constants: 03/14/25 and 09:05. A
// test that needs the running clock resets fixedDate.
RealHostOptions Options(const std::string& dir) {
    RealHostOptions o;
    o.dataDirectory = dir;
    o.fixedDate = HostDateFromCivil(2025, 3, 14);
    o.fixedTime = ClockTime{9, 5};
    return o;
}

Text<9> Name(std::string_view s) {
    return Text<9>::From(s);
}

TEST(RealHost, RefusesAMissingDataDirectory) {
    TempDir dir;
    EXPECT_THROW(RealHost{Options(dir.file("nowhere"))}, HostError);
    // The page length is a number, so a string in its place must stop the construction, and the
    // error has to name the entry for the user to find it.
    WriteWholeFile(dir.file("context.json"), R"({"PageLength": "long"})");
    try {
        RealHost host(Options(dir.path()));
        ADD_FAILURE() << "a damaged context file was accepted";
    } catch (const HostError& e) {
        EXPECT_NE(std::string(e.what()).find("PageLength"), std::string::npos) << e.what();
    }
}

TEST(RealHost, PrintSettingsWrittenBackAreWhatTheNextRunReads) {
    TempDir dir;
    {
        RealHost host(Options(dir.path()));
        HostContext ctx;
        host.readContext(ctx);
        EXPECT_EQ(ctx.PageLength, 66);
        ctx.PrintSetting358 = -1;
        ctx.PrintSetting398 = 0;
        ctx.PageLength = 66;
        ctx.PrintDestination.assign("Disk");
        ctx.reserved0[5] = 9;  // kept for the rest of this run
        host.writeContext(ctx);

        HostContext again;
        host.readContext(again);
        // Compares the whole block, so the reserved byte set above has to come back too, not just
        // the named settings.
        EXPECT_EQ(std::memcmp(&again, &ctx, sizeof ctx), 0);

        // The report changes them and puts back what it found.
        ctx.PrintSetting358 = 12;
        ctx.PrintSetting398 = 3;
        ctx.PageLength = 60;
        ctx.PrintDestination.assign("Print");
        host.writeContext(ctx);
    }
    // The first host is gone by now, so this one has nothing but the directory to go by. It must
    // find the last values written, 12, 3, 60 and Print, not the earlier -1, 0, 66 and Disk.
    RealHost next(Options(dir.path()));
    HostContext ctx;
    next.readContext(ctx);
    EXPECT_EQ(ctx.PrintSetting358, 12);
    EXPECT_EQ(ctx.PrintSetting398, 3);
    EXPECT_EQ(ctx.PageLength, 60);
    EXPECT_EQ(ctx.PrintDestination.view(), "Print");
    EXPECT_EQ(ctx.CurrentDate, HostDateFromCivil(2025, 3, 14));
}

TEST(RealHost, CurrentDateComesFromTheClockUnlessGiven) {
    TempDir dir;
    RealHostOptions o = Options(dir.path());
    o.fixedDate.reset();
    RealHost host(o);
    HostContext ctx;
    host.readContext(ctx);
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    const std::int32_t today = HostDateFromCivil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    // Around midnight the two readings may straddle a day.
    EXPECT_LE(std::abs(ctx.CurrentDate - today), 1);
}

TEST(RealHost, HeaderTextsAreTheRunDateAndTime) {
    TempDir dir;
    RealHost host(Options(dir.path()));
    EXPECT_EQ(host.leftHeaderText(), "03/14/25");
    EXPECT_EQ(host.rightHeaderText(), "09:05");
}

TEST(RealHost, BuildPathJoinsTheDataDirectoryPathsAndName) {
    TempDir dir;
    RealHost host(Options(dir.path()));
    // The name is given first but comes last in the path, after the data directory and the two
    // path parts. An empty part adds no slash of its own.
    EXPECT_EQ(host.buildPath("ICMASTER", "", ""), dir.path() + "/ICMASTER");
    EXPECT_EQ(host.buildPath("EXC.DEL", "CO1", ""), dir.path() + "/CO1/EXC.DEL");
    EXPECT_EQ(host.buildPath("EXC.DEL", "", "IC"), dir.path() + "/IC/EXC.DEL");
    EXPECT_EQ(host.buildPath("GLSTATUS", "CO1", "GL"), dir.path() + "/CO1/GL/GLSTATUS");
}

TEST(RealHost, MessagesAreShownAndKept) {
    TempDir dir;
    RealHost host(Options(dir.path()));
    MessageParams params{};
    // The value comes first and its position second: number 2 goes to position 1 and becomes the
    // status in the text, Buyer goes to position 2.
    host.setNumberParameter(2, 1, params);
    host.setTextParameter("Buyer", 2, params);
    host.showMessage(41, 1, params, "FilesAreOpen");
    // A number and group without a text of their own still give a readable message, made from the
    // two numbers.
    host.showMessage(7, 77, MessageParams{}, "Somewhere");
    host.showText("Import request will be aborted");
    ASSERT_EQ(host.shownMessages().size(), 2u);
    const ShownMessage& m = host.shownMessages()[0];
    EXPECT_EQ(m.number, 41);
    EXPECT_EQ(m.group, 1);
    EXPECT_EQ(m.label, "FilesAreOpen");
    EXPECT_EQ(m.text, "The Buyer file could not be opened (status 2).");
    EXPECT_EQ(MessageParameter(m.params, 2), "Buyer");
    EXPECT_EQ(host.shownMessages()[1].text, "Message 7 of group 77");
    EXPECT_EQ(host.messageText(41, 1, params, "ICPostC"), m.text);
    EXPECT_EQ(host.shownTexts(), std::vector<std::string>{"Import request will be aborted"});
}

TEST(RealHost, ImportRequestIsTheOneGivenAndTheImportFileIsNeverTouched) {
    TempDir dir;
    const std::string import = dir.file("items.del");
    WriteWholeFile(import, "\"A1\",\"Widget\"\r\n");
    ::chmod(import.c_str(), 0444);
    struct stat before {};
    ASSERT_EQ(::stat(import.c_str(), &before), 0);

    RealHostOptions o = Options(dir.path());
    o.request.importPath = import;
    o.request.record.ImportFileName.assign(import);
    o.request.record.LayoutCode = 1;
    o.request.record.ExceptionsFileName.assign("EXC");
    RealHost host(o);
    RunRequest got;
    host.importRequest(got);
    EXPECT_EQ(got.importPath, import);
    EXPECT_EQ(got.record.LayoutCode, 1);
    EXPECT_EQ(got.record.ExceptionsFileName.view(), "EXC");

    // Starts as a value that is not success, so a call that forgets to set the status fails the
    // check below.
    Status status = 99;
    host.finishImport(import, status);
    EXPECT_EQ(status, st::kOk);
    ASSERT_EQ(host.finishedImports().size(), 1u);
    EXPECT_EQ(host.finishedImports()[0].path, import);
    // Contents, mode and modification time down to the nanosecond are compared, so even a rewrite
    // with the same bytes would show.
    struct stat after {};
    ASSERT_EQ(::stat(import.c_str(), &after), 0);
    EXPECT_EQ(ReadWholeFile(import), "\"A1\",\"Widget\"\r\n");
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

TEST(RealHost, ReportGoesToTheDataDirectoryUnderItsName) {
    TempDir dir;
    RealHost host(Options(dir.path()));
    Status status = 99;
    host.startReport(status, Name("EXC"), 0, 3, 0, 0, 66, "");
    ASSERT_EQ(status, st::kOk);
    // Columns count from 1. Centred on 40, the five letters of Title take columns 38 to 42, which
    // leaves 29 blanks after the 8 characters of the date; 09:05 ends in column 78 and so starts
    // in 74. On the second line -42 ends in column 10, -12.50 in 30 and 1234567.89 in 50, while
    // the plain positions 12, 15, 17 and 52 are where a value starts.
    host.printText(1, host.leftHeaderText());
    host.printCentred(40, "Title");
    host.printRight(78, host.rightHeaderText());
    host.endLine();
    host.printNumberRight(-42, 10);
    host.printNumberAt(7, 12);
    host.printYesNo(1, 15);
    host.printYesNo(0, 17);
    host.printDecimalRight(Decimal::Make(-1250, 2), 30);
    host.printDecimalRight2(Decimal::Make(123456789, 2), 50, 0);
    host.printValue32(5, 52);
    host.endLine();
    host.endReport();
    EXPECT_EQ(host.reportFailure(), st::kOk);
    const std::string expected = "03/14/25" + std::string(29, ' ') + "Title" +
                                 std::string(31, ' ') + "09:05\n" + "       -42 7  Y N" +
                                 std::string(7, ' ') + "-12.50" + std::string(10, ' ') +
                                 "1234567.89 5\n\f";
    EXPECT_EQ(ReadWholeFile(dir.file("EXC.RPT")), expected);
}

TEST(RealHost, ReportNameMustBeAPlainName) {
    TempDir dir;
    RealHost host(Options(dir.path()));
    // The name becomes part of a path in the data directory, so a separator or .. could lead out
    // of it, and an empty or blank name would leave just the extension. Each is refused before a
    // file is made.
    for (const char* bad : {"", "../EXC", "a/b", "..", "  "}) {
        Status status = 0;
        host.startReport(status, Name(bad), 0, 3, 0, 0, 66, "");
        EXPECT_EQ(status, st::kInvalidParameter) << bad;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/../EXC.RPT"));
}

TEST(RealHost, ReportFollowsTheContextDataPaths) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("CO1"));
    WriteWholeFile(dir.file("context.json"), R"({"DataPath1": "CO1"})");
    RealHost host(Options(dir.path()));
    Status status = 99;
    host.startReport(status, Name("EXC"), 0, 3, 0, 0, 66, "");
    ASSERT_EQ(status, st::kOk);
    // No endLine follows: endReport itself ends a line that was begun before it writes the form
    // feed.
    host.printText(1, "x");
    host.endReport();
    EXPECT_EQ(ReadWholeFile(dir.file("CO1/EXC.RPT")), "x\n\f");
}

// Stores the company's code page as a name in COMPANYSET of directory (its records.db made).
void StoreCodePage(const std::string& directory, std::string_view name) {
    // A store of its own, apart from the host's, writes the settings. An ASSERT that fails here
    // leaves just this helper; the calling test goes on. The test below calls it twice for one
    // directory, and the second call replaces record 0.
    RecordStore store;
    store.declare(CompanySettingsSchema());
    ASSERT_EQ(store.createFiles(directory), st::kOk) << store.lastError();
    CompanySettingsRecord record{};
    record.CodePage.assign(name);
    Status status = st::kOk;
    Handle h = kNoHandle;
    store.openNumbered(status, h, directory + "/" + std::string(kCompanySettingsFile));
    ASSERT_EQ(status, st::kOk) << store.lastError();
    store.writeNumber(status, h, &record, 0);
    ASSERT_EQ(status, st::kOk) << store.lastError();
}

TEST(RealHost, TheCodePageIsTheCompanysFromItsStore) {
    struct Case {
        const char* what;
        const char* stored;  // nullptr: no COMPANYSET
        const char* dataPath;
        Charset codePage;
        bool notice;
    } cases[] = {
        {"no records at all", nullptr, "", Charset::kLatin1, false},
        {"a company of its own", "windows-1252", "", Charset::kWindows1252, false},
        {"a company under the context's data path", "cp850", "CO1", Charset::kCp850, false},
        {"a name this version does not know", "ebcdic", "", Charset::kLatin1, true},
        {"UTF-8, which no record texts are in", "utf-8", "", Charset::kLatin1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string directory = dir.path();
        // The settings then lie in the company's subdirectory. The context file that points there
        // is written before the host is built.
        if (*c.dataPath) {
            directory = dir.makeDirectory(c.dataPath);
            WriteWholeFile(dir.file("context.json"),
                           std::string(R"({"DataPath1": ")") + c.dataPath + "\"}");
        }
        if (c.stored) StoreCodePage(directory, c.stored);
        RealHost host(Options(dir.path()));
        EXPECT_EQ(host.codePage(), c.codePage);
        // A name that cannot be used falls back to Latin-1 and leaves one notice quoting it; a
        // directory without settings gets the same code page without a notice.
        ASSERT_EQ(host.hostNotices().size(), c.notice ? 1u : 0u);
        if (c.notice) {
            EXPECT_NE(host.hostNotices()[0].find(c.stored), std::string::npos);
        }
        // Read once: a run never sees it change, and is told of a fault once.
        if (c.stored) StoreCodePage(directory, "cp437");
        EXPECT_EQ(host.codePage(), c.codePage);
        EXPECT_EQ(host.hostNotices().size(), c.notice ? 1u : 0u);
    }
}

TEST(RealHost, AReportThatCannotBeWrittenIsReported) {
    TempDir dir;
    // A full disk: in a process of its own, no file may grow past one byte (the report is not
    // written through a link, so a link to a device that is always full is no longer a way).
    const pid_t pid = ::fork();
    // In the child a failed EXPECT would not reach the parent, so each check there has an exit
    // code of its own. _exit also keeps the child from running the rest of the tests.
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        RealHost host(Options(dir.path()));
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // child. The host is built before the limit is set, so what its constructor does is not
        // affected. The line lost is longer than the one byte allowed, so the report cannot be
        // completed.
        const struct rlimit one { 1, 1 };
        ::setrlimit(RLIMIT_FSIZE, &one);
        Status status = 99;
        host.startReport(status, Name("EXC"), 0, 3, 0, 0, 66, "");
        if (status != st::kOk) ::_exit(10);
        host.printText(1, "lost");
        host.endLine();
        host.endReport();
        if (host.reportFailure() != st::kShortWrite) ::_exit(11);
        if (host.hostNotices().size() != 1u) ::_exit(12);
        if (host.hostNotices()[0].find(
                "could not be written completely (status 104: the disk is full)") ==
            std::string::npos)
            ::_exit(13);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The exit code has a meaning only if the child ended by itself, so this is checked first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 not started, 11 no failure, 12 no notice, 13 text";
}

TEST(RealHost, SummaryNoteFlowReadsFromTheScreen) {
    TempDir dir;
    RealHost host(Options(dir.path()));
    host.keyPrompt("");
    host.openWindow(10, 5, 70, 17);
    host.setCursorInWindow(3, 6);
    host.writeText(1, "Use the Manage Exceptions command on file EXC");
    host.savePromptLine();
    host.setPromptLine(8);
    host.setPromptColumn(23);
    host.waitKey();
    EXPECT_EQ(host.promptLine(), 8);
    host.restorePromptLine();
    EXPECT_EQ(host.promptLine(), 0);
    // Window positions are added to the window's corner: column 10 + 3 = 13, row 5 + 6 = 11.
    // Closing the window must leave row 11 empty again.
    EXPECT_EQ(host.screen().textAt(13, 11, 7), "Use the");
    host.closeWindow();
    EXPECT_EQ(host.screen().windowDepth(), 0);
    EXPECT_TRUE(host.screen().rowTrimmed(11).empty());
    EXPECT_EQ(host.keyWaits(), 1);
    EXPECT_EQ(host.screenRows(), 25);
    host.endOfRunNotice(90);
    EXPECT_EQ(host.endOfRunNotices(), std::vector<int>{90});
}

// A host that fails exactly one service; everything else reaches the real host.
class RefusingLockHost : public ForwardingHost {
  public:
    using ForwardingHost::ForwardingHost;
    // Answers without calling the wrapped host, so a refusal leaves no lock behind in the real
    // one.
    bool acquireLock(int, int, int) override {
        ++refused;
        return false;
    }
    int refused = 0;
};

TEST(ForwardingHost, OverridesOneServiceAndForwardsTheRest) {
    TempDir dir;
    RealHost real(Options(dir.path()));
    RefusingLockHost host(real);
    // The calls go through the base class, as a module would make them, so the override has to be
    // reached by virtual dispatch.
    Host& h = host;
    EXPECT_FALSE(h.acquireLock(0, 0, 2));
    EXPECT_EQ(host.refused, 1);
    EXPECT_TRUE(real.heldLocks().empty());

    h.writeTextAt(0, 3, "Posting I/C Inventory Items");
    EXPECT_EQ(real.screen().rowTrimmed(3), std::string(26, ' ') + "Posting I/C Inventory Items");
    EXPECT_EQ(h.buildPath("X", "", ""), dir.path() + "/X");
    EXPECT_EQ(h.leftHeaderText(), "03/14/25");
    MessageParams p{};
    h.setTextParameter("Buyer", 2, p);
    h.showMessage(41, 1, p, "FilesAreOpen");
    ASSERT_EQ(real.shownMessages().size(), 1u);
    EXPECT_EQ(real.shownMessages()[0].label, "FilesAreOpen");
}

// The start-up: whatever way the module ends, the host gets its shared resources back.
class StartModuleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Makes the empty file that the host opens later. The schema has to be declared first,
        // since createFiles makes the files of the declared schemas.
        store.declare(schema);
        ASSERT_EQ(store.createFiles(dir.path()), st::kOk);
    }
    // Begins a transaction, adds a record and takes the posting lock, as a module would.
    void halfWay(Host& h) {
        // The host has a store apart from the fixture's, so it must be told the schema before it
        // can open the file. Transaction and lock stay open on return, for the caller to finish or
        // for StartModule to clean up. A failed ASSERT leaves halfWay alone, and the module goes
        // on after the call.
        h.declareFile(schema);
        Status status = 0;
        Handle handle = kNoHandle;
        h.openKeyedFile(status, dir.file("TESTFILE"), 1, 1, handle);
        ASSERT_EQ(status, st::kOk);
        ASSERT_TRUE(h.acquireLock(0, 0, 2));
        ASSERT_EQ(h.beginTransaction(), st::kOk);
        const std::uint8_t record[8] = {'K', 'E', 'Y', '1', 1, 2, 3, 4};
        h.addRecord(status, handle, record);
        ASSERT_EQ(status, st::kOk);
    }
    // Whether the record of halfWay is in the file, read by a store of its own.
    bool recordStored() {
        RecordStore other;
        other.declare(schema);
        Status status = 0;
        Handle handle = kNoHandle;
        other.openKeyed(status, dir.file("TESTFILE"), 1, handle);
        EXPECT_EQ(status, st::kOk);
        // Only the four key bytes are filled in for the exact read; the rest of the buffer is room
        // for the record. A status other than success counts as not stored.
        std::uint8_t record[8] = {'K', 'E', 'Y', '1'};
        other.read(status, handle, record, kReadExact);
        return status == st::kOk;
    }
    // Asks by trying: a second lock object is refused while another holds the lock, even within
    // one process. A lock it gets is given back at once, so the check does not disturb what
    // follows.
    bool lockFree() {
        HostLocks other(dir.path());
        const bool got = other.acquire(0, 0, 2);
        if (got) other.release(0, 0, 2);
        return got;
    }

    TempDir dir;
    RecordStore store;
    FileSchema schema{"TESTFILE", 8, false, {{{0, 4, KeyKind::kBytes}}}};
};

TEST_F(StartModuleTest, FatalExitRollsBackAndReleasesTheLock) {
    RealHost host(Options(dir.path()));
    const StartResult r = StartModule(host, [&] {
        halfWay(host);
        EXPECT_FALSE(lockFree());  // the lock is really held while the module runs
        // StartModule catches this and reports it as the way the module ended, so the checks below
        // run as after a normal return.
        throw ModuleExit{};
    });
    EXPECT_EQ(r.end, ModuleEnd::kFatalExit);
    EXPECT_TRUE(r.cleanup.rolledBack);
    EXPECT_FALSE(host.store().inTransaction());
    EXPECT_EQ(r.cleanup.locksReleased, 1);
    EXPECT_TRUE(host.heldLocks().empty());
    EXPECT_TRUE(lockFree());
    EXPECT_FALSE(recordStored());
}

// A stop signal while the module runs is noted for it to ask about, and the process goes on; a
// second one ends the process as the signal does (the entry's transaction is undone by the store
// and the lock by the kernel). Each case runs in a child process of its own.
TEST_F(StartModuleTest, AStopSignalIsNotedAndASecondOneEndsTheProcess) {
    struct Case {
        int signal;
        int raised;     // times, inside the module
        bool survives;  // the process goes on after the module
    } cases[] = {{SIGINT, 1, true},
                 {SIGTERM, 1, true},
                 {SIGHUP, 1, true},
                 {SIGINT, 2, false},
                 {SIGTERM, 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.signal) + " x" + std::to_string(c.raised));
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Only exit codes from here: the child must not run the test's own ending.
            RealHost host(Options(dir.path()));
            // Read inside the module because the mark is cleared by the time StartModule returns,
            // which exit code 5 checks.
            bool noted = false;
            const StartResult r = StartModule(host, [&] {
                halfWay(host);
                // raise returns after the handler has run, so the first signal is already noted
                // when the second is sent. The second ends the child within this loop, and none of
                // the exit codes below is reached.
                for (int i = 0; i < c.raised; ++i) ::raise(c.signal);
                noted = host.interrupted();
            });
            // With no new action given, sigaction just reports the present one. StartModule must
            // have put back the default it found, or a later signal would be swallowed.
            struct sigaction now {};
            ::sigaction(c.signal, nullptr, &now);
            if (!noted) ::_exit(3);
            if (r.interruptSignal != c.signal) ::_exit(4);
            if (host.interrupted()) ::_exit(5);         // the next module starts uninterrupted
            if (now.sa_handler != SIG_DFL) ::_exit(6);  // the disposition found is back
            if (!r.cleanup.rolledBack || r.cleanup.locksReleased != 1) ::_exit(7);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (c.survives) {
            ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
            EXPECT_EQ(WEXITSTATUS(status), 0);
        } else {
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), c.signal);
        }
        // The child has been waited for, so its files are closed and its locks dropped. Both must
        // hold in each case, as the next child takes the same lock and adds the same record in the
        // same directory.
        EXPECT_TRUE(lockFree());
        EXPECT_FALSE(recordStored());
    }
}

TEST_F(StartModuleTest, ModuleRunningOnAWrappingHostIsCleanedUpToo) {
    RealHost host(Options(dir.path()));
    // The module sees the wrapper while StartModule is given the real host. Transaction and lock
    // end up in the real host through forwarding, so the clean-up finds them there.
    ForwardingHost wrapper(host);
    const StartResult r = StartModule(host, [&] {
        halfWay(wrapper);
        throw ModuleExit{};
    });
    EXPECT_EQ(r.end, ModuleEnd::kFatalExit);
    EXPECT_TRUE(r.cleanup.rolledBack);
    EXPECT_FALSE(host.store().inTransaction());
    EXPECT_TRUE(lockFree());
    EXPECT_FALSE(recordStored());
}

TEST_F(StartModuleTest, AllocationFailureShowsInsufficientMemory) {
    RealHost host(Options(dir.path()));
    const StartResult r = StartModule(host, [&] {
        // The transaction and lock are open when memory runs out, so this end must undo the same
        // things as a fatal exit, and also show its text.
        halfWay(host);
        throw std::bad_alloc();
    });
    EXPECT_EQ(r.end, ModuleEnd::kOutOfMemory);
    EXPECT_EQ(host.shownTexts(), std::vector<std::string>{" Insufficient Memory "});
    EXPECT_TRUE(r.cleanup.rolledBack);
    EXPECT_TRUE(lockFree());
    EXPECT_FALSE(recordStored());
}

TEST_F(StartModuleTest, NormalReturnKeepsWhatWasCommittedAndEndsAnOpenReport) {
    RealHost host(Options(dir.path()));
    const StartResult r = StartModule(host, [&] {
        halfWay(host);
        // The module finishes its own transaction and lock here, so the clean-up must find
        // neither: nothing rolled back, 0 locks released. The report is left open in the middle of
        // a line, and ending it adds the newline and the form feed.
        ASSERT_EQ(host.commitTransaction(), st::kOk);
        host.releaseLock(0, 0, 2);
        Status status = 0;
        host.startReport(status, Name("EXC"), 0, 3, 0, 0, 66, "");
        host.printText(1, "printed before the module stopped");
    });
    EXPECT_EQ(r.end, ModuleEnd::kReturned);
    EXPECT_FALSE(r.cleanup.rolledBack);
    EXPECT_EQ(r.cleanup.locksReleased, 0);
    EXPECT_TRUE(r.cleanup.reportEnded);
    EXPECT_TRUE(recordStored());
    EXPECT_EQ(ReadWholeFile(dir.file("EXC.RPT")), "printed before the module stopped\n\f");
}

}  // namespace
}  // namespace itpost
