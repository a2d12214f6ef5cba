// itpost runs: every run of the company's run journal, newest first, one line each, or one run
// whole; --json gives the same as JSON Lines. --prune drops the before-images of the runs that
// ended before a date (they can then no longer be undone); the runs themselves stay.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "host/codepage.h"
#include "host/dates.h"
#include "host/records/run_images.h"
#include "host/records/run_journal.h"
#include "host/records/store.h"
#include "import/reader.h"

namespace itpost::cli {

namespace {

// What the command line gave. An empty prune means the command lists or shows runs; a filled one
// makes it prune and leaves run and json without effect. An unset store falls back to the setting
// kept in the data directory.
struct RunsOptions {
    std::string data;
    std::optional<std::int32_t> run;
    bool json = false;
    std::string prune;
    std::optional<std::string> store;
};

// Returns the failure status itself, so a caller can report and leave in one statement, as in
// return Fail(error).
int Fail(const std::string& text) {
    Say(std::cerr, "itpost runs: " + text + "\n");
    return kExitFailed;
}

// A time as the user's clock shows it: "2026-06-15 14:02" (empty for 0, never).
std::string Clock(std::int64_t seconds, bool iso = false) {
    if (seconds == 0) return {};
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!::localtime_r(&t, &local)) return {};
    // The longer form, such as 2026-06-15T14:02:09+0200, takes 24 characters and the closing zero,
    // so 40 bytes leave room. strftime leaves the buffer undefined if the text does not fit, so a
    // longer format needs a larger one.
    char text[40];
    std::strftime(text, sizeof text, iso ? "%Y-%m-%dT%H:%M:%S%z" : "%Y-%m-%d %H:%M", &local);
    return text;
}

// Names the three signals given by number here; another one keeps its number, so 9 gives "signal
// 9". Both EndText and RunJson use it, so a change of wording reaches the JSON too.
std::string SignalName(int signal) {
    switch (signal) {
        case 2:
            return "Ctrl-C";
        case 15:
            return "SIGTERM";
        case 1:
            return "SIGHUP";
        default:
            return "signal " + std::to_string(signal);
    }
}

// How the run ended, in words.
std::string EndText(const JournalRun& r) {
    // The state is tested before the end kind: a finished or refused run is named by its state,
    // whatever endKind holds. Resumes, undo and pruning are then added behind, for example
    // "stopped by Ctrl-C, resumed 2 times, undone 2026-06-15 14:02 but for 1 item".
    std::string text;
    if (r.state == kRunFinished)
        text = "finished";
    else if (r.state == kRunNeverStarted)
        text = "refused at its start";
    else if (r.endKind == kEndInterrupted)
        text = "stopped by " + SignalName(r.endSignal);
    else if (r.endKind == kEndMaxRejects)
        text = "stopped by --max-rejects";
    else if (r.endKind == kEndFailed)
        text = "stopped on a failure";
    else
        text = "stopped without an end (killed, or still running)";
    // One resume adds just ", resumed"; the count appears from the second on, as ", resumed 2
    // times".
    if (r.resumes > 0)
        text += ", resumed" + (r.resumes > 1 ? " " + std::to_string(r.resumes) + " times" : "");
    // undoState holds one value, so at most one of the three undo texts is added.
    if (r.undoState == kUndoDone) text += ", undone " + Clock(r.undoneAt);
    if (r.undoState == kUndoPartial)
        text += ", undone " + Clock(r.undoneAt) + " but for " + std::to_string(r.undoLeft) +
                (r.undoLeft == 1 ? " item" : " items");
    if (r.undoState == kUndoGoing) text += ", its undo stopped before its end";
    if (r.imagesPruned) text += ", before-images pruned";
    return text;
}

// The fixed words for JSON, tested in the same order as in EndText; a new end kind has to be added
// to both, or it comes out here as "no-end". Resumes and undo are left out because RunJson gives
// them fields of their own.
std::string EndWord(const JournalRun& r) {
    if (r.state == kRunFinished) return "finished";
    if (r.state == kRunNeverStarted) return "refused";
    if (r.endKind == kEndInterrupted) return "interrupted";
    if (r.endKind == kEndMaxRejects) return "max-rejects";
    if (r.endKind == kEndFailed) return "failed";
    return "no-end";
}

// A state without a word here gives an empty text, which RunJson turns into null.
std::string UndoWord(int state) {
    switch (state) {
        case kUndoDone:
            return "undone";
        case kUndoPartial:
            return "partly-undone";
        case kUndoGoing:
            return "undo-stopped";
        default:
            return "";
    }
}

// A run without a host name shows "?", so the column is not left blank; the client address follows
// in brackets when there is one.
std::string Station(const JournalRun& r) {
    std::string text = r.hostName.empty() ? std::string("?") : r.hostName;
    if (!r.clientAddress.empty()) text += " (" + r.clientAddress + ")";
    return text;
}

// A value as a command line writes it: quoted only when the shell needs it.
std::string Word(const std::string& value) {
    // One character outside letters, digits and the listed marks is enough to quote the whole
    // value: a;b becomes 'a;b'. The cast matters because isalnum is undefined for a negative char,
    // which a byte above 127 can be.
    for (char c : value)
        if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("._/:=,+-@%", c))
            return ShellQuoted(value);
    // An empty value is written as a pair of quotes; bare, it would vanish from the command line
    // and the next word would take its place.
    return value.empty() ? ShellQuoted(value) : value;
}

