#include "host/presenter.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "host/codepage.h"
#include "host/startup.h"

namespace itpost {

namespace {
// Rows are counted from 1, so row r has its bit at dirty_[r - 1].
constexpr int kCountersRow = VirtualScreen::kRows;  // the bottom row

// A mode given outright is kept even if the output is no terminal. A null out gives kPlain here,
// which the constructor then turns into kOff.
PresenterMode Resolve(PresenterMode mode, std::FILE* out) {
    if (mode != PresenterMode::kAuto) return mode;
    return out && ::isatty(::fileno(out)) ? PresenterMode::kTerminal : PresenterMode::kPlain;
}

void TrimRight(std::string& s) {
    const std::size_t e = s.find_last_not_of(' ');
    s.resize(e == std::string::npos ? 0 : e + 1);
}

// Reads one key without waiting for Enter and without echo; the terminal's settings are put back.
void ReadOneKey(int fd) {
    // When the settings cannot be read, they are neither changed nor put back.
    termios saved{};
    const bool raw = ::tcgetattr(fd, &saved) == 0;
    if (raw) {
        termios t = saved;
        t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        // With these two values a read returns as soon as one byte is there, with no time limit.
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        ::tcsetattr(fd, TCSANOW, &t);
    }
    // A stop signal ends the wait as a key would: the handler lets the read go on, and a user who
    // had to press Ctrl-C twice would leave the terminal without its echo.
    pollfd wait{fd, POLLIN, 0};
    // The wait is cut into slices of 100 ms, so a signal that arrives just before poll is noticed
    // at the next turn of the loop.
    while (PendingInterrupt() == 0) {
        const int ready = ::poll(&wait, 1, 100);
        if (ready < 0 && errno == EINTR) continue;
        if (ready != 0) {
            char c;
            while (::read(fd, &c, 1) < 0 && errno == EINTR) {
            }
            break;
        }
    }
    if (raw) ::tcsetattr(fd, TCSANOW, &saved);
}
}  // namespace

Presenter::Presenter(const Options& options)
    : mode_(Resolve(options.mode, options.out)),
      out_(options.out),
      inFd_(options.inFd),
      throttle_(options.throttle),
      clock_(options.clock ? options.clock : [] { return std::chrono::steady_clock::now(); }) {
    // This has to come before keyWaits_ is worked out: a null out_ must not reach fileno.
    if (!out_) mode_ = PresenterMode::kOff;
    keyWaits_ = !options.noWait && mode_ == PresenterMode::kTerminal && ::isatty(inFd_) &&
                ::isatty(::fileno(out_));
}

// Stores the figures and prints nothing; they appear when the counters line is next drawn. The
// first call sets the start of the measured time, so no rate is shown until a later one.
void Presenter::progress(std::int64_t done, std::int64_t total, std::int64_t records) {
    if (mode_ != PresenterMode::kTerminal) return;
    progressNow_ = clock_();
    if (!progressKnown_) progressStart_ = progressNow_;
    progressKnown_ = true;
    progressDone_ = done;
    progressTotal_ = total;
    progressRecords_ = records;
}

// With 250 of 1000 units done and 500 records after 10 seconds this gives 25%, 50/s and 0:30 left:
// 10 * 750 / 250 is 30, and the 0.5 added rounds to the nearest second.
std::string Presenter::progressText() const {
    if (!progressKnown_) return {};
    std::string s;
    if (progressTotal_ > 0) s += "   " + std::to_string(progressDone_ * 100 / progressTotal_) + "%";
    const double seconds = std::chrono::duration<double>(progressNow_ - progressStart_).count();
    // Nothing is said of the rate before there is anything to measure it on.
    if (seconds <= 0 || progressRecords_ <= 0) return s;
    s += "   " + std::to_string(static_cast<std::int64_t>(progressRecords_ / seconds)) + "/s";
    if (progressTotal_ > 0 && progressDone_ > 0 && progressDone_ < progressTotal_) {
        const auto left = static_cast<std::int64_t>(
            seconds * static_cast<double>(progressTotal_ - progressDone_) /
                static_cast<double>(progressDone_) +
            0.5);
        char text[32];
        // 3725 seconds become 1:02:05, and 125 seconds become 2:05.
        if (left >= 3600)
            std::snprintf(
                text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(left / 3600),
                static_cast<long long>(left / 60 % 60), static_cast<long long>(left % 60));
        else
            std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(left / 60),
                          static_cast<long long>(left % 60));
        s += "   " + std::string(text) + " left";
    }
    return s;
}

std::string Presenter::Printable(std::string_view text) {
    // The screen's arrows are shown as such; every other control character as \xNN, so that a
    // text of an import shown here can neither move the cursor nor set the window's title.
    std::string s(text);
    for (char& c : s) {
        if (c == '\x18') c = '^';
        if (c == '\x19') c = 'v';
    }
    return PrintableText(s);
}

