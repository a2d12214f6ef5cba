// itpost post: fills the import request from the command line, starts the host on the data
// directory and runs the posting module under the host's start-up.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/post_summary.h"
#include "host/dates.h"
#include "host/real_host.h"
#include "host/records/run_journal.h"
#include "host/records/store.h"
#include "host/startup.h"
#include "ic/icinit.h"
#include "import/layout_check.h"
#include "import/layouts/column_map.h"
#include "import/layouts/workbook.h"
#include "posting/module.h"

namespace itpost::cli {

std::string WhenText(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!::localtime_r(&t, &local)) return "an unknown time";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d at %H:%M", &local);
    return text;
}

namespace {

// Entries stored together by default: measured on the benchmarks (on both stores), where larger
// groups gain little more; the 200 ms bound keeps what a kill can take back small in any case.
constexpr int kDefaultCommitEvery = 1000;

struct PostOptions {
    std::string data;
    std::string import;
    std::string layout;
    std::string fields;
    std::string exceptions;
    std::string date;
    bool quiet = false;
    bool dryRun = false;
    bool again = false;    // post an import posted to the end before
    bool restart = false;  // post from the start an import whose run did not finish
    bool force = false;    // post even an import that does not look like its layout
    bool json = false;     // a summary for scripts on standard output, and nothing else there
    bool noWait = false;   // no key wait after the summary note
    int maxRejects = 0;    // stop once this many entries were rejected (0: never)
    bool resume = false;   // go on with an import whose run did not finish
    int commitEvery = kDefaultCommitEvery;  // entries stored together
    std::optional<std::string> store;
    // CSV
    std::string delimiter = ",";
    bool header = true;
    bool decimalComma = false;
    std::string encoding = "utf-8";
    bool cutLongTexts = false;
    bool transliterate = false;
    std::string lineBreaks = "keep";  // or "space"
    // Workbooks
    std::string sheet;
    // The reading options (ReadingOptions) the command line gave, by name.
    std::set<std::string> given;
    // The table layouts' columns
    std::vector<std::string> maps;  // HEADER=Field
    std::string mapFile;
    std::vector<std::string> skipColumns;
    std::string headerRow;            // a positive number, or empty
    std::string emptyCells = "keep";  // keep: an empty cell keeps the stored value; clear
    bool changes = false;             // list what each posted entry changed
};

// The exceptions name becomes NAME.RPT and NAME.<layout> in the data directory, so it must be a
// plain name: it can never lead out of the directory.
std::string CheckExceptionsName(const std::string& name) {
    if (name.empty() || name.size() > 9) return "the exceptions name must have 1 to 9 characters";
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return "the exceptions name may hold only letters, digits, '_' and '-'";
    }
    return {};
}

// YYYY-MM-DD, a real calendar date from 1900 on.
std::optional<std::int32_t> ParseDate(const std::string& text) {
    const auto date = ParseIsoDate(text);
    if (!date || date->year() < std::chrono::year{1900}) return std::nullopt;
    return HostDate(*date);
}

int LayoutCode(const std::string& keyword) {
    if (keyword == "SDF") return 0;
    if (keyword == "DEL") return 1;
    if (keyword == "DIF") return 2;
    if (keyword == "CSV") return 4;
    if (keyword == "XLSX") return 6;
    if (keyword == "ODS") return 7;
    return 3;  // TBX
}

// The delimiter of a CSV file as the user names it: the character itself, or "tab".
std::optional<char> Delimiter(const std::string& text) {
    if (text == "," || text == ";" || text == "|") return text[0];
    if (text == "tab" || text == "TAB" || text == "\t" || text == "\\t") return '\t';
    return std::nullopt;
}

// Today as the user's clock has it, YYYY-MM-DD: the date of a run given none.
std::string TodayText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

// The options that change what is read from the import or how. A run keeps them in the run
// journal as it begins; --resume takes each one it is not given from there and refuses one given
// with another value, naming it: the rest of an import read another way would not go on with
// the same run (the rows of two sheets, texts in two character sets). The commit interval is
// not one of them: the store's groups are also closed by time, so what is stored cannot depend
// on it. An option added here is kept by the runs that begin from then on.
struct ReadingOption {
    const char* name;
    std::function<std::string(const PostOptions&)> get;  // the value as it is kept
    std::function<void(PostOptions&, const std::string&)> set;
    std::function<std::string(const std::string&)> show;  // the value as the user writes it
    bool compared = true;  // false: what it names is compared by its contents elsewhere
};

ReadingOption TextOption(const char* name, std::string PostOptions::*member) {
    return {name, [member](const PostOptions& o) { return o.*member; },
            [member](PostOptions& o, const std::string& v) { o.*member = v; },
            [name](const std::string& v) {
                return v.empty() ? "no " + std::string(name)
                                 : std::string(name) + " " + ShellQuoted(v);
            }};
}

ReadingOption FlagOption(const char* name, bool PostOptions::*member, const char* off) {
    return {name, [member](const PostOptions& o) { return o.*member ? "yes" : "no"; },
            [member](PostOptions& o, const std::string& v) { o.*member = v == "yes"; },
            [name, off](const std::string& v) { return v == "yes" ? name : off; }};
}

// A repeatable option: its values one a line.
ReadingOption ListOption(const char* name, std::vector<std::string> PostOptions::*member) {
    return {name,
            [member](const PostOptions& o) {
                std::string joined;
                for (const std::string& v : o.*member) joined += v + "\n";
                return joined;
            },
            [member](PostOptions& o, const std::string& v) {
                (o.*member).clear();
                std::istringstream lines(v);
                for (std::string line; std::getline(lines, line);) (o.*member).push_back(line);
            },
            [name](const std::string& v) {
                std::string shown;
                std::istringstream lines(v);
                for (std::string line; std::getline(lines, line);)
                    shown +=
                        (shown.empty() ? "" : " ") + std::string(name) + " " + ShellQuoted(line);
                return shown.empty() ? "no " + std::string(name) : shown;
            }};
}

const std::vector<ReadingOption>& ReadingOptions() {
    static const std::vector<ReadingOption> options = [] {
        std::vector<ReadingOption> list;
        ReadingOption fields = TextOption("--fields", &PostOptions::fields);
        fields.compared = false;  // the journal knows the file by its digest
        list.push_back(fields);
        list.push_back(TextOption("--sheet", &PostOptions::sheet));
        list.push_back(FlagOption("--header", &PostOptions::header, "--no-header"));
        ReadingOption delimiter = TextOption("--delimiter", &PostOptions::delimiter);
        delimiter.get = [](const PostOptions& o) {
            const std::optional<char> c = Delimiter(o.delimiter);
            return !c ? o.delimiter : *c == '\t' ? std::string("tab") : std::string(1, *c);
        };
        list.push_back(delimiter);
        list.push_back(
            FlagOption("--decimal-comma", &PostOptions::decimalComma, "no --decimal-comma"));
        ReadingOption encoding = TextOption("--encoding", &PostOptions::encoding);
        encoding.get = [](const PostOptions& o) {
            Charset charset = Charset::kUtf8;
            return CharsetFromName(o.encoding, charset) ? std::string(CharsetName(charset))
                                                        : o.encoding;
        };
        list.push_back(encoding);
        list.push_back(
            FlagOption("--cut-long-texts", &PostOptions::cutLongTexts, "no --cut-long-texts"));
        list.push_back(
            FlagOption("--transliterate", &PostOptions::transliterate, "no --transliterate"));
        list.push_back(TextOption("--line-breaks", &PostOptions::lineBreaks));
        // The columns: a map file's lines are taken as --map options of their own (RunPost), so
        // what is kept is the mapping used, whatever file it came from.
        list.push_back(ListOption("--map", &PostOptions::maps));
        list.push_back(ListOption("--skip-column", &PostOptions::skipColumns));
        ReadingOption headerRow = TextOption("--header-row", &PostOptions::headerRow);
        headerRow.show = [](const std::string& v) {
            return v.empty() ? std::string("no --header-row") : "--header-row " + v;
        };
        list.push_back(headerRow);
        list.push_back(TextOption("--empty-cells", &PostOptions::emptyCells));
        ReadingOption date = TextOption("--date", &PostOptions::date);
        date.get = [](const PostOptions& o) { return o.date.empty() ? TodayText() : o.date; };
        list.push_back(date);
        return list;
    }();
    return options;
}

RunReading ReadingOf(const PostOptions& o) {
    RunReading reading;
    for (const ReadingOption& option : ReadingOptions()) reading.set(option.name, option.get(o));
    return reading;
}