// What a run's reading keeps beside its options (the columns it did not read) is no option.
bool IsOption(const std::string& name) {
    // rfind from position 0 can match only at the start, so this is a prefix test: "--date"
    // passes, "skippedColumns" does not.
    return name.rfind("--", 0) == 0;
}

// The columns the run did not read, as the reading keeps them (each name ended by a line end).
std::vector<std::string> SkippedColumns(const std::optional<RunReading>& reading) {
    std::vector<std::string> names;
    if (!reading) return names;
    for (const auto& [name, value] : reading->options) {
        if (name != "skippedColumns") continue;
        std::size_t from = 0;
        // For "Code\nName\n" the line ends are found at 4 and 9: "Code" is taken, from becomes 5,
        // "Name" is taken, from becomes 10, the size, and the loop ends. A last name without its
        // line end is still taken up to the end of the value.
        while (from < value.size()) {
            std::size_t end = value.find('\n', from);
            if (end == std::string::npos) end = value.size();
            names.push_back(value.substr(from, end - from));
            from = end + 1;
        }
    }
    return names;
}

// The reading options the run kept other than as they are by default (no value, no, keep; a
// header row, commas, UTF-8), as a command line writes them.
std::string OptionsText(const std::optional<RunReading>& reading) {
    if (!reading) return {};
    std::string text;
    for (const auto& [name, value] : reading->options) {
        if (!IsOption(name) || name == "--fields" || name == "--date" || value.empty() ||
            value == "no" || value == "keep")
            continue;
        if ((name == "--header" && value == "yes") || (name == "--delimiter" && value == ",") ||
            (name == "--encoding" && (value == "utf-8" || value == "UTF-8")))
            continue;
        if (name == "--header") {
            text += (text.empty() ? "" : " ") + std::string("--no-header");
            continue;
        }
        // A value of yes is written as the bare flag. Other values follow the name through Word,
        // so a semicolon delimiter reads --delimiter ';'.
        text += (text.empty() ? "" : " ") + name + (value == "yes" ? "" : " " + Word(value));
    }
    return text;
}

std::string LayoutText(const JournalRun& r) {
    return std::string(ImportReader::LayoutKeyword(r.identity.layout).view());
}