void Presenter::collect(VirtualScreen& screen) {
    // Added to the rows still waiting, so a change not yet shown is not forgotten.
    dirty_ |= screen.takeChangedRows();
}

void Presenter::showBaseRows(const VirtualScreen& screen) {
    const VirtualScreen::Window* w = screen.currentWindow();
    for (int r = 1; r < kCountersRow; ++r) {
        if (!dirty_[r - 1]) continue;
        dirty_[r - 1] = false;
        // A row that the window crosses is left to showWindow, which prints the window as a whole.
        if (w && r >= w->top && r <= w->bottom) {
            windowDirty_ = true;
            continue;
        }
        const std::string_view now = screen.rowView(r);
        // An empty row leaves lastRows_ alone, so a text that is cleared and then written again
        // unchanged is not printed twice.
        if (now.empty() || now == lastRows_[r - 1]) continue;
        // Kept as the screen has it, not as printed, since the next comparison is with the
        // screen's own row.
        lastRows_[r - 1] = std::string(now);
        std::string shown = Printable(now);
        if (mode_ == PresenterMode::kPlain) shown.erase(0, shown.find_first_not_of(' '));
        line(shown);
    }
}

void Presenter::showWindow(const VirtualScreen& screen) {
    // Cleared before the window is looked up, so that nothing stays pending when there is none.
    windowDirty_ = false;
    const VirtualScreen::Window* w = screen.currentWindow();
    if (!w) return;
    // Both edges belong to the window: left 10 and right 20 make 11 columns.
    const int width = w->right - w->left + 1;
    if (mode_ == PresenterMode::kTerminal) {
        for (int r = w->top; r <= w->bottom; ++r) {
            std::string s(static_cast<std::size_t>(w->left - 1), ' ');
            s += Printable(screen.textAt(w->left, r, width));
            TrimRight(s);
            line(s);
        }
        return;
    }
    // Plain: the text inside the frame, without the frame and the empty rows above and below it
    // (an empty row between texts stays: it parts them).
    std::vector<std::string> rows;
    // The smallest indent of the rows with text is taken off each of them, so their positions
    // relative to each other stay: indents of 2 and 4 become 0 and 2. It stays npos when no row
    // has text, and then no row is left to print.
    std::size_t indent = std::string::npos;
    for (int r = w->top + 1; r < w->bottom; ++r) {
        std::string s = Printable(screen.textAt(w->left + 1, r, std::max(0, width - 2)));
        TrimRight(s);
        if (!s.empty()) indent = std::min(indent, s.find_first_not_of(' '));
        rows.push_back(std::move(s));
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    std::size_t first = 0;
    while (first < rows.size() && rows[first].empty()) ++first;
    // An empty row is passed as an empty view, because substr with an indent beyond its end would
    // throw.
    for (std::size_t i = first; i < rows.size(); ++i)
        line(rows[i].empty() ? std::string_view() : std::string_view(rows[i]).substr(indent));
}

void Presenter::showCounters() {
    if (counters_.empty() && countersShown_.empty()) return;
    std::string shown = Printable(counters_);
    if (mode_ == PresenterMode::kTerminal) {
        if (!shown.empty()) shown += progressText();
        std::string s = "\r" + shown;
        if (shown.size() < countersWidth_) s.append(countersWidth_ - shown.size(), ' ');
        countersWidth_ = shown.size();
        std::fwrite(s.data(), 1, s.size(), out_);
        std::fflush(out_);
        countersOnLine_ = true;
    } else {
        shown.push_back('\n');
        std::fwrite(shown.data(), 1, shown.size(), out_);
    }
    countersShown_ = counters_;
    progressShown_ = progressText();
    countersTime_ = std::chrono::steady_clock::now();
    countersEverShown_ = true;
}

void Presenter::line(std::string_view text) {
    if (mode_ == PresenterMode::kOff) return;
    // Counters that changed since they were last shown are shown first, so that the lines keep
    // the order in which things happened.
    if (mode_ != PresenterMode::kQuiet && counters_ != countersShown_) showCounters();
    // One write for the line and its end (and the end of a counters line before it): standard
    // error, where --json sends these lines, writes each call at once.
    std::string s;
    if (countersOnLine_) {
        s.push_back('\n');
        countersOnLine_ = false;
        countersWidth_ = 0;
    }
    s.append(text);
    s.push_back('\n');
    std::fwrite(s.data(), 1, s.size(), out_);
    std::fflush(out_);
}

void Presenter::refresh(VirtualScreen& screen) {
    if (mode_ == PresenterMode::kOff || mode_ == PresenterMode::kQuiet) return;
    collect(screen);
    // The texts written before this refresh (the title) come before the counters.
    if ((dirty_ & ~std::bitset<VirtualScreen::kRows>().set(kCountersRow - 1)).any())
        showBaseRows(screen);
    if (windowDirty_) showWindow(screen);
    // counters_ changes after the rows and the window are printed, so a line() among those still
    // shows the earlier counters first.
    if (dirty_[kCountersRow - 1]) {
        dirty_[kCountersRow - 1] = false;
        const std::string_view now = screen.rowView(kCountersRow);
        counters_.assign(now.data(), now.size());
    }
    if (mode_ == PresenterMode::kTerminal && counters_ != countersShown_) {
        const auto now = std::chrono::steady_clock::now();
        // The first counters appear at once. Those held back by the throttle still differ from
        // countersShown_, so a later refresh, line or finish shows them.
        if (!countersEverShown_ || now - countersTime_ >= throttle_) showCounters();
    }
}

// Unlike refresh, this does not draw the new counters; the line() that follows puts them ahead of
// its own text.
void Presenter::flush(VirtualScreen& screen) {
    if (mode_ == PresenterMode::kOff || mode_ == PresenterMode::kQuiet) return;
    collect(screen);
    showBaseRows(screen);
    if (windowDirty_) showWindow(screen);
    if (dirty_[kCountersRow - 1]) {
        dirty_[kCountersRow - 1] = false;
        const std::string_view now = screen.rowView(kCountersRow);
        counters_.assign(now.data(), now.size());
    }
}

void Presenter::beforeCloseWindow(VirtualScreen& screen) {
    // This must run while the window is still open, because showWindow reads the screen's current
    // window.
    flush(screen);
}

void Presenter::afterCloseWindow(VirtualScreen& screen) {
    // What the closed window covered comes back as it was; it was shown before the window.
    if (mode_ == PresenterMode::kOff || mode_ == PresenterMode::kQuiet) return;
    // These rows do not go into dirty_, so a change that beforeCloseWindow has not flushed would
    // be lost here.
    const std::bitset<VirtualScreen::kRows> restored = screen.takeChangedRows();
    if (restored[kCountersRow - 1]) {
        const std::string_view now = screen.rowView(kCountersRow);
        counters_.assign(now.data(), now.size());
    }
}

// Works in quiet mode too: flush returns at once there and line() still prints. A newline inside
// the text becomes "?", so a message stays on one line.
void Presenter::message(VirtualScreen& screen, std::string_view label, std::string_view text) {
    if (mode_ == PresenterMode::kOff) return;
    flush(screen);
    std::string s;
    if (!label.empty()) {
        s = Printable(label);
        s += ": ";
    }
    s += Printable(text);
    line(s);
}

void Presenter::text(VirtualScreen& screen, std::string_view text) {
    if (mode_ == PresenterMode::kOff) return;
    flush(screen);
    line(Printable(text));
}

void Presenter::notice(VirtualScreen& screen, std::string_view text) {
    if (mode_ == PresenterMode::kOff || mode_ == PresenterMode::kQuiet) return;
    flush(screen);
    line(Printable(text));
}

void Presenter::waitKey(VirtualScreen& screen, std::string_view prompt) {
    if (mode_ == PresenterMode::kOff || mode_ == PresenterMode::kQuiet) return;
    // Comes before the test of keyWaits_, so the screen is shown even when no key can be waited
    // for.
    flush(screen);
    if (!keyWaits_) return;
    // The prompt is written without line(), to leave the cursor behind it, so the pending counters
    // and their newline are dealt with here.
    if (counters_ != countersShown_) showCounters();
    if (countersOnLine_) {
        std::fputc('\n', out_);
        countersOnLine_ = false;
        countersWidth_ = 0;
    }
    const std::string p =
        prompt.empty() ? std::string("Press any key to continue.") : Printable(prompt);
    std::fwrite(p.data(), 1, p.size(), out_);
    // The prompt has no newline, so without this it could stay in the stream's buffer during the
    // wait.
    std::fflush(out_);
    ReadOneKey(inFd_);
    // The key is not echoed, so the prompt's line is ended here.
    std::fputc('\n', out_);
    std::fflush(out_);
}

void Presenter::finish(VirtualScreen& screen) {
    if (mode_ == PresenterMode::kOff) return;
    flush(screen);
    // A terminal's last progress (the share read to its end) is shown too.
    if (mode_ != PresenterMode::kQuiet &&
        (counters_ != countersShown_ || (mode_ == PresenterMode::kTerminal && countersEverShown_ &&
                                         progressText() != progressShown_)))
        showCounters();
    // Leaves the cursor on a new row for whatever prints next. A second call with nothing changed
    // adds no output.
    if (countersOnLine_) {
        std::fputc('\n', out_);
        countersOnLine_ = false;
        countersWidth_ = 0;
    }
    std::fflush(out_);
}

}  // namespace itpost