// A resumed run's reading against the one its run kept: each option not given is taken from
// the kept ones when take is set; an option whose value is not the kept one is named. Empty when
// the run may go on reading as it did.
std::string ReadingRefusal(PostOptions& o, const RunReading& kept, bool take) {
    for (const ReadingOption& option : ReadingOptions()) {
        const std::string* then = kept.find(option.name);
        if (!then) continue;  // a run begun before the option was kept
        if (take && !o.given.count(option.name)) option.set(o, *then);
        if (!option.compared) continue;
        const std::string now = option.get(o);
        if (now == *then) continue;
        const std::string name = std::filesystem::path(o.import).filename().string();
        return o.exceptions + ": the run of " + name + " read it with " + option.show(*then) +
               ", this one with " + option.show(now) +
               "; --resume goes on only as that run read its import (leave " + option.name +
               " off to take the run's own), --restart posts it from the start; nothing was "
               "posted";
    }
    return {};
}

// The kinds of end of a run with exit status 2, for the summary of --json: a refusal before
// anything was posted, or a failure of a run that started; the words are for scripts to test.
struct EndKind {
    bool refusal;
    const char* word;
};
constexpr EndKind kUsage{true, "usage"};      // options that do not go together
constexpr EndKind kCompany{true, "company"};  // no company to post to, or its store
constexpr EndKind kFiles{true, "files"};      // the run's files cannot be read or written
constexpr EndKind kLayout{true, "layout"};    // the import is not of its layout
constexpr EndKind kJournal{true, "journal"};  // the run journal cannot be read
constexpr EndKind kAlreadyPosted{true, "already-posted"};
constexpr EndKind kStoppedRun{true, "stopped-run"};  // a stopped run of the import stands
constexpr EndKind kResume{true, "resume"};           // --resume cannot go on
constexpr EndKind kLock{true, "lock"};
constexpr EndKind kStartChecks{true, "start-checks"};  // the company refused the start
constexpr EndKind kStore{false, "store"};              // the store failed under the run
constexpr EndKind kStopped{false, "stopped"};          // the run ended on a message
constexpr EndKind kPosting{false, "posting"};          // a posting failed
constexpr EndKind kMaxRejects{false, "max-rejects"};
constexpr EndKind kImport{false, "import"};  // the import could not be read on
constexpr EndKind kOutput{false, "output"};  // the report or a rejects file is not whole
constexpr EndKind kInterrupted{false, "interrupted"};

// How the run ended when it did not end well, for the summary: one run a process.
struct RunEnd {
    std::string error;
    const EndKind* kind = nullptr;
};
RunEnd runEnd;

// One message on standard error, exit status 2; the summary keeps it with its kind.
int Fail(const std::string& text, const EndKind& kind) {
    runEnd = {text, &kind};
    Say(std::cerr, "itpost post: " + text + "\n");
    return kExitFailed;
}

bool Readable(const std::string& path, std::string& why) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        why = "it is a directory";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = std::strerror(errno);
        return false;
    }
    return true;
}

// A count as the user reads it: 4,186.
std::string Count(std::int64_t n) {
    const std::string digits = std::to_string(n < 0 ? -n : n);
    std::string text;
    if (n < 0) text.push_back('-');
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) text.push_back(',');
        text.push_back(digits[i]);
    }
    return text;
}

// What makes the import at the path another import than the one the journal's run posted.
std::string WhatChanged(const ImportIdentity& then, const ImportIdentity& now) {
    if (then.layout != now.layout) return "it was posted in another layout";
    if (then.size != now.size)
        return "it holds " + Count(static_cast<std::int64_t>(now.size)) + " bytes, it held " +
               Count(static_cast<std::int64_t>(then.size));
    if (then.sheet != now.sheet)
        return "it was the sheet " + ShellQuoted(then.sheet) + ", this is " +
               ShellQuoted(now.sheet);
    if (then.fields != now.fields) return "its field description file is not the one it had";
    if (then.whole && now.whole ? then.content != now.content : then.head != now.head)
        return "its contents are not the ones it had (it was changed and saved since)";
    return "it is not the file it was";
}

// The command that goes on with a stopped run of o's import under the exceptions name: the
// reading options are the run's own, kept in the journal.
std::string ResumeCommand(const PostOptions& o, const std::string& exceptions) {
    std::string text = "itpost post --data " + ShellQuoted(o.data) + " --import " +
                       ShellQuoted(o.import) + " --layout " + o.layout;
    if (!o.fields.empty()) text += " --fields " + ShellQuoted(o.fields);
    if (o.store) text += " --store " + ShellQuoted(*o.store);
    return text + " --exceptions " + exceptions + " --resume";
}

// The import's journal before the run: a run of it that did not finish, or a posting of it to
// the end, refuses the run unless the user said which is meant. Empty when the run may go on.
std::string JournalRefusal(const PostOptions& o, const std::optional<JournalRun>& finished,
                           const std::optional<JournalRun>& unfinished,
                           const std::optional<JournalPoint>& point,
                           const std::optional<JournalRun>& elsewhere,
                           const std::optional<JournalPoint>& elsewherePoint) {
    const std::string name = std::filesystem::path(o.import).filename().string();
    if (elsewhere && !unfinished && !o.restart && !o.again && !o.resume) {
        // The same import under another name: posted as it stands, every entry that run stored
        // would be posted again as an update of its item.
        const JournalRun& r = *elsewhere;
        const std::int32_t kept = elsewherePoint ? elsewherePoint->point.entriesRead : 0;
        const std::int32_t posted = elsewherePoint ? elsewherePoint->point.entriesPosted : 0;
        return name + " is the import of run " + std::to_string(r.number) + " under " +
               r.identity.exceptions + " (from " + r.station + "), which stopped after " +
               Count(kept) + " of its entries (" + Count(posted) + " posted) on " +
               WhenText(elsewherePoint ? elsewherePoint->keptAt : r.startedAt) +
               "; posting it under " + o.exceptions +
               " would post those entries again. --restart posts it from the start under " +
               o.exceptions + "; nothing was posted. To go on with that run: " +
               ResumeCommand(o, r.identity.exceptions);
    }
    if (unfinished && !o.restart && !o.again && !o.resume) {
        const JournalRun& r = *unfinished;
        const std::int32_t kept = point ? point->point.entriesRead : 0;
        const std::int64_t when = point ? point->keptAt : r.startedAt;
        std::string text = o.exceptions + ": a run of " + name + " (from " + r.station + ") ";
        if (kept > 0)
            text += "stopped after " + Count(kept) + " of its entries (" +
                    Count(point->point.entriesPosted) + " posted) on " + WhenText(when) +
                    "; --resume goes on from entry " + Count(kept + 1) +
                    ", --restart posts it from the start (the entries it posted are then updated "
                    "again)";
        else
            text += "that began on " + WhenText(r.startedAt) +
                    " stopped before it stored any entry; --restart posts it from the start";
        return text + "; nothing was posted";
    }
    if (finished && !o.again) {
        const JournalRun& r = *finished;
        return name + " was posted to its end on " + WhenText(r.startedAt) + " under " +
               r.identity.exceptions + " (" + std::to_string(r.entriesPosted) + " of " +
               std::to_string(r.entriesRead) +
               " entries posted); posting it again would post each of them again as an update "
               "of its item. --again posts it anyway; nothing was posted";
    }
    return {};
}

// The posting lock was refused: another posting holds it, or it could not be taken at all.
int LockRefused(const PostOptions& o, const RealHost& host, const StoreSettings& store) {
    if (!host.lockFailure().empty())
        return Fail("the posting lock could not be taken: " + host.lockFailure(), kLock);
    if (store.postgres())
        return Fail("the company's posting is in use: another station is posting to the " +
                        DescribeStore(store) + " (try again when its run has ended)",
                    kLock);
    return Fail("another posting holds the company in " + o.data +
                    ": its posting lock was refused (try again when that run has ended)",
                kLock);
}

int Interrupted(const PostOptions& o, const ModuleResult& result, int signal, bool journaled) {
    const std::int32_t rejected = result.entriesRead - result.entriesPosted;
    const char* name = signal == SIGINT    ? "Ctrl-C"
                       : signal == SIGTERM ? "SIGTERM"
                       : signal == SIGHUP  ? "SIGHUP"
                                           : "a signal";
    std::string text = "itpost post: the run was interrupted (" + std::string(name) + ") after " +
                       std::to_string(result.entriesRead) +
                       (result.entriesRead == 1 ? " entry: " : " entries: ");
    if (o.dryRun)
        text +=
            std::to_string(result.entriesPosted) + " would have been posted; nothing was posted";
    else
        text += std::to_string(result.entriesPosted) + " posted, which stay posted";
    if (rejected > 0)
        text += " (" + std::to_string(rejected) + " rejected; 'itpost exceptions --data " +
                ShellWord(o.data) + " " + o.exceptions + "' shows them)";
    // The run is in the journal as stopped: only --resume goes on with it.
    if (!o.dryRun && journaled)
        text += "; --resume goes on with it: " + ResumeCommand(o, o.exceptions);
    runEnd = {text.substr(std::string_view("itpost post: ").size()), &kInterrupted};
    Say(std::cerr, text + "\n");
    return 128 + (signal > 0 ? signal : SIGINT);
}