// The files of the run's exceptions name in its data directory, while no later run of the name
// from the same station wrote them again.
std::vector<std::string> FilesOf(const JournalRun& r, const std::vector<JournalRun>& all) {
    std::vector<std::string> files;
    // If runs 12 and 15 of one station share an exceptions name, run 12 lists no files, as those
    // on disk may be run 15's; had 15 been a trial, it would not count. Numbers are compared, so
    // the order of the list does not matter.
    for (const JournalRun& later : all)
        if (later.number > r.number && later.station == r.station &&
            later.identity.exceptions == r.identity.exceptions && !later.trial)
            return files;
    // With an error code is_regular_file does not throw: a path that cannot be examined is simply
    // not listed.
    std::error_code ec;
    // The endings looked for, and the order in which the files are shown. An exceptions file with
    // another ending stays unlisted until it is added here.
    for (const char* ext : {".RPT", ".CSV", ".DEL", ".SDF", ".DIF", ".xlsx", ".ERR.jsonl"}) {
        const std::string path = r.station + "/" + r.identity.exceptions + ext;
        if (std::filesystem::is_regular_file(path, ec)) files.push_back(path);
    }
    return files;
}

// Builds the object of one run, its keys in the order they are set, since ordered_json keeps that
// order. A null files pointer leaves the key "files" out, as in the listing; an empty vector gives
// an empty array, meaning that the files were looked for and none found.
nlohmann::ordered_json RunJson(const JournalRun& r, const std::optional<RunReading>& reading,
                               const std::vector<std::string>* files) {
    nlohmann::ordered_json j;
    j["run"] = r.number;
    j["started"] = Clock(r.startedAt, true);
    // A run without an end gets null rather than an empty text, so a script can tell it by type;
    // clientAddress, sha256 and undo do the same.
    j["ended"] =
        r.endedAt ? nlohmann::ordered_json(Clock(r.endedAt, true)) : nlohmann::ordered_json();
    j["user"] = r.user;
    j["host"] = r.hostName;
    j["clientAddress"] = r.clientAddress.empty() ? nlohmann::ordered_json()
                                                 : nlohmann::ordered_json(r.clientAddress);
    j["station"] = r.station;
    j["layout"] = LayoutText(r);
    j["import"] = r.identity.importPath;
    if (!r.identity.sheet.empty()) j["sheet"] = r.identity.sheet;
    j["sha256"] = r.identity.whole ? nlohmann::ordered_json(DigestText(r.identity.content))
                                   : nlohmann::ordered_json();
    j["exceptions"] = r.identity.exceptions;
    nlohmann::ordered_json options = nlohmann::ordered_json::object();
    // Kept options go in with their values as stored, defaults and empty ones too, unlike in
    // OptionsText. Names without the leading dashes are passed over; the skipped columns get their
    // own array below.
    if (reading)
        for (const auto& [name, value] : reading->options)
            if (IsOption(name)) options[name] = value;
    j["options"] = options;
    j["skippedColumns"] = SkippedColumns(reading);
    j["read"] = r.entriesRead;
    j["posted"] = r.entriesPosted;
    j["created"] = r.entriesCreated;
    // Updates are not counted on their own: 10 entries posted, 7 of them created, make 3 updated.
    // The text outputs of RunRuns derive the figure in the same way.
    j["updated"] = r.entriesPosted - r.entriesCreated;
    j["rejected"] = r.entriesRejected;
    j["noted"] = r.entriesNoted;
    j["end"] = EndWord(r);
    if (r.endKind == kEndInterrupted) j["signal"] = SignalName(r.endSignal);
    j["resumes"] = r.resumes;
    j["trial"] = r.trial;
    const std::string undo = UndoWord(r.undoState);
    j["undo"] = undo.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(undo);
    // These two keys exist only after an undo that reached its end, whole or in part; a script
    // must allow for their absence.
    if (r.undoState == kUndoDone || r.undoState == kUndoPartial) {
        j["undoneAt"] = Clock(r.undoneAt, true);
        j["undoLeft"] = r.undoLeft;
    }
    // True only if the images were not pruned, the run was no trial and it got past its start.
    j["beforeImages"] = !r.imagesPruned && !r.trial && r.state != kRunNeverStarted;
    if (files) j["files"] = *files;
    return j;
}

