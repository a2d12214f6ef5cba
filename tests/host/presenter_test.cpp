#include "host/presenter.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace itpost {
namespace {

// A presenter writing into a temporary file, and what it wrote.
class PresenterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        out = std::tmpfile();
        ASSERT_NE(out, nullptr);
    }
    void TearDown() override { std::fclose(out); }

    Presenter make(PresenterMode mode, std::chrono::milliseconds throttle) {
        Presenter::Options o;
        o.mode = mode;
        o.out = out;
        o.throttle = throttle;
        return Presenter(o);
    }
    std::string output() {
        std::fflush(out);
        std::rewind(out);
        std::string s;
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, out)) > 0) s.append(buf, n);
        return s;
    }
    // What ShowCounts does.
    void counts(Presenter& p, int posted, int rejected) {
        screen.setCursor(2, VirtualScreen::kRows);
        screen.write("Items");
        screen.write(" Posted: ");
        screen.writeNumber(1, posted);
        if (rejected > 0) {
            screen.write("   Rejected: ");
            screen.writeNumber(1, rejected);
        }
        p.refresh(screen);
    }
    static int Count(const std::string& s, const std::string& what) {
        int n = 0;
        for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
        return n;
    }

    std::FILE* out = nullptr;
    VirtualScreen screen;
};

TEST_F(PresenterTest, PlainOutputShowsTheTitleOnceAndOnlyTheFinalCounters) {
    Presenter p = make(PresenterMode::kPlain, std::chrono::milliseconds(0));
    screen.writeAt(0, 3, "Posting I/C Inventory Items");
    for (int i = 0; i <= 1000; ++i) counts(p, i, i / 10);
    p.finish(screen);
    EXPECT_EQ(output(), "Posting I/C Inventory Items\n Items Posted: 1000   Rejected: 100\n");
}

TEST_F(PresenterTest, TerminalRewritesTheCountersInPlace) {
    Presenter p = make(PresenterMode::kTerminal, std::chrono::milliseconds(0));
    screen.writeAt(0, 3, "Title");
    counts(p, 1, 0);
    counts(p, 2, 0);
    counts(p, 2, 1);
    p.finish(screen);
    EXPECT_EQ(output(),
              std::string(37, ' ') + "Title\n" +
                  "\r Items Posted: 1\r Items Posted: 2\r Items Posted: 2   Rejected: 1\n");
}

TEST_F(PresenterTest, TerminalCountersAreThrottledAndTheLastStateIsAlwaysShown) {
    // A throttle far longer than the test: only the first state and the final one may show.
    Presenter p = make(PresenterMode::kTerminal, std::chrono::hours(1));
    for (int i = 1; i <= 100000; ++i) counts(p, i, 0);
    p.finish(screen);
    const std::string s = output();
    EXPECT_EQ(Count(s, "\r"), 2) << s;
    EXPECT_NE(s.find("\r Items Posted: 1"), std::string::npos);
    EXPECT_NE(s.find("\r Items Posted: 100000\n"), std::string::npos);
}

TEST_F(PresenterTest, MessagesNameTheRoutineAndComeAfterTheCountersSoFar) {
    Presenter p = make(PresenterMode::kTerminal, std::chrono::hours(1));
    counts(p, 1, 0);
    counts(p, 2, 0);  // held back by the throttle
    p.message(screen, "FilesAreOpen", "The Buyer file could not be opened (status 2).");
    p.text(screen, "Import request will be aborted");
    p.finish(screen);
    EXPECT_EQ(output(),
              "\r Items Posted: 1\r Items Posted: 2\n"
              "FilesAreOpen: The Buyer file could not be opened (status 2).\n"
              "Import request will be aborted\n");
}

TEST_F(PresenterTest, TerminalShowsAWindowAsAFramedBox) {
    Presenter p = make(PresenterMode::kTerminal, std::chrono::milliseconds(0));
    screen.openWindow(3, 2, 12, 5);
    screen.writeAt(1, 1, "hello");
    screen.writeAt(2, 2, "world");
    p.beforeCloseWindow(screen);
    screen.closeWindow();
    p.afterCloseWindow(screen);
    p.finish(screen);
    EXPECT_EQ(output(),
              "  +--------+\n"
              "  |hello   |\n"
              "  | world  |\n"
              "  +--------+\n");
}

TEST_F(PresenterTest, PlainShowsTheWindowTextWithoutItsFrame) {
    Presenter p = make(PresenterMode::kPlain, std::chrono::milliseconds(0));
    screen.openWindow(10, 5, 70, 17);
    screen.writeAt(3, 2, "Note: You attempted to import 2 I/C Inventory Items.");
    screen.writeAt(3, 4, "field validation errors.");
    p.waitKey(screen, "");  // not a terminal: shows the window, does not wait
    p.beforeCloseWindow(screen);
    screen.closeWindow();
    p.afterCloseWindow(screen);
    p.finish(screen);
    EXPECT_EQ(output(),
              "Note: You attempted to import 2 I/C Inventory Items.\n"
              "\n"
              "field validation errors.\n");
}

TEST_F(PresenterTest, ControlCharactersNeverReachTheTerminal) {
    Presenter p = make(PresenterMode::kPlain, std::chrono::milliseconds(0));
    p.message(screen, "BuildFT",
              std::string("bad \x1b[2J record\x07\x19 \xC2\x9B"
                          "1m\x7F\tend"));
    EXPECT_EQ(output(), "BuildFT: bad \\x1b[2J record\\x07v \\x9b1m\\x7f\tend\n");
}