// ITPOST_NO_WAIT set to anything but empty or 0 turns the key wait off, as --no-wait does.
bool NoWaitFromEnvironment() {
    const char* value = std::getenv("ITPOST_NO_WAIT");
    return value && *value && std::string_view(value) != "0";
}

// What the run did, for the summary of --json: the counts, and the files of the exceptions name
// that the run wrote (an earlier run's are removed once the import is open).
void Summarize(const ModuleResult& result, RealHost& host, PostSummary& summary) {
    summary.read = result.entriesRead;
    summary.posted = result.entriesPosted;
    summary.rejected = result.entriesRead - result.entriesPosted;
    summary.created = result.entriesCreated;
    summary.updated = result.entriesPosted - result.entriesCreated;
    summary.trial = result.trial;
    summary.skippedColumns = result.skippedColumns;
    summary.changes = result.changes;
    if (!result.importOpened) return;
    std::error_code ec;
    auto add = [&](const char* kind, const std::string& path) {
        if (!path.empty() && std::filesystem::is_regular_file(path, ec))
            summary.files.emplace_back(kind, path);
    };
    add("report", host.printer().path());
    add("rejectedEntries", result.rejectedEntriesPath);
    add("rejects", result.rejectsJsonPath);
}

// A run stopped by --max-rejects: as a failed posting, what was posted stays.
int MaxRejectsReached(const PostOptions& o, const ModuleResult& result) {
    const std::int32_t rejected = result.entriesRead - result.entriesPosted;
    return Fail("the run stopped after " + std::to_string(rejected) + " rejected " +
                    (rejected == 1 ? "entry" : "entries") + " (--max-rejects " +
                    std::to_string(o.maxRejects) + ") at entry " +
                    std::to_string(result.entriesRead) +
                    (o.dryRun ? ": nothing was posted"
                              : ": the " + std::to_string(result.entriesPosted) +
                                    " entries posted before stay posted") +
                    "; 'itpost exceptions --data " + ShellWord(o.data) + " " + o.exceptions +
                    "' shows the rejected ones",
                kMaxRejects);
}

// How many of the posted entries created items and how many updated existing ones.
std::string CreatedText(const ModuleResult& result, bool trial) {
    const std::string would = trial ? "would have " : "";
    return "Entries that " + would + "created items: " + std::to_string(result.entriesCreated) +
           "; that " + would + "updated existing items: " +
           std::to_string(result.entriesPosted - result.entriesCreated) + ".";
}

// The import's size and modification time, to tell at the end of a run whether it was written
// while it was posted. Nothing for a file that cannot be examined (standard input).
struct ImportStamp {
    bool known = false;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified{};
    bool operator==(const ImportStamp&) const = default;
};

ImportStamp StampOf(const std::string& path) {
    ImportStamp stamp;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return stamp;
    stamp.size = std::filesystem::file_size(path, ec);
    if (ec) return stamp;
    stamp.modified = std::filesystem::last_write_time(path, ec);
    stamp.known = !ec;
    return stamp;
}

// What differs between the stamps, for the warning at the end of the run.
std::string ChangeText(const std::string& name, const ImportStamp& then, const ImportStamp& now) {
    std::string text = name + " changed while it was posted: ";
    if (!now.known) return text + "it is no longer there as it was";
    if (then.size != now.size)
        text += "it held " + Count(static_cast<std::int64_t>(then.size)) +
                " bytes when the run began and " + Count(static_cast<std::int64_t>(now.size)) +
                " at its end";
    else
        text += "its modification time is not the one it had when the run began";
    return text +
           "; what was posted is what was read of it, which may not be the whole of it. Post it "
           "again once it is complete (--again)";
}

// How many fields the updates changed, in how many items.
std::string ChangedText(const ModuleResult& result, bool trial) {
    return std::string(trial ? "Fields the updates would have changed: "
                             : "Fields the updates changed: ") +
           std::to_string(result.fieldsChanged) + ", in " + std::to_string(result.itemsChanged) +
           (result.itemsChanged == 1 ? " item." : " items.");
}