int Prune(const RunsOptions& o, RecordStore& store) {
    const std::optional<std::chrono::year_month_day> date = ParseIsoDate(o.prune);
    // The date is checked before the journal is read, so a mistyped one drops nothing.
    if (!date) return Fail("--prune " + o.prune + " is not a date YYYY-MM-DD");
    // Midnight at the start of the date, on the user's clock.
    std::tm local{};
    // tm counts years from 1900 and months from 0: 2026-01-01 becomes year 126, month 0, day 1.
    // The time fields stay zero from the initialization, which gives midnight.
    local.tm_year = static_cast<int>(date->year()) - 1900;
    local.tm_mon = static_cast<int>(static_cast<unsigned>(date->month())) - 1;
    local.tm_mday = static_cast<int>(static_cast<unsigned>(date->day()));
    // A negative value makes mktime work out for itself whether summer time holds on that date;
    // the zero left by the initialization would claim standard time and could shift the limit by
    // an hour.
    local.tm_isdst = -1;
    const std::int64_t before = static_cast<std::int64_t>(std::mktime(&local));
    std::vector<JournalRun> runs;
    std::string error;
    if (ReadJournalRuns(store, o.data, runs, error) != st::kOk) return Fail(error);
    int pruned = 0;
    std::int64_t records = 0;
    // The limit itself is kept: with 2026-01-01, a run that ended at 23:59:59 the day before is
    // pruned, one that ended at midnight is not. Runs already pruned are skipped, so repeating the
    // command neither drops nor counts them again.
    for (JournalRun& r : runs) {
        // A stopped run has no end: it goes on with --resume, and keeps what it stored.
        if (r.imagesPruned || r.trial || r.endedAt == 0 || r.endedAt >= before ||
            r.state == kRunGoing)
            continue;
        std::int64_t removed = 0;
        // The images go first and the run is marked after, so a failed drop never leaves a run
        // recorded as pruned. A failure ends the command at once; runs handled before it stay
        // pruned and marked.
        if (DropRunImages(store, o.data, r.number, removed, error) != st::kOk) return Fail(error);
        r.imagesPruned = true;
        r.prunedAt = static_cast<std::int64_t>(std::time(nullptr));
        if (WriteJournalRun(store, o.data, r, error) != st::kOk) return Fail(error);
        ++pruned;
        // removed starts at zero for each run and is added only once the mark is written, so the
        // closing message counts completed runs.
        records += removed;
    }
    Say(std::cout, "The before-images of " + std::to_string(pruned) +
                       (pruned == 1 ? " run" : " runs") + " ended before " + o.prune +
                       " were dropped (" + std::to_string(records) +
                       " records): they can no longer be undone; the runs stay on record.\n");
    return kExitOk;
}