TEST_F(PresenterTest, QuietShowsMessagesOnlyAndOffShowsNothing) {
    {
        Presenter p = make(PresenterMode::kQuiet, std::chrono::milliseconds(0));
        screen.writeAt(0, 3, "Title");
        counts(p, 5, 1);
        p.notice(screen, "The run is complete.");
        p.message(screen, "OpenImport", "text");
        p.finish(screen);
    }
    EXPECT_EQ(output(), "OpenImport: text\n");
    Presenter off = make(PresenterMode::kOff, std::chrono::milliseconds(0));
    off.message(screen, "x", "y");
    off.waitKey(screen, "");
    off.finish(screen);
    EXPECT_EQ(output(), "OpenImport: text\n");
}

TEST_F(PresenterTest, AutoIsPlainWhenTheOutputIsNotATerminal) {
    Presenter p = make(PresenterMode::kAuto, std::chrono::milliseconds(0));
    EXPECT_EQ(p.mode(), PresenterMode::kPlain);
    EXPECT_FALSE(p.keyWaitsPossible());
}

// ---- Progress beside a terminal's counters --------------------------------------------------

// A clock the test moves by hand.
struct HandClock {
    std::chrono::steady_clock::time_point now{};
    void advance(std::chrono::milliseconds by) { now += by; }
};

TEST_F(PresenterTest, ATerminalShowsTheShareTheRateAndTheTimeLeftBesideTheCounters) {
    HandClock clock;
    Presenter::Options o;
    o.mode = PresenterMode::kTerminal;
    o.out = out;
    o.throttle = std::chrono::milliseconds(0);
    o.clock = [&clock] { return clock.now; };
    Presenter p(o);
    struct Step {
        std::int64_t done, total, records;
        int advanceMs;
        int posted, rejected;
        const char* shown;
    } steps[] = {
        // Before the first entry nothing can be measured: the share alone.
        {0, 1000, 0, 0, 0, 0, "\r Items Posted: 0   0%"},
        // 50 entries in a second, a quarter of the file: three seconds to go.
        {250, 1000, 50, 1000, 48, 2, "\r Items Posted: 48   Rejected: 2   25%   50/s   0:03 left"},
        // Minutes and hours.
        {1, 1000, 60, 119000, 49, 2,
         "\r Items Posted: 49   Rejected: 2   0%   0/s   33:18:00 left"},
        // The end of the file: no time left is said.
        {1000, 1000, 200, 1000, 198, 2, "\r Items Posted: 198   Rejected: 2   100%   1/s"},
        // A size that is not known (a pipe): the rate alone.
        {5000, 0, 400, 0, 398, 2, "\r Items Posted: 398   Rejected: 2   3/s"},
    };
    for (const Step& step : steps) {
        clock.advance(std::chrono::milliseconds(step.advanceMs));
        p.progress(step.done, step.total, step.records);
        counts(p, step.posted, step.rejected);
        // (A shorter line is followed by blanks over what the longer one showed.)
        EXPECT_NE(output().find(step.shown), std::string::npos) << step.shown << "\n" << output();
    }
}

TEST_F(PresenterTest, ProgressIsShownOnATerminalOnly) {
    // Plain output keeps its counters as they were: the final state alone, without progress.
    Presenter p = make(PresenterMode::kPlain, std::chrono::milliseconds(0));
    p.progress(0, 1000, 0);
    counts(p, 1, 0);
    p.progress(1000, 1000, 2);
    counts(p, 2, 0);
    p.finish(screen);
    EXPECT_EQ(output(), " Items Posted: 2\n");
}

TEST_F(PresenterTest, TheLastProgressIsShownAtTheEndEvenWhenTheCountersDidNotChange) {
    HandClock clock;
    Presenter::Options o;
    o.mode = PresenterMode::kTerminal;
    o.out = out;
    o.throttle = std::chrono::hours(1);
    o.clock = [&clock] { return clock.now; };
    Presenter p(o);
    p.progress(0, 100, 0);
    counts(p, 1, 0);
    clock.advance(std::chrono::milliseconds(500));
    p.progress(100, 100, 1);  // the end of the file; the counters stay as they were
    counts(p, 1, 0);
    p.finish(screen);
    EXPECT_EQ(output(), "\r Items Posted: 1   0%\r Items Posted: 1   100%   2/s\n");
}

// ---- The key wait ---------------------------------------------------------------------------

TEST(PresenterKeyWait, ATerminalWaitsForAKeyUnlessTheWaitIsTurnedOff) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::FILE* terminal = ::fdopen(::dup(slave), "w");
    ASSERT_NE(terminal, nullptr);
    for (const bool noWait : {false, true}) {
        SCOPED_TRACE(noWait ? "no wait" : "wait");
        Presenter::Options o;
        o.mode = PresenterMode::kAuto;
        o.out = terminal;
        o.inFd = slave;
        o.noWait = noWait;
        Presenter p(o);
        EXPECT_EQ(p.mode(), PresenterMode::kTerminal);
        EXPECT_EQ(p.keyWaitsPossible(), !noWait);
        // The key is there before the wait: a wait takes it, no wait leaves it.
        ASSERT_EQ(::write(master, "x", 1), 1);
        VirtualScreen screen;
        p.waitKey(screen, "");
        p.finish(screen);
        tcflush(slave, TCIFLUSH);
    }
    // What the terminal showed: the prompt once, for the wait alone.
    std::fclose(terminal);
    ::close(slave);
    std::string shown;
    char buffer[1024];
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) {
        shown.append(buffer, static_cast<std::size_t>(n));
        if (shown.find("continue.") != std::string::npos) break;
    }
    ::close(master);
    std::size_t prompts = 0;
    for (std::size_t at = shown.find("Press any key"); at != std::string::npos;
         at = shown.find("Press any key", at + 1))
        ++prompts;
    EXPECT_EQ(prompts, 1u) << shown;
}

}  // namespace
}  // namespace itpost