// A value of a change as the list shows it: a text in quotes, anything else as it stands.
std::string ChangeValue(const std::string& json, bool text) {
    const nlohmann::json v = nlohmann::json::parse(json);
    if (v.is_string() && !text) return v.get<std::string>();
    return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// --changes: every posted entry, what it did to its item.
std::string ChangesText(const std::vector<ItemChange>& changes, bool trial) {
    std::string text =
        trial ? "What the posted entries would change:\n" : "What the posted entries changed:\n";
    for (const ItemChange& c : changes) {
        text += "  entry " + std::to_string(c.entry) + ", " + c.itemId + ":";
        if (c.created) {
            text += " new\n";
            continue;
        }
        if (c.fields.empty()) {
            text += " no field changes\n";
            continue;
        }
        text += "\n";
        for (const FieldChange& f : c.fields)
            text += "    " + f.name + ": " + ChangeValue(f.before, f.text) + " \u2192 " +
                    ChangeValue(f.after, f.text) + "\n";
    }
    if (changes.empty()) text += "  (no entry was posted)\n";
    return text;
}

// A new run of o's import: who made it, from where, and when.
JournalRun NewJournalRun(const PostOptions& o, const ImportIdentity& identity, RecordStore& store) {
    JournalRun run;
    run.identity = identity;
    run.state = kRunGoing;
    run.startedAt = static_cast<std::int64_t>(std::time(nullptr));
    run.station = std::filesystem::absolute(o.data).lexically_normal().string();
    run.user = StationUser();
    run.hostName = StationHostName();
    run.clientAddress = store.clientAddress();
    return run;
}

// How the run ended, and its counts, into its journal record.
void NoteRunEnd(JournalRun& run, const ModuleResult& result, const StartResult& started,
                bool storeLost, const std::optional<JournalPoint>& kept) {
    // Only what is stored counts: a run that did not return has what its last point kept.
    const bool fromPoint = run.entriesRead != result.entriesRead;
    run.entriesCreated =
        fromPoint ? (kept ? kept->point.entriesCreated : 0) : result.entriesCreated;
    run.entriesNoted = fromPoint ? (kept ? kept->point.entriesNoted : 0) : result.entriesNoted;
    run.entriesRejected = run.entriesRead - run.entriesPosted;
    run.endSignal = 0;
    if (run.state == kRunFinished)
        run.endKind = kEndFinished;
    else if (started.end == ModuleEnd::kReturned && result.interrupted) {
        run.endKind = kEndInterrupted;
        run.endSignal = started.interruptSignal;
    } else if (result.maxRejectsReached)
        run.endKind = kEndMaxRejects;
    else if (!result.started && !storeLost)
        run.endKind = kEndRefused;
    else
        run.endKind = kEndFailed;
}

int RunPost(PostOptions o, PostSummary& summary) {
    if (o.layout.empty()) {
        // Taken from the content where it tells the layout plainly, and said.
        const DetectedLayout detected =
            o.import == "-" ? DetectedLayout{} : DetectImportLayout(o.import);
        if (detected.layout.empty())
            return Fail("--layout is needed: the content of " + o.import +
                            " does not tell its layout (a workbook, a worksheet or DIF file, or a "
                            "text whose first line names at least two fields); SDF and DEL always "
                            "need it (itpost post --help names the layouts)",
                        kUsage);
        o.layout = detected.layout;
        std::string taken = "the import is taken as " + o.layout;
        if (o.layout == "CSV" && detected.delimiter != ',' && !o.given.count("--delimiter")) {
            o.delimiter = detected.delimiter == '\t' ? "tab" : std::string(1, detected.delimiter);
            taken += " with --delimiter " +
                     (o.delimiter == "tab" ? o.delimiter : "'" + o.delimiter + "'");
        }
        Say(std::cerr, "itpost post: " + taken + " (from its content; --layout gives another)\n");
    }
    StoreSettings store;
    std::string error;
    if (!CompanyOfCommand(o.data, o.store, store, error)) return Fail(error, kCompany);
    std::string why;
    if (!o.mapFile.empty()) {
        // Its lines come before the --map options given beside it.
        if (!Readable(o.mapFile, why))
            return Fail("cannot read the map file " + o.mapFile + ": " + why, kFiles);
        std::ifstream in(o.mapFile, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        ColumnChoices fromFile;
        if (!ParseColumnMapFile(text, fromFile, why))
            return Fail("the map file " + o.mapFile + ": " + why + "; nothing was posted", kUsage);
        std::vector<std::string> maps;
        for (const auto& [header, field] : fromFile.map) maps.push_back(header + "=" + field);
        maps.insert(maps.end(), o.maps.begin(), o.maps.end());
        o.maps = std::move(maps);
        o.mapFile.clear();
    }
    // A run that goes on reads the rest of its import as it read the start: the options it was
    // not given are its run's, before anything is checked or opened with them.
    if (o.resume && o.import != "-") {
        RecordStore journalStore(store);
        std::optional<JournalRun> earlier;
        std::optional<RunReading> kept;
        std::string ignored;
        if (FindUnfinishedRunOf(journalStore, o.data, o.import, o.exceptions, earlier, ignored) ==
                st::kOk &&
            earlier &&
            ReadRunReading(journalStore, o.data, earlier->number, kept, ignored) == st::kOk &&
            kept) {
            if (const std::string refusal = ReadingRefusal(o, *kept, true); !refusal.empty())
                return Fail(refusal, kResume);
        }
    }
    // Before anything is opened: a FIFO opened only to be looked at would lose its writer.
    // --import - reads standard input once, as a stream (a pipe, a FIFO): it is not probed.
    const bool fromStdin = o.import == "-";
    const std::string importPath = fromStdin ? std::string("/dev/stdin") : o.import;
    const ImportStamp startStamp = fromStdin ? ImportStamp{} : StampOf(o.import);
    if (!CheckRunFiles(o.data, o.exceptions, o.layout, o.import, o.fields, why))
        return Fail(why, kFiles);
    for (const std::string& left : RemoveKilledRunFiles(o.data))
        Say(std::cerr, "itpost post: removed " + left +
                           ", the workbook of rejected rows of a run that was killed\n");
    if (!fromStdin && !Readable(o.import, why))
        return Fail("cannot read the import file " + o.import + ": " + why, kFiles);
    // The table layouts name their columns in a header row.
    const bool csv = o.layout == "CSV";
    const bool table = csv || o.layout == "DIF" || o.layout == "XLSX" || o.layout == "ODS";
    if (!table && o.fields.empty())
        return Fail("--fields is required for the " + o.layout +
                        " layout: its records carry no names of their own",
                    kUsage);
    if (fromStdin && (o.layout == "XLSX" || o.layout == "ODS"))
        return Fail(
            "--import - cannot read a workbook: a workbook is an archive, read from its "
            "end; save it to a file and name that",
            kUsage);
    if (!o.sheet.empty() && o.layout != "XLSX" && o.layout != "ODS")
        return Fail("--sheet is for a workbook (--layout XLSX or ODS)", kUsage);
    if (table && !o.header && o.fields.empty())
        return Fail(
            "--no-header needs --fields: without a header row only a field description "
            "file names the columns",
            kUsage);
    const bool columnsGiven = !o.maps.empty() || !o.skipColumns.empty() || !o.headerRow.empty();
    if (columnsGiven && !table)
        return Fail(
            "--map, --map-file, --skip-column and --header-row are for the layouts with a header "
            "row (CSV, XLSX, ODS, DIF): the " +
                o.layout + " layout's fields are named by --fields",
            kUsage);
    if (o.emptyCells == "clear" && !table)
        return Fail(
            "--empty-cells clear is for the layouts with a header row (CSV, XLSX, ODS, "
            "DIF): the " +
                o.layout + " layout updates the fields its description names",
            kUsage);
    if (columnsGiven && !o.header)
        return Fail(
            "--map, --map-file, --skip-column and --header-row name the columns of a "
            "header row, which --no-header says the import does not have",
            kUsage);
    ColumnChoices choices;
    for (const std::string& map : o.maps) {
        std::pair<std::string, std::string> mapping;
        if (!ParseColumnMapping(map, mapping))
            return Fail(
                "--map '" + map + "' is not HEADER=Field (for example --map 'Unit Csot=UnitCost')",
                kUsage);
        choices.map.push_back(std::move(mapping));
    }
    choices.skip = o.skipColumns;
    if (!o.fields.empty() && !Readable(o.fields, why))
        return Fail("cannot read the field description file " + o.fields + ": " + why, kFiles);
    Charset encoding = Charset::kUtf8;
    if (!CharsetFromName(o.encoding, encoding))
        return Fail("--encoding " + o.encoding + " is not known (use one of " +
                        std::string(CharsetNames()) + ")",
                    kUsage);
    const std::optional<char> delimiter = Delimiter(o.delimiter);
    if (!delimiter)
        return Fail("--delimiter '" + o.delimiter + "' is not one of , ; | or tab", kUsage);
    if (o.decimalComma && *delimiter == ',')
        return Fail(
            "--decimal-comma needs another --delimiter (such as ';'): with commas "
            "between the fields, 12,50 would be two values",
            kUsage);
    // A file given with the wrong layout is refused before the host starts: what it would post
    // could not be taken back.
    if (!fromStdin && !o.force) {
        LayoutCheck check;
        check.layout = o.layout;
        check.importPath = o.import;
        check.fieldsPath = o.fields;
        check.delimiter = *delimiter;
        if (const std::string refusal = CheckImportLayout(check); !refusal.empty())
            return Fail(refusal, kLayout);
        // One hint rather than an error on every record.
        if (csv)
            if (const std::string hint =
                    CsvReadingHint(check, CsvReading{o.header, encoding == Charset::kUtf8});
                !hint.empty())
                return Fail(hint, kUsage);
    }
    // What the import is, from one pass over the whole file: the journal knows it by its digest,
    // and a text import (SDF, DEL, CSV) that holds a NUL byte is some other kind of file given by
    // mistake (a worksheet, an archive, a database), whose bytes would be posted as items.
    const std::uint8_t layoutCode = static_cast<std::uint8_t>(LayoutCode(o.layout));
    ImportIdentity identity;
    long nulLine = 0;
    if (!fromStdin &&
        !IdentifyImport(importPath, o.fields, layoutCode, o.exceptions, identity, error, &nulLine))
        return Fail(error, kFiles);
    if (o.layout == "SDF" || o.layout == "DEL" || csv) {
        if (const long line = nulLine) {
            // Spreadsheets offer "Unicode text" (UTF-16) beside CSV; it starts with FF FE.
            std::ifstream in(o.import, std::ios::binary);
            char mark[2] = {0, 0};
            in.read(mark, 2);
            const bool utf16 = (mark[0] == '\xFF' && mark[1] == '\xFE') ||
                               (mark[0] == '\xFE' && mark[1] == '\xFF');
            return Fail("the import file " + o.import + " is not a text file (line " +
                            std::to_string(line) + " holds a NUL byte" +
                            (utf16 ? "; it is UTF-16: save it as CSV in UTF-8 instead" : "") +
                            "); nothing was posted",
                        kLayout);
        }
    }

    // A workbook's import is one of its sheets, known by its name however --sheet named it; a
    // sheet it lacks is refused as such. A workbook whose sheets cannot be listed is refused by
    // the run in its own words.
    if (o.layout == "XLSX" || o.layout == "ODS") {
        std::string sheetName, why;
        bool noSuchSheet = false;
        if (WorkbookRows::ChosenSheetName(
                o.layout == "XLSX" ? WorkbookKind::kXlsx : WorkbookKind::kOds, o.import, o.sheet,
                sheetName, why, noSuchSheet))
            identity.sheet = sheetName;
        else if (noSuchSheet)
            return Fail(o.import + ": " + why + "; nothing was posted", kUsage);
        else
            identity.sheet = o.sheet;
    }

    RealHostOptions options;
    options.dataDirectory = o.data;
    options.store = store;
    if (!o.date.empty()) options.fixedDate = ParseDate(o.date);
    options.presenter = o.quiet ? PresenterMode::kQuiet : PresenterMode::kAuto;
    if (o.json) options.out = stderr;
    options.noWait = o.noWait || o.json || NoWaitFromEnvironment();
    // "The run is complete." only once it is known to be.
    options.holdEndNotice = true;
    options.commitEvery = o.commitEvery;

    // The record's path fields hold 81 and 41 characters; the whole paths travel beside them.
    RunRequest& request = options.request;
    request.record.ImportFileName.assign(importPath);
    request.record.LayoutCode = static_cast<std::uint16_t>(LayoutCode(o.layout));
    request.record.ExceptionsFileName.assign(o.exceptions);
    request.record.DescriptionFileName.assign(o.fields);
    request.importPath = importPath;
    request.descriptionPath = o.fields;
    request.dryRun = o.dryRun;
    request.changes = o.changes;
    request.csv.clearEmptyCells = o.emptyCells == "clear";
    request.maxRejects = o.maxRejects;
    request.csv.delimiter = *delimiter;
    request.csv.header = o.header;
    request.csv.decimalComma = o.decimalComma;
    request.csv.encoding = encoding;
    request.csv.cutLongTexts = o.cutLongTexts;
    request.csv.sheet = o.sheet;
    request.csv.transliterate = o.transliterate;
    request.csv.lineBreaksAsBlanks = o.lineBreaks == "space";
    request.csv.headerRow = o.headerRow.empty() ? 0 : std::stoi(o.headerRow);
    request.csv.columnMap = choices.map;
    request.csv.skipColumns = choices.skip;

    std::unique_ptr<RealHost> host;
    try {
        host = std::make_unique<RealHost>(options);
    } catch (const HostError& e) {
        return Fail(e.what(), kCompany);
    }

    // The journal is read and written under the posting lock, which the run then keeps (the
    // module takes the lock it holds): so a run of the import going on in another process or on
    // another station is refused as the posting in progress it is, not taken for a stopped run
    // from what its journal record says so far.
    if (!o.dryRun && !fromStdin && !host->acquireLock(kPostingLockA, kPostingLockB, kPostingLockC))
        return LockRefused(o, *host, store);

    // The run journal: a trial is kept as one, and never refused; an import read from a pipe
    // cannot be known again.
    std::optional<JournalRun> journal;
    std::optional<JournalRun> trialRun;
    // Said once the run is known to have started: a store that went away under the start is
    // said as such, not as a journal that could not be written.
    std::string journalWarning;
    if (o.dryRun && !fromStdin) {
        JournalRun run = NewJournalRun(o, identity, host->store());
        run.trial = true;
        std::string ignored;
        if (WriteJournalRun(host->store(), o.data, run, ignored) == st::kOk) trialRun = run;
    }
    if (!o.dryRun && !fromStdin) {
        std::optional<JournalRun> finished, unfinished, elsewhere;
        // A journal that cannot be read or written (a read-only data directory, a store that
        // another process holds) does not stop the run, which meets the same cause itself and
        // says so in its own words; the run is then not in the journal, and says that.
        const std::string name = std::filesystem::path(o.import).filename().string();
        const Status found = FindJournalRuns(host->store(), o.data, identity, finished, unfinished,
                                             error, &elsewhere);
        std::optional<JournalPoint> point, elsewherePoint;
        if (found == st::kOk && unfinished) {
            std::string ignored;
            ReadJournalPoint(host->store(), o.data, unfinished->number, point, ignored);
        }
        if (found == st::kOk && elsewhere) {
            std::string ignored;
            ReadJournalPoint(host->store(), o.data, elsewhere->number, elsewherePoint, ignored);
        }
        if (o.resume && found != st::kOk)
            return Fail("the run journal cannot be read now (" + error +
                            "); nothing was posted: --resume goes on once it can be read",
                        kJournal);
        if (o.resume && !unfinished) {
            // Why not: the file changed since, or no run of it stopped.
            std::optional<JournalRun> earlier;
            std::string ignored;
            FindUnfinishedRunOf(host->store(), o.data, importPath, o.exceptions, earlier, ignored);
            if (finished && finished->identity.exceptions == o.exceptions)
                return Fail(name + " was posted to its end on " + WhenText(finished->startedAt) +
                                " under " + o.exceptions + " (" + Count(finished->entriesPosted) +
                                " of " + Count(finished->entriesRead) +
                                " entries posted), so there is nothing to resume; nothing was "
                                "posted",
                            kAlreadyPosted);
            if (earlier)
                return Fail(o.exceptions + ": the run of " + name + " that began on " +
                                WhenText(earlier->startedAt) +
                                " cannot be resumed: " + WhatChanged(earlier->identity, identity) +
                                "; --restart posts it from the start; nothing was posted",
                            kResume);
            return Fail(o.exceptions + ": no run of " + name +
                            " under this exceptions name stopped before its end, so there is "
                            "nothing to resume; nothing was posted",
                        kResume);
        }
        if (o.resume && point && point->importModified != 0 &&
            point->importModified != identity.modified)
            return Fail(o.exceptions + ": the run of " + name +
                            " cannot be resumed: the file was changed since that run (its "
                            "modification time is another); --restart posts it from the start; "
                            "nothing was posted",
                        kResume);
        if (o.resume && store.postgres() &&
            unfinished->station != std::filesystem::absolute(o.data).lexically_normal().string())
            return Fail(o.exceptions + ": the run of " + name +
                            " that stopped was made from the station " + unfinished->station +
                            ", which holds its report and rejected entries files: --resume goes "
                            "on with it only there; nothing was posted",
                        kResume);
        if (o.resume) {
            std::optional<RunReading> kept;
            if (ReadRunReading(host->store(), o.data, unfinished->number, kept, error) != st::kOk)
                return Fail("the run journal cannot be read now (" + error +
                                "); nothing was posted: --resume goes on once it can be read",
                            kJournal);
            if (kept)
                if (const std::string refusal = ReadingRefusal(o, *kept, false); !refusal.empty())
                    return Fail(refusal, kResume);
            JournalRun run = *unfinished;
            run.identity.modified = identity.modified;
            ++run.resumes;
            // Kept at once: a run gone on with and killed again is still one resumed. A store
            // that cannot take it now is met by the run itself, which says so in its own words.
            std::string ignored;
            WriteJournalRun(host->store(), o.data, run, ignored);
            journal = run;
            if (point && point->point.entriesRead > 0) {
                host->setGoOnFrom(*point);
                Say(std::cerr, "itpost post: " + o.exceptions + ": going on with the run of " +
                                   name + " after its entry " + Count(point->point.entriesRead) +
                                   " (" + Count(point->point.entriesPosted) + " posted)\n");
            }
        } else if (found == st::kOk) {
            if (const std::string refusal =
                    JournalRefusal(o, finished, unfinished, point, elsewhere, elsewherePoint);
                !refusal.empty())
                return Fail(refusal, (unfinished || elsewhere) && !o.restart && !o.again
                                         ? kStoppedRun
                                         : kAlreadyPosted);
            JournalRun run = NewJournalRun(o, identity, host->store());
            if (WriteJournalRun(host->store(), o.data, run, error) == st::kOk &&
                WriteRunReading(host->store(), o.data, run.number, ReadingOf(o), error) == st::kOk)
                journal = run;
        }
        if (journal) host->setJournalRun(*journal);
        if (!journal) journalWarning = error;
    }

    ModuleResult result;
    const StartResult started = StartModule(*host, [&] { result = RunItemPosting(*host); });
    Summarize(result, *host, summary);
    // A PostgreSQL server that went away while the run started fails every check of the start
    // alike: that is said, not the checks (which would send the user to set the company up
    // again). Nothing is stored then: the start's own write goes with the run's first entries.
    std::string lostStore;
    if (store.postgres() && !result.started && host->groupFailure() == st::kOk &&
        CheckCompanyStore(o.data, store, lostStore) == st::kOk)
        lostStore.clear();
    const bool storeLost = host->groupFailure() != st::kOk || !lostStore.empty();
    if (!journalWarning.empty() && result.started && !storeLost)
        Say(std::cerr, "itpost post: warning: " + journalWarning +
                           "; this run is not in the journal, so a second posting of this "
                           "import will not be told from a first\n");
    if (journal) {
        // What the run did, as far as it got: finished when it read its import to the end.
        journal->entriesRead = result.entriesRead;
        journal->entriesPosted = result.entriesPosted;
        if (host->groupFailure() != st::kOk || started.end != ModuleEnd::kReturned) {
            // What is stored is what the last kept point accounts for.
            const std::optional<JournalPoint>& kept = host->keptPoint();
            journal->entriesRead = kept ? kept->point.entriesRead : 0;
            journal->entriesPosted = kept ? kept->point.entriesPosted : 0;
        }
        journal->endedAt = static_cast<std::int64_t>(std::time(nullptr));
        // A file of the run that was not written whole (its end, after the last point) leaves
        // the run to be gone on with, which writes it again from that point.
        const bool whole = started.end == ModuleEnd::kReturned && result.started &&
                           !result.failed && !result.interrupted && result.importOpened &&
                           result.importStatus == st::kNotFound &&
                           result.rejectsStatus == st::kOk && result.rejectsJsonStatus == st::kOk &&
                           host->reportFailure() == st::kOk;
        journal->state = !result.started || !result.importOpened ? kRunNeverStarted
                         : whole                                 ? kRunFinished
                                                                 : kRunGoing;
        // A run that went on from a stopped one (or failed to) leaves that run to go on with.
        if ((result.entriesRead > 0 || o.resume) && journal->state == kRunNeverStarted)
            journal->state = kRunGoing;
        NoteRunEnd(*journal, result, started, storeLost, host->keptPoint());
        // A store that failed under the run cannot take its end either; the journal keeps the
        // run as going, with its last point, and the failure below says what that means.
        std::string error;
        if (WriteJournalRun(host->store(), o.data, *journal, error) && !storeLost)
            Say(std::cerr, "itpost post: warning: " + error + "\n");
        // The columns the run did not read are kept with its reading, so that its record says
        // what the import held that was not posted (they are not compared by --resume: the
        // import and the options decide them).
        if (!result.skippedColumns.empty() && !storeLost) {
            RunReading reading = ReadingOf(o);
            std::string skipped;
            for (const std::string& column : result.skippedColumns) skipped += column + "\n";
            reading.set("skippedColumns", skipped);
            if (WriteRunReading(host->store(), o.data, journal->number, reading, error))
                Say(std::cerr, "itpost post: warning: " + error + "\n");
        }
    }
    if (trialRun) {
        trialRun->entriesRead = result.entriesRead;
        trialRun->entriesPosted = result.entriesPosted;
        trialRun->endedAt = static_cast<std::int64_t>(std::time(nullptr));
        trialRun->state = result.started && result.importOpened ? kRunFinished : kRunNeverStarted;
        NoteRunEnd(*trialRun, result, started, storeLost, std::nullopt);
        std::string ignored;
        WriteJournalRun(host->store(), o.data, *trialRun, ignored);
    }
    // How a run that stopped on its store goes on once the store is back.
    auto goOn = [&](std::int32_t read) -> std::string {
        if (!journal) return {};
        return read > 0 ? "; --resume goes on from entry " + Count(read + 1)
                        : "; --resume posts the import from its first entry";
    };

    if (const Status lost = host->groupFailure()) {
        const std::optional<JournalPoint>& kept = host->keptPoint();
        const std::int32_t read = kept ? kept->point.entriesRead : 0;
        const std::int32_t posted = kept ? kept->point.entriesPosted : 0;
        const std::string said = host->store().lastError();
        const std::string why = " (" + StatusText(lost) +
                                (said.empty() ? std::string() : "; the store said: " + said) + ")";
        const std::string done =
            read == 0 ? "the company's files could not store the run's first entries" + why +
                            ": no entry is posted"
                      : "the company's files could not store the entries after entry " +
                            Count(read) + why + ": " + Count(posted) +
                            (posted == 1 ? " entry is" : " entries are") + " posted";
        if (!store.postgres())
            return Fail(done +
                            (read == 0 ? "" : ", those after entry " + Count(read) + " are not") +
                            goOn(read),
                        kStore);
        // The server may have stored the last group before the connection was lost, without
        // its word on it reaching the run: the journal's point, stored with the group, knows.
        std::string text = done + "; the entries after " +
                           (read == 0 ? std::string("the start") : "entry " + Count(read)) +
                           " were not confirmed by the server, which may have stored some of them";
        if (journal)
            text += "; --resume goes on after the last entry the database holds (entry " +
                    Count(read + 1) + " if it holds none of them)";
        return Fail(text, kStore);
    }
    if (!lostStore.empty())
        return Fail("the run could not start: " + lostStore + "; nothing was posted" + goOn(0),
                    kStore);
    // A file of the run that could not be written (a full disk) stopped it: every entry it
    // rejected is in its files up to the last point, and the entries after that point are not
    // posted, so that none goes unrecorded.
    if (started.end == ModuleEnd::kReturned && result.importOpened &&
        (result.filesFailed || result.rejectsStatus != st::kOk ||
         result.rejectsJsonStatus != st::kOk || host->reportFailure() != st::kOk)) {
        const Status status = result.rejectsStatus != st::kOk       ? result.rejectsStatus
                              : result.rejectsJsonStatus != st::kOk ? result.rejectsJsonStatus
                                                                    : host->reportFailure();
        const std::string file = result.rejectsStatus != st::kOk       ? result.rejectedEntriesPath
                                 : result.rejectsJsonStatus != st::kOk ? result.rejectsJsonPath
                                                                       : host->printer().path();
        std::string text =
            file + " could not be written (" + StatusText(status) + "), so the run stopped: ";
        if (o.dryRun) return Fail(text + "a trial; nothing was posted", kOutput);
        // The entries since the last point were given up, also in a run the journal could not
        // take (a disk too full for it): what is posted is what the last point accounts for.
        const std::optional<JournalPoint>& kept = host->keptPoint();
        const bool points = journal || host->storedInGroups();
        const std::int32_t read =
            points ? (kept ? kept->point.entriesRead : 0) : result.entriesRead;
        const std::int32_t posted =
            points ? (kept ? kept->point.entriesPosted : 0) : result.entriesPosted;
        text += read == 0 ? std::string("no entry is posted")
                          : Count(posted) + (posted == 1 ? " entry is" : " entries are") +
                                " posted, of the first " + Count(read) +
                                ", and their rejected entries are in the run's files; the "
                                "entries after entry " +
                                Count(read) + " are not posted";
        return Fail(text + (journal ? goOn(read) + " once there is room" : std::string()), kOutput);
    }
    // A trial keeps nothing, however it ends.
    if (started.end != ModuleEnd::kReturned)
        return Fail(o.dryRun ? "the trial run stopped (see the messages above); nothing was posted"
                             : "the run stopped (see the messages above); entries committed "
                               "before stay posted",
                    kStopped);
    if (!result.goOnFailure.empty())
        return Fail(o.exceptions +
                        ": the stopped run cannot be resumed: the import or its files "
                        "are not as that run left them (" +
                        result.goOnFailure +
                        "); --restart posts it from the start; nothing was posted",
                    kResume);
    if (result.earlierFileStatus != st::kOk)
        return Fail(result.earlierFile + ", left by an earlier run under the exceptions name " +
                        o.exceptions + ", could not be removed (" +
                        StatusText(result.earlierFileStatus) +
                        "); nothing was posted (remove it, or use another exceptions name)",
                    kFiles);
    if (!result.started) {
        if (host->lockRefusals() > 0) return LockRefused(o, *host, store);
        // A disk with no room for the records' shared memory or log fails every read of the
        // start alike: that is said, naming the file, not the start checks (which would send the
        // user to set the company up again).
        if (std::string full; !store.postgres() && DiskFullUnder(o.data, store, full))
            return Fail(full + "; nothing was posted: make room on it and post again", kStore);
        const int failed = Fail(host->shownMessages().empty() && host->shownTexts().empty()
                                    ? "the posting run did not start and gave no reason"
                                    : "the posting run did not start (see the messages above)",
                                kStartChecks);
        // For a script, the messages above are the reason.
        std::string shown;
        for (const ShownMessage& m : host->shownMessages())
            shown += (shown.empty() ? "" : " ") + m.text;
        if (!shown.empty()) runEnd.error = "the posting run did not start: " + shown;
        ExplainRefusedStart(*host);
        return failed;
    }
    if (result.failed) {
        // The store's own word on the last failure says why (another process holds the store,
        // the disk is full), which the status number alone does not.
        const std::string& storeSaid = host->store().lastError();
        const std::string done = o.dryRun
                                     ? "the trial run stopped on a failure after " +
                                           std::to_string(result.entriesPosted) + " of " +
                                           std::to_string(result.entriesRead) +
                                           " entries would have been posted; nothing was posted"
                                     : "the run stopped on a failure after " +
                                           std::to_string(result.entriesPosted) + " of " +
                                           std::to_string(result.entriesRead) +
                                           " entries were posted; those stay posted";
        return Fail(
            done + (storeSaid.empty() ? std::string() : " (the store said: " + storeSaid + ")"),
            kPosting);
    }
    if (result.interrupted)
        return Interrupted(o, result, started.interruptSignal, journal.has_value());
    if (result.maxRejectsReached) return MaxRejectsReached(o, result);
    // The import could not be opened, or a record of it could not be read: the entries after
    // that point were never seen, so the run did not do what was asked even if nothing was
    // rejected.
    if (!result.importOpened || result.importStatus != st::kNotFound) {
        const std::string status = StatusText(result.importStatus);
        const std::string seeAbove =
            host->shownMessages().empty() ? std::string() : " (see the messages above)";
        if (!result.importOpened)
            return Fail("the import could not be started (" + status + ")" + seeAbove, kImport);
        if (result.nulLine > 0)
            return Fail("the import " + (fromStdin ? std::string("on standard input") : o.import) +
                            " is not a text file: line " + std::to_string(result.nulLine) +
                            " holds a NUL byte; reading stopped there, after " +
                            Count(result.entriesRead) +
                            (result.entriesRead == 1 ? " entry" : " entries") +
                            ", and the lines after it were not read",
                        kLayout);
        if (result.cutShortEntry > 0) {
            // Another program cut the file short (or it failed) under the run: what the run had
            // read of an entry it could not read again. The rejected entries file is whole.
            const std::string at = "entry " + Count(result.cutShortEntry) +
                                   (o.layout == "DIF" ? " (tuple " : " (line ") +
                                   Count(result.cutShortLine) + ")";
            return Fail(
                "the import " + o.import +
                    (result.cutShortStatus == st::kNotFound
                         ? " was cut short while it was posted: " + at + " is no longer in it"
                         : " could not be read again at " + at + " (" +
                               StatusText(result.cutShortStatus) + ")") +
                    "; reading stopped there, after " + Count(result.entriesRead) +
                    (result.entriesRead == 1 ? " entry" : " entries") +
                    ", and the entries after it were not read" +
                    (journal ? "; --restart posts it from the start once it is whole"
                             : "; post it again once it is whole"),
                kImport);
        }
        return Fail("reading the import stopped (" + status + ") after " +
                        std::to_string(result.entriesRead) +
                        " entries; the entries after them were not read" + seeAbove,
                    kImport);
    }
    const std::int32_t rejected = result.entriesRead - result.entriesPosted;
    // A file written while it was posted was not posted whole, whatever the entries read say.
    const ImportStamp endStamp = startStamp.known ? StampOf(o.import) : ImportStamp{};
    const bool changed = startStamp.known && !(endStamp == startStamp);
    if (!changed) host->showEndNotice();
    // The notes of the run's end, each a line of its own, said together.
    std::string notes;
    if (o.dryRun && !o.quiet) {
        notes += "Trial run: " + std::to_string(result.entriesPosted) + " of " +
                 std::to_string(result.entriesRead) + " entries would be posted";
        if (rejected > 0)
            notes += ", " + std::to_string(rejected) + " rejected; 'itpost exceptions --data " +
                     ShellWord(o.data) + " " + o.exceptions + "' shows them";
        notes += ".\n";
        if (!result.trialIsolated)
            notes +=
                "(The store could not hold the whole trial: each entry was rolled "
                "back on its "
                "own, so an item named twice was taken as new each time.)\n";
    } else if (rejected > 0 && !o.quiet) {
        notes += std::to_string(rejected) + " of " + std::to_string(result.entriesRead) +
                 (rejected == 1 ? " entries was" : " entries were") +
                 " not posted; 'itpost exceptions --data " + ShellWord(o.data) + " " +
                 o.exceptions + "' shows them.\n";
    }
    if (result.entriesNoted > 0 && !o.quiet)
        notes += std::to_string(result.entriesNoted) +
                 (result.entriesNoted == 1 ? " entry was" : " entries were") +
                 (o.transliterate ? " posted with a note (an amount rounded to two decimal "
                                    "places, or a text stored in the nearest characters of the "
                                    "code page)"
                                  : " posted with an amount rounded to two decimal places") +
                 "; the exception report " + o.exceptions + ".RPT names each.\n";
    if (result.countsStopped && !o.quiet)
        notes +=
            "The I/C status record's counts of items added reached 32,767, the "
            "most they hold, "
            "and stopped there.\n";
    if (rejected == 0 && result.entriesNoted == 0 && !o.quiet)
        notes +=
            "No entry was rejected: there is no exception report or rejected "
            "entries file "
            "under " +
            o.exceptions + ".\n";
    if (result.entriesPosted > 0 && !o.quiet) notes += CreatedText(result, o.dryRun) + "\n";
    if (result.entriesPosted > result.entriesCreated && !o.quiet)
        notes += ChangedText(result, o.dryRun) + "\n";
    if (o.changes) notes = ChangesText(result.changes, o.dryRun) + notes;
    if (!notes.empty()) Say(std::cout, notes);
    if (result.importCut) {
        // Every entry read was handled, but the file holds less than it says it
        // does: whatever followed the cut was never posted, and a run of it is not
        // a complete one.
        Say(std::cerr,
            "itpost post: warning: the import file ends inside a cell record " +
                (result.cutAfterRow > 0 ? "after row " + std::to_string(result.cutAfterRow)
                                        : std::string("before its first row")) +
                ": it may have been cut; the entries before it were " +
                (o.dryRun ? "handled as in a trial" : "handled as usual") + "\n");
        return kExitRejected;
    }
    if (result.quoteCutLine > 0)
        Say(std::cerr,
            "itpost post: warning: the import file ends inside a quoted value "
            "opened in the "
            "record of line " +
                std::to_string(result.quoteCutLine) +
                ": it may have been cut (that record was rejected, the records "
                "after its first "
                "line were read)\n");
    if (changed) {
        Say(std::cerr, "itpost post: " +
                           ChangeText(std::filesystem::path(o.import).filename().string(),
                                      startStamp, endStamp) +
                           "\n");
        return kExitRejected;
    }
    return rejected > 0 ? kExitRejected : kExitOk;
}

}  // namespace

void AddPostCommand(CLI::App& app, Action& run) {
    auto o = std::make_shared<PostOptions>();
    auto* cmd = app.add_subcommand(
        "post", "Post an import file of inventory items into the company's I/C files");
    cmd->add_option("--data", o->data, "the company's data directory, made by 'itpost setup'")
        ->required()
        ->type_name("DIR");
    cmd->add_option("--import", o->import,
                    "the import file to post; - reads standard input (a pipe) once, as a stream")
        ->required()
        ->type_name("FILE");
    CLI::Validator layouts =
        CLI::IsMember({"CSV", "XLSX", "ODS", "DIF", "SDF", "DEL", "TBX"}, CLI::ignore_case);
    layouts.description("");  // the type name already lists them
    cmd->add_option("--layout", o->layout,
                    "how the import file is laid out: CSV as databases and spreadsheets export\n"
                    "it, XLSX and ODS workbooks, DIF as spreadsheets export it (a header row\n"
                    "names the columns); the older layouts: SDF fixed-width lines, DEL\n"
                    "comma-delimited lines with quoted texts, TBX a worksheet file. Without it\n"
                    "the layout is taken from the content where that tells it plainly (a\n"
                    "workbook, a worksheet or DIF file, or a text whose first line names two\n"
                    "fields or more: CSV, with its delimiter); SDF and DEL always need it")
        ->type_name("CSV|XLSX|ODS|DIF|SDF|DEL|TBX")
        ->transform(layouts);
    cmd->add_option("--fields", o->fields,
                    "the field description file: one line per field of an entry, in order,\n"
                    "NAME,WIDTH[,DATE PATTERN] (for example ItemID,21); ';' starts a comment.\n"
                    "Required but for CSV, XLSX, ODS and DIF with a header row, where it\n"
                    "chooses the columns read")
        ->type_name("FILE");
    cmd->add_option("--sheet", o->sheet,
                    "the sheet of a workbook to post: its name, or its number (1 = the first,\n"
                    "the default)")
        ->type_name("NAME|N");
    auto* csvGroup = cmd->add_option_group(
        "CSV",
        "How a CSV import is read (a DIF file takes them all but --delimiter; a\n"
        "workbook --header, --no-header and --cut-long-texts)");
    csvGroup
        ->add_option("--delimiter", o->delimiter,
                     "what separates the fields: , (the default) ; | or tab")
        ->type_name("CHAR");
    csvGroup->add_flag("--header", o->header, "the first record names the columns (the default)");
    csvGroup->add_flag_callback(
        "--no-header", [o] { o->header = false; },
        "the first record is an entry, and --fields names the columns in order");
    csvGroup->add_flag("--decimal-comma", o->decimalComma,
                       "12,50 is twelve and a half and 1.234,50 a thousand and more (with\n"
                       "--delimiter ';')");
    csvGroup
        ->add_option("--encoding", o->encoding,
                     "the file's character set: utf-8 (the default; a byte order mark is\n"
                     "dropped), windows-1252, latin1, cp437 or cp850")
        ->type_name("NAME");
    csvGroup->add_flag("--cut-long-texts", o->cutLongTexts,
                       "a text longer than its field is cut to fit, as the older layouts do\n"
                       "(without it, such an entry is rejected)");
    csvGroup->add_flag("--transliterate", o->transliterate,
                       "a character the company's code page lacks is stored as its nearest\n"
                       "plain form (curly quotes as straight ones, a dash as -, an ellipsis as\n"
                       "...), each such value noted in the report (without it, such an entry\n"
                       "is rejected)");
    csvGroup
        ->add_option("--line-breaks", o->lineBreaks,
                     "a line break within a text: keep (the default: the entry is rejected)\n"
                     "or space (it becomes a blank)")
        ->type_name("keep|space")
        ->check(CLI::IsMember({"keep", "space"}).description(""));
    auto* columns = cmd->add_option_group(
        "Columns", "What the header row's columns mean (CSV, XLSX, ODS and DIF)");
    columns
        ->add_option("--map", o->maps,
                     "read the column HEADER as the field Field (repeatable), for a header name\n"
                     "that is none of the names 'itpost fields' lists: --map 'Unit Csot=UnitCost'")
        ->type_name("'HEADER=Field'");
    columns
        ->add_option("--map-file", o->mapFile,
                     "the same from a file kept beside the sheet: one HEADER=Field a line, '#'\n"
                     "starts a comment line (--map given beside it comes after its lines)")
        ->type_name("FILE");
    columns
        ->add_option("--skip-column", o->skipColumns,
                     "do not read the column HEADER (repeatable), such as one whose name is\n"
                     "close to a field's but holds something else")
        ->type_name("HEADER");
    columns
        ->add_option("--header-row", o->headerRow,
                     "the header is row (line) N; the rows above it (a title, notes) are no\n"
                     "entries (default: the first row that holds anything)")
        ->type_name("N")
        ->check(CLI::PositiveNumber.description(""));
    columns
        ->add_option("--empty-cells", o->emptyCells,
                     "what an empty cell does to an item that exists: keep (the default) keeps\n"
                     "the stored value, as a column the sheet lacks does; clear clears the field\n"
                     "to what a new item takes for an empty value")
        ->type_name("keep|clear")
        ->check(CLI::IsMember({"keep", "clear"}).description(""));
    cmd->add_option("--exceptions", o->exceptions,
                    "the name rejected entries are filed under (1 to 9 letters, digits, _ or -)")
        ->required()
        ->type_name("NAME")
        ->check(CLI::Validator([](std::string& v) { return CheckExceptionsName(v); }, "",
                               "exceptions name"));
    cmd->add_option("--date", o->date, "the date of the run (default: today)")
        ->type_name("YYYY-MM-DD")
        ->check(CLI::Validator(
            [](std::string& v) {
                return ParseDate(v) ? std::string() : "'" + v + "' is not a date YYYY-MM-DD";
            },
            "", "date"));
    cmd->add_flag("-q,--quiet", o->quiet, "show only failures: no title, counters or notes");
    cmd->add_flag("--no-wait", o->noWait,
                  "no key wait after the note on rejected entries (also when the environment\n"
                  "variable ITPOST_NO_WAIT is set, to anything but 0); the wait happens only\n"
                  "when standard input and output are both terminals");
    cmd->add_flag("--json", o->json,
                  "print one JSON object for scripts at the end, and nothing else, on standard\n"
                  "output: read, posted, rejected, created, updated, trial, files (the paths\n"
                  "written, by kind: report, rejectedEntries, rejects), skippedColumns (the\n"
                  "header's columns not read), seconds, exitStatus; for a run that could not be\n"
                  "done, error (its message) and refusal (usage, company, files, layout,\n"
                  "journal, already-posted, stopped-run, resume, lock, start-checks) or failure\n"
                  "(store, stopped, posting, max-rejects, import, output, interrupted). What is\n"
                  "shown for people goes to standard error, with no key wait");
    cmd->add_option("--max-rejects", o->maxRejects,
                    "stop the run once N entries were rejected, as a failed posting stops it:\n"
                    "the entries posted before stay posted, the report and the rejected entries\n"
                    "file are closed whole, exit status 2 (default: no limit)")
        ->type_name("N")
        ->check(CLI::PositiveNumber.description(""));
    cmd->add_flag("--force", o->force,
                  "post even an import whose first records do not look like its layout\n"
                  "(a comma-delimited file given as SDF, a fixed-width one as DEL or CSV, a\n"
                  "CSV file with values over line ends as DEL, a file that is no worksheet or\n"
                  "workbook), which is otherwise refused");
    cmd->add_flag("--again", o->again,
                  "post an import that was posted to its end before (the same contents,\n"
                  "wherever the file lies now), which is otherwise refused");
    CLI::Option* resume =
        cmd->add_flag("--resume", o->resume,
                      "go on with an import whose earlier run under the same exceptions name\n"
                      "stopped before its end (killed, interrupted or failed): the entries it\n"
                      "stored stay as they are, the rest are posted, and its report and rejected\n"
                      "entries files are continued as one run would have written them. It reads\n"
                      "the import as that run did: a reading option not given (--fields, --sheet,\n"
                      "--header, --delimiter, --decimal-comma, --encoding, --cut-long-texts,\n"
                      "--date) is that run's, one given otherwise is refused");
    cmd->add_flag("--restart", o->restart,
                  "post from the start an import whose earlier run under the same exceptions\n"
                  "name stopped before its end, which is otherwise refused");
    cmd->add_option("--commit-every", o->commitEvery,
                    "store the posted entries together, every N entries and at least every\n"
                    "200 ms (each entry is still posted whole or not at all; a run that is\n"
                    "killed loses the entries since the last store, which are posted again\n"
                    "when it goes on); 1 stores each entry on its own (default: " +
                        std::to_string(kDefaultCommitEvery) + ", at most 1000000)")
        ->type_name("N")
        ->check(CLI::Range(1, 1000000).description(""));
    cmd->add_flag(
        "--dry-run", o->dryRun,
        "a trial: the whole run, report and rejected entries files included, but nothing\n"
        "is kept in the company's files (the exit status is the real run's)");
    cmd->add_flag("--changes", o->changes,
                  "list what each posted entry changed: for an update each field, old and new\n"
                  "(with --dry-run: what would change); with --json also as data (changes)");
    resume->excludes("--again")->excludes("--restart")->excludes("--dry-run");
    cmd->add_option("--store", o->store,
                    "the company's records: sqlite or a PostgreSQL connection string (default:\n"
                    "the setting 'itpost setup' kept in the data directory)")
        ->type_name("STORE");
    cmd->footer(
        "Every entry of the import file is checked against the company's files; valid entries\n"
        "are posted as items. Rejected entries go to an exception report (NAME.RPT) and to a\n"
        "rejected entries file (NAME.CSV, NAME.xlsx for a workbook, NAME.DIF, NAME.DEL or\n"
        "NAME.SDF) in the data directory, from which they can be corrected and imported\n"
        "again, and every error to NAME.ERR.jsonl (JSON Lines, for scripts). With\n"
        "--dry-run the same happens, except that nothing is kept in the company's files:\n"
        "the screen and the report say that it was a trial.\n"
        "\n"
        "Examples:\n"
        "  itpost post --data company --import items.csv --layout CSV --exceptions EXC\n"
        "  posts every valid row of items.csv, a CSV file whose header row names the columns\n"
        "  (as a spreadsheet saves it); rejected rows are written to company/EXC.RPT (the\n"
        "  report) and company/EXC.CSV (the rows to correct and post again, with the same\n"
        "  options and another exceptions name), and 'itpost exceptions --data company EXC'\n"
        "  shows them.\n"
        "\n"
        "  itpost post --data company --import items.xlsx --layout XLSX --sheet Items \\\n"
        "              --exceptions EXC\n"
        "  the same for the sheet Items of a workbook; its rejected rows go to\n"
        "  company/EXC.xlsx, with a last column Errors saying what to correct.\n"
        "\n"
        "  itpost post --data company --import items.del --layout DEL \\\n"
        "              --fields items.fld --exceptions EXC\n"
        "  the same for a comma-delimited file of the older kind, whose fields items.fld\n"
        "  names; its rejected lines go to company/EXC.DEL.\n"
        "\n"
        "  itpost post --data company --import prices.csv --layout CSV --exceptions PRC \\\n"
        "              --dry-run --changes\n"
        "  a price list (Item ID, Suggested Retail) as a trial: each price that would change,\n"
        "  old and new, and nothing posted; without --dry-run the same changes are posted, and\n"
        "  every field the sheet has no column for keeps its stored value.\n"
        "\n"
        "Exit status:\n"
        "  0  every entry was posted\n"
        "  1  the run ended, but some entries were rejected (or the import changed while\n"
        "     it was posted)\n"
        "  2  the run could not start or stopped on a failure (the reason is shown), the\n"
        "     import did not look like its layout (without --force), or --max-rejects\n"
        "     stopped it");
    cmd->callback([&run, o, cmd] {
        const auto given = [cmd](const char* name) {
            const CLI::Option* option = cmd->get_option_no_throw(name);
            return option && option->count() > 0;
        };
        for (const ReadingOption& option : ReadingOptions())
            if (given(option.name) ||
                (std::string_view(option.name) == "--header" && given("--no-header")))
                o->given.insert(option.name);
        // A map file's lines are --map options.
        if (!o->mapFile.empty()) o->given.insert("--map");
        run = [o] {
            const auto start = std::chrono::steady_clock::now();
            PostSummary summary;
            summary.changesAsked = o->changes;
            // With --json standard output holds the summary alone: what is said for people goes
            // to standard error (the screen too, see RunPost).
            std::streambuf* const out = std::cout.rdbuf();
            if (o->json) std::cout.rdbuf(std::cerr.rdbuf());
            const int status = RunPost(*o, summary);
            if (runEnd.kind) {
                summary.error = runEnd.error;
                (runEnd.kind->refusal ? summary.refusal : summary.failure) = runEnd.kind->word;
            }
            std::cout.rdbuf(out);
            if (o->json)
                WriteJsonSummary(
                    std::cout, summary,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                    status);
            return status;
        };
    });
}

}  // namespace itpost::cli