// A path or name of the run that is not UTF-8 (a file name in a code page) is written with
// U+FFFD for the bytes JSON cannot hold, as the other JSON itpost writes.
std::string JsonLine(const nlohmann::ordered_json& j) {
    // Indent -1 keeps the object on one line, which JSON Lines needs, and false leaves non-ASCII
    // characters unescaped. The replace handler is required: by default dump throws on bytes that
    // are not UTF-8.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// Settles the company's store first, then takes one of four ways: prune, one run whole, all runs
// as JSON Lines, or the table. The order of the tests decides which option wins.
int RunRuns(const RunsOptions& o) {
    StoreSettings settings;
    std::string error;
    // Fills settings as well as checking the company, so it has to come before the store is
    // constructed from them.
    if (!CompanyOfCommand(o.data, o.store, settings, error)) return Fail(error);
    RecordStore store(settings);
    if (!o.prune.empty()) return Prune(o, store);
    std::vector<JournalRun> runs;
    if (ReadJournalRuns(store, o.data, runs, error) != st::kOk) return Fail(error);
    // FilesOf and the search by number work in either order; the reversal serves the listings,
    // which rely on the journal being read oldest first.
    std::reverse(runs.begin(), runs.end());
    // The status and error of this read are dropped on purpose of the listing: a run whose reading
    // cannot be had is still shown, and the functions that take the reading accept an empty
    // optional.
    auto readingOf = [&](const JournalRun& r) {
        std::optional<RunReading> reading;
        std::string ignored;
        ReadRunReading(store, o.data, r.number, reading, ignored);
        return reading;
    };
    if (o.run) {
        const auto r = std::find_if(runs.begin(), runs.end(),
                                    [&](const JournalRun& x) { return x.number == *o.run; });
        if (r == runs.end()) return Fail("the run journal has no run " + std::to_string(*o.run));
        const std::optional<RunReading> reading = readingOf(*r);
        const std::vector<std::string> files = FilesOf(*r, runs);
        if (o.json) {
            std::cout << JsonLine(RunJson(*r, reading, &files));
            return kExitOk;
        }
        // Pads the name to 14 columns: "Run" gets 11 spaces, a name of 14 or more gets one. An
        // empty name gives 14 spaces, which lines up the further values under the first. Values
        // pass through PrintableText here, so callers need not do it.
        auto line = [](const std::string& name, const std::string& value) {
            std::cout << name << std::string(name.size() < 14 ? 14 - name.size() : 1, ' ')
                      << PrintableText(value) << "\n";
        };
        line("Run", std::to_string(r->number) + (r->trial ? " (a trial: nothing was kept)" : ""));
        line("Started", Clock(r->startedAt));
        line("Ended", r->endedAt ? Clock(r->endedAt) : "-");
        line("User", r->user);
        line("Station", Station(*r) + ", data directory " + r->station);
        line("Layout", LayoutText(*r));
        line("Import", r->identity.importPath);
        if (!r->identity.sheet.empty()) line("Sheet", r->identity.sheet);
        line("SHA-256", r->identity.whole ? DigestText(r->identity.content) : "-");
        line("Exceptions", r->identity.exceptions);
        bool first = true;
        // Defaults are shown here too, unlike in the table; only empty values are dropped. first,
        // not the position, decides the label, because the options before the first one shown may
        // have been skipped.
        if (reading)
            for (const auto& [name, value] : reading->options) {
                if (value.empty() || !IsOption(name)) continue;
                line(first ? "Reading" : "", name + " " + Word(value));
                first = false;
            }
        const std::vector<std::string> skipped = SkippedColumns(reading);
        for (std::size_t i = 0; i < skipped.size(); ++i)
            line(i == 0 ? "Not read" : "", "column " + skipped[i]);
        line("Read", std::to_string(r->entriesRead));
        line("Created", std::to_string(r->entriesCreated));
        line("Updated", std::to_string(r->entriesPosted - r->entriesCreated));
        line("Rejected", std::to_string(r->entriesRejected));
        line("Noted", std::to_string(r->entriesNoted));
        line("End", EndText(*r));
        if (r->undoState == kUndoDone || r->undoState == kUndoPartial)
            line("Undo", std::to_string(r->undoRemoved) + " records removed, " +
                             std::to_string(r->undoPutBack) + " put back, " +
                             std::to_string(r->undoLeft) + " items left as changed since");
        if (files.empty()) line("Files", "-");
        // With no files this loop does not run and the "-" above stands alone.
        for (std::size_t i = 0; i < files.size(); ++i) line(i == 0 ? "Files" : "", files[i]);
        return kExitOk;
    }
    if (o.json) {
        // No files are looked up for the listing, hence the null pointer. An empty journal prints
        // nothing at all, so the output stays pure JSON Lines.
        for (const JournalRun& r : runs) std::cout << JsonLine(RunJson(r, readingOf(r), nullptr));
        return kExitOk;
    }
    if (runs.empty()) {
        Say(std::cout, "No run is on record in " + o.data + ".\n");
        return kExitOk;
    }
    // A table: the widths of its columns from what they hold.
    std::vector<std::vector<std::string>> rows = {
        {"Run", "Started", "Ended", "User", "Station", "Layout", "Import", "SHA-256", "Exceptions",
         "Options", "Read", "Created", "Updated", "Rejected", "Noted", "End"}};
    for (const JournalRun& r : runs) {
        std::string import = r.identity.importPath;
        if (!r.identity.sheet.empty()) import += " [" + r.identity.sheet + "]";
        // The cells must keep the order and number of the headings: widths is sized from the
        // heading row, and the alignment below goes by position.
        rows.push_back({std::to_string(r.number), Clock(r.startedAt),
                        r.endedAt ? Clock(r.endedAt) : "-", r.user, Station(r), LayoutText(r),
                        import, r.identity.whole ? DigestText(r.identity.content, 12) : "-",
                        r.identity.exceptions, OptionsText(readingOf(r)),
                        std::to_string(r.entriesRead), std::to_string(r.entriesCreated),
                        std::to_string(r.entriesPosted - r.entriesCreated),
                        std::to_string(r.entriesRejected), std::to_string(r.entriesNoted),
                        (r.trial ? "trial, " : "") + EndText(r)});
    }
    // What the runs hold of their imports (paths, sheets, options) never reaches a terminal raw.
    for (auto& row : rows)
        for (std::string& cell : row) cell = PrintableText(cell);
    // Measured after the cells went through PrintableText, which can change their length. The
    // heading row is included, so a column is at least as wide as its title.
    std::vector<std::size_t> widths(rows[0].size(), 0);
    for (const auto& row : rows)
        for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    for (const auto& row : rows) {
        std::string text;
        for (std::size_t c = 0; c < row.size(); ++c) {
            // Run and the five counts, Read to Noted at positions 10 to 14, are set to the right:
            // under "Run", 12 becomes " 12". Adding or moving a column means changing these
            // positions.
            const bool number = c == 0 || (c >= 10 && c <= 14);
            // Cannot go below zero, since widths holds the largest size found in the column.
            const std::string pad(widths[c] - row[c].size(), ' ');
            // The last column gets no padding, so a long End text does not stretch the other
            // lines.
            if (c + 1 == row.size())
                text += row[c];
            else
                text += (number ? pad + row[c] : row[c] + pad) + "  ";
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        std::cout << text << "\n";
    }
    return kExitOk;
}

}  // namespace

// Only declares the command. The options are held by a shared pointer because parsing fills them
// after this function has returned, and both the callback and the action still need them then.
void AddRunsCommand(CLI::App& app, Action& run) {
    auto o = std::make_shared<RunsOptions>();
    auto* cmd = app.add_subcommand("runs", "List the company's posting runs, newest first");
    cmd->add_option("--data", o->data, "the company's data directory")
        ->required()
        ->type_name("DIR");
    // Zero and negative numbers are refused while parsing, so RunRuns looks up positive numbers
    // only.
    cmd->add_option("RUN", o->run, "show this run whole, with the files it wrote")
        ->check(CLI::PositiveNumber.description(""));
    cmd->add_flag("--json", o->json, "the same as JSON Lines, one object per run");
    cmd->add_option("--prune", o->prune,
                    "drop the before-images of the runs that ended before this date (they can\n"
                    "then no longer be undone); the runs stay on record")
        ->type_name("BEFORE-DATE");
    cmd->add_option("--store", o->store,
                    "the company's records: sqlite or a PostgreSQL connection string (default:\n"
                    "the setting kept in the data directory)")
        ->type_name("STORE");
    cmd->footer(
        "Every posting run is kept in the company's store, on every station alike: its number,\n"
        "when it started and ended, the user (login name) and the station (host name, and the\n"
        "address a PostgreSQL server sees), its layout, import, the SHA-256 of the import (the\n"
        "first 12 digits), exceptions name and reading options, its counts (read, created,\n"
        "updated, rejected, noted) and how it ended (finished, stopped and by what, resumed,\n"
        "undone); a trial says that it was one.\n"
        "\n"
        "Examples:\n"
        "  itpost runs --data company              every run, newest first\n"
        "  itpost runs --data company 12           run 12 whole, with the files it wrote\n"
        "  itpost runs --data company --json       JSON Lines, for scripts\n"
        "  itpost runs --data company --prune 2026-01-01\n"
        "\n"
        "Exit status:\n"
        "  0  done\n"
        "  2  the journal could not be read, or no such run (the reason is shown)");
    // Parsing does not run the command, it only stores the action in run, for the caller to start.
    // run is captured by reference and must therefore outlive the parsing; o is captured by value,
    // which keeps the options alive.
    cmd->callback([&run, o] { run = [o] { return RunRuns(*o); }; });
}

}  // namespace itpost::cli
