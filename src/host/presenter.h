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
// A key wait happens only when both standard input and the output are terminals. Characters that
// would steer a terminal (controls, escape sequences from an import file's record) are shown as
// "?"; the screen keeps them as they were written.
#pragma once
#include <bitset>
#include <chrono>
#include <cstdio>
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
    // The end of the run: shows what is still pending, the final counters and ends their line.
    void finish(VirtualScreen& screen);

    // Characters a terminal shows as they are: controls and DEL become "?"; the arrows of the
    // screen (18h up, 19h down) become "^" and "v".
    static std::string Printable(std::string_view text);

  private:
    void line(std::string_view text);  // a whole line, after ending the counters line
    void showCounters();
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
    std::size_t countersWidth_ = 0;  // characters on the terminal's counters line
    bool countersOnLine_ = false;    // the terminal's cursor stands at the end of that line
    std::chrono::steady_clock::time_point countersTime_{};
    bool countersEverShown_ = false;
};

}  // namespace itpost
