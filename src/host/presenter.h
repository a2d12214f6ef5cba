// Shows the virtual screen to a person. The module draws on the virtual screen; the host tells the
// presenter when the screen was refreshed, when a window comes and goes, and what messages were
// shown, and the presenter turns that into output a person can follow:
//
//  - on a terminal: each text of the screen outside windows (the title) once, the counters line
//    (the bottom row) rewritten in place with a carriage return, at most every throttle interval
//    and always in its last state at the end, windows as framed boxes, and messages as lines
//    naming the routine that reported them;
//  - anywhere else (a pipe, a file, CI): the same as plain lines, windows without their frames,
//    and the counters only in their final state (or before another line would hide them);
//  - quiet: messages and plain texts only.
//
// On a terminal the counters line also shows how far the input was read, the records per second
// and the time left, when the run says how far it got.
//
// A key wait happens only when both standard input and the output are terminals, and not when
// the options turn it off. Characters that
// would steer a terminal (controls, escape sequences from an import file's record) are shown as
// "?"; the screen keeps them as they were written.
#pragma once
#include <bitset>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "host/screen.h"

namespace itpost {

enum class PresenterMode {
    kOff,       // shows nothing (tests)
    kQuiet,     // messages and plain texts only
    kPlain,     // plain lines, final counters
    kTerminal,  // framed windows, counters in place
    kAuto,      // kTerminal when the output is a terminal, else kPlain
};

class Presenter {
  public:
    struct Options {
        PresenterMode mode = PresenterMode::kOff;
        std::FILE* out = stdout;
        int inFd = 0;  // where key waits read; they only happen when it is a terminal
        std::chrono::milliseconds throttle{100};
        // No key wait at all, even on a terminal (a script, a wrapper that gives a terminal).
        bool noWait = false;
        // The clock of the progress shown on a terminal (tests give their own).
        std::function<std::chrono::steady_clock::time_point()> clock;
    };

    Presenter() : Presenter(Options{}) {}
    explicit Presenter(const Options& options);

    PresenterMode mode() const { return mode_; }
    bool keyWaitsPossible() const { return keyWaits_; }

    // The screen was refreshed (1204h): cheap; shows the counters line when due.
    void refresh(VirtualScreen& screen);
    // Shows whatever changed on the screen and has not been shown yet (texts, the current
    // window, the counters). Called before anything else is printed.
    void flush(VirtualScreen& screen);
    // Around closing a window: the window is shown before it goes if it was never shown.
    void beforeCloseWindow(VirtualScreen& screen);
    void afterCloseWindow(VirtualScreen& screen);

    // A message with the label of the routine that reported it ("FilesAreOpen: ...").
    void message(VirtualScreen& screen, std::string_view label, std::string_view text);
    // A plain text (0B00h).
    void text(VirtualScreen& screen, std::string_view text);
    // A host notice such as the end of the run; not shown when quiet.
    void notice(VirtualScreen& screen, std::string_view text);
    // 1007h: shows the screen, then waits for a key when that is possible. prompt may be empty.
    void waitKey(VirtualScreen& screen, std::string_view prompt);
    // How far the run has got (1206h): done of total units of its input (total 0: not known)
    // and records handled. A terminal's counters line then also shows the share done, the
    // records per second and the time left; nothing else changes.
    void progress(std::int64_t done, std::int64_t total, std::int64_t records);
    // The end of the run: shows what is still pending, the final counters and ends their line.
    void finish(VirtualScreen& screen);

    // Characters a terminal shows as they are: controls and DEL become "?"; the arrows of the
    // screen (18h up, 19h down) become "^" and "v".
    static std::string Printable(std::string_view text);

  private:
    void line(std::string_view text);  // a whole line, after ending the counters line
    void showCounters();
    std::string progressText() const;  // what a terminal shows after the counters
    void showWindow(const VirtualScreen& screen);
    void showBaseRows(const VirtualScreen& screen);
    void collect(VirtualScreen& screen);

    PresenterMode mode_;
    std::FILE* out_;
    int inFd_;
    bool keyWaits_ = false;
    std::chrono::milliseconds throttle_;

    std::bitset<VirtualScreen::kRows> dirty_;
    std::string lastRows_[VirtualScreen::kRows];  // what was last printed of each row
    bool windowDirty_ = false;

    std::string counters_;           // the counters line as it is now
    std::string countersShown_;      // as it was last shown
    std::string progressShown_;      // the progress last shown beside it (terminal)
    std::size_t countersWidth_ = 0;  // characters on the terminal's counters line
    bool countersOnLine_ = false;    // the terminal's cursor stands at the end of that line
    std::chrono::steady_clock::time_point countersTime_{};
    bool countersEverShown_ = false;

    std::function<std::chrono::steady_clock::time_point()> clock_;
    bool progressKnown_ = false;
    std::int64_t progressDone_ = 0, progressTotal_ = 0, progressRecords_ = 0;
    std::chrono::steady_clock::time_point progressStart_{}, progressNow_{};
};

}  // namespace itpost
