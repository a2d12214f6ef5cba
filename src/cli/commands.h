// The subcommands of the itpost command line; each lives in a file of its own.
#pragma once
#include <CLI/CLI.hpp>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "host/records/store_settings.h"
#include "host/status.h"

namespace itpost {
class Host;
}

namespace itpost::cli {

// Each Add* function registers its subcommand on the app and sets `run` to the action that the
// command line chose; the action returns the process exit status.
using Action = std::function<int()>;

void AddSetupCommand(CLI::App& app, Action& run);
void AddCheckCommand(CLI::App& app, Action& run);
void AddPostCommand(CLI::App& app, Action& run);
void AddDumpCommand(CLI::App& app, Action& run);
void AddExceptionsCommand(CLI::App& app, Action& run);
// itpost fields: the item fields, what each takes, and the common names of a header row.
void AddFieldsCommand(CLI::App& app, Action& run);
void PrintFields(std::ostream& out);
void AddRunsCommand(CLI::App& app, Action& run);
void AddUndoCommand(CLI::App& app, Action& run);
// itpost completion bash|zsh: prints a completion script generated, when it runs, from the
// commands registered on app, their options and the values those take.
void AddCompletionCommand(CLI::App& app, Action& run);

// The store a command works on: given (--store) or else the one the data directory keeps
// (store.conf; SQLite without one). False, with error, for a setting that is refused.
bool StoreOfCommand(const std::string& data, const std::optional<std::string>& given,
                    StoreSettings& store, std::string& error);

// Whether the store of settings can be reached and holds every company file: status 0, else the
// failure with error saying what to do (it never shows a password).
Status CheckCompanyStore(const std::string& data, const StoreSettings& settings,
                         std::string& error);

// Whether the company's records cannot be opened for want of room on their disk (SQLite makes
// its shared memory and its log beside them as it opens them); said names the disk and the file.
bool DiskFullUnder(const std::string& data, const StoreSettings& settings, std::string& said);

// The company a command works on, before anything is opened: the data directory exists, its
// store (StoreOfCommand) is set up (SQLite's records.db is there; a PostgreSQL database can be
// reached and holds the files: CheckCompanyStore). False with error saying what to do.
bool CompanyOfCommand(const std::string& data, const std::optional<std::string>& given,
                      StoreSettings& store, std::string& error);

// The files of a posting run, checked before anything is written: the import and the field
// description file must be files that can be read as such, and none of the files the run writes
// in the data directory (the report, the rejected entries file, the rejects file, the context
// record) may be a link, a directory or a special file, or the import or the description
// itself. False with error saying which file and why.
bool CheckRunFiles(const std::string& data, const std::string& exceptions,
                   const std::string& layout, const std::string& import, const std::string& fields,
                   std::string& error);

// A file of the company's SQLite records (records.db, its write-ahead log records.db-wal or its
// shared memory records.db-shm) that is there but is no regular file (a link, a directory, a
// special file): the refusal naming it, else empty.
std::string RecordsFilesRefusal(const std::string& data);

// The files that runs killed in the data directory left, which no run takes up again (the
// workbook a run was writing under a name of its own), removed; their paths.
std::vector<std::string> RemoveKilledRunFiles(const std::string& data);

// The conditions of a posting's start that the company in data does not meet, explained on
// standard error as warnings of itpost setup; nothing when it meets them all.
void ExplainSetupCompany(const std::string& data, const StoreSettings& store);
// The same after a posting that the host's company refused at its start.
void ExplainRefusedStart(Host& host);

// A message of a command (its "itpost COMMAND: " prefix, its text and its line end; a message of
// several lines is one too), handed to out in one piece and flushed: standard error is not
// buffered, so one piece is one write, and a process killed while it speaks leaves either the
// whole message or none of it, never its prefix alone.
// Its control characters (but tab and line end) are written as \xNN.
void Say(std::ostream& out, std::string_view message);
// Data written as Say writes a message, in one piece, but byte for byte (a JSON line, whose
// writer escapes what it must).
void SayData(std::ostream& out, std::string_view data);

// A time kept by the run journal, as the user's clock shows it: "2026-06-15 at 14:02".
std::string WhenText(std::int64_t seconds);

// A text in single quotes for the shell, each quote of its own written '\'': 'it'\''s'.
std::string ShellQuoted(const std::string& text);
// A word for a shell command line: as it stands when it holds only plain characters, else quoted.
std::string ShellWord(const std::string& word);

// Exit statuses.
inline constexpr int kExitOk = 0;        // every entry posted / command done
inline constexpr int kExitRejected = 1;  // some entries were rejected
inline constexpr int kExitFailed = 2;    // the run could not start or stopped on a failure

}  // namespace itpost::cli
