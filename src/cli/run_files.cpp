// The files around a posting run, checked before the run opens or writes any of them (itpost
// post). The run writes its report, rejected entries file and rejects file under the exceptions
// name, and its context record, in the data directory: none of them may be a link (which could
// point at any file on the machine), a directory or a special file, and none may be a file the
// run reads (a run posting its own report would read what it writes without end). The import and
// the field description file must be files: a FIFO, a terminal or /dev/zero would make the run
// wait or spin for ever while it holds the posting lock. Standard input is read as a stream when
// the user asks for it with --import -.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "host/context.h"
#include "host/text.h"

namespace itpost::cli {

namespace {

// What a path is, without following a link of its last part.
enum class Kind { kMissing, kRegular, kLink, kDirectory, kSpecial, kUnknown };

Kind KindOf(const std::string& path, struct stat& st) {
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Kind::kMissing : Kind::kUnknown;
    if (S_ISLNK(st.st_mode)) return Kind::kLink;
    if (S_ISDIR(st.st_mode)) return Kind::kDirectory;
    if (S_ISREG(st.st_mode)) return Kind::kRegular;
    return Kind::kSpecial;
}

std::string SpecialKind(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// An input must be a regular file (a link to one is the user's to make).
bool CheckInput(const std::string& what, const std::string& path, std::string& error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return true;  // said by the readability check after
    if (S_ISREG(st.st_mode)) return true;
    if (S_ISDIR(st.st_mode)) {
        error = "cannot read the " + what + " " + path + ": it is a directory";
    } else {
        error = "the " + what + " " + path + " is " + SpecialKind(st.st_mode) +
                ", not a file; itpost reads " + what + "s from regular files only";
    }
    return false;
}

// Where a run writes its files: the data directory joined with the data paths of its context.
std::string RunFilesDirectory(const std::string& data) {
    std::string directory = data;
    ContextFile context(data);
    std::string ignored;
    if (context.load(ignored)) {
        for (const std::string& part :
             {context.settings().dataPath1, context.settings().dataPath2}) {
            std::string trimmed = part;
            TrimBlanks(trimmed);
            if (trimmed.empty()) continue;
            directory += "/" + trimmed;
        }
    }
    return directory;
}

// The files of the company's records in the data directory: SQLite keeps its write-ahead log and
// its shared memory beside the database, under names of its own.
struct RecordsFile {
    const char* name;
    const char* what;
};
constexpr RecordsFile kRecordsFiles[] = {
    {"records.db", "the company's records"},
    {"records.db-wal", "the write-ahead log of the company's records"},
    {"records.db-shm", "the shared memory of the company's records"}};

}  // namespace

std::string RecordsFilesRefusal(const std::string& data) {
    // SQLite refuses a link at its log or shared memory too, but in words that name no file.
    for (const RecordsFile& f : kRecordsFiles) {
        const std::string path = data + "/" + f.name;
        struct stat st {};
        const Kind kind = KindOf(path, st);
        if (kind == Kind::kMissing || kind == Kind::kRegular || kind == Kind::kUnknown) continue;
        return path + " is " +
               (kind == Kind::kLink        ? std::string("a symbolic link")
                : kind == Kind::kDirectory ? std::string("a directory")
                                           : SpecialKind(st.st_mode)) +
               " where " + f.what +
               " should be; itpost opens the company's records only as regular files (put the "
               "file itself in its place, or remove it when it holds nothing of them)";
    }
    return {};
}

std::vector<std::string> RemoveKilledRunFiles(const std::string& data) {
    // NAME.xlsx.tmpPID (and .tmpPID.N): the workbook of rejected rows a run wrote under a name
    // of its own, left when the run was killed. Its process number tells one still at work.
    std::vector<std::string> removed;
    static const std::regex name(R"(^[A-Za-z0-9_-]{1,9}\.xlsx\.tmp([0-9]{1,9})(\.[0-9]+)?$)");
    std::error_code ec;
    const std::string directory = RunFilesDirectory(data);
    for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
        std::smatch m;
        const std::string file = entry.path().filename().string();
        if (!std::regex_match(file, m, name)) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(m[1].str()));
        if (pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH)) continue;
        if (::unlink(entry.path().c_str()) == 0) removed.push_back(entry.path().string());
    }
    return removed;
}

bool CheckRunFiles(const std::string& data, const std::string& exceptions,
                   const std::string& layout, const std::string& import, const std::string& fields,
                   std::string& error) {
    error.clear();
    // Standard input is taken as it comes when the user asks for it by name ("-").
    const bool fromStdin = import == "-";
    if (!fromStdin && !CheckInput("import file", import, error)) return false;
    if (!fields.empty() && !CheckInput("field description file", fields, error)) return false;

    // Where the run writes: the exceptions name's files under the data paths of the context
    // record, the context record itself, and the company's records when they are kept here.
    const std::string directory = RunFilesDirectory(data);
    ContextFile context(data);
    struct Output {
        std::string path;
        const char* what;
    };
    std::vector<Output> outputs = {
        {directory + "/" + exceptions + ".RPT", "the run's exception report"},
        {directory + "/" + exceptions + ".ERR.jsonl", "the run's rejects file"}};
    if (layout == "SDF" || layout == "DEL" || layout == "CSV" || layout == "DIF")
        outputs.push_back(
            {directory + "/" + exceptions + "." + layout, "the run's rejected entries file"});
    if (layout == "XLSX" || layout == "ODS") {
        outputs.push_back(
            {directory + "/" + exceptions + ".xlsx", "the run's rejected entries file"});
        outputs.push_back({directory + "/" + exceptions + ".xlsx.rows",
                           "the rows file of the run's rejected entries"});
    }
    outputs.push_back({context.path(), "the context record"});
    if (std::string refusal = RecordsFilesRefusal(data); !refusal.empty()) {
        error = refusal + "; nothing was posted";
        return false;
    }
    for (const RecordsFile& f : kRecordsFiles) outputs.push_back({data + "/" + f.name, f.what});

    struct stat in {
    }, desc{};
    const bool haveImport = fromStdin ? ::fstat(0, &in) == 0 : ::stat(import.c_str(), &in) == 0;
    const bool haveFields = !fields.empty() && ::stat(fields.c_str(), &desc) == 0;
    for (const auto& [path, role] : outputs) {
        struct stat st {};
        switch (KindOf(path, st)) {
            case Kind::kMissing:
                continue;
            case Kind::kLink:
                error = path +
                        " is a symbolic link; itpost does not write through links "
                        "(remove it, or use another exceptions name)";
                return false;
            case Kind::kDirectory:
                error = path +
                        " is a directory; itpost writes a file of that name there "
                        "(remove it, or use another exceptions name)";
                return false;
            case Kind::kSpecial:
                error = path + " is " + SpecialKind(st.st_mode) +
                        "; itpost writes a regular file of that name there (remove it, or use "
                        "another exceptions name)";
                return false;
            case Kind::kUnknown:
            case Kind::kRegular:
                break;
        }
        const auto same = [&](const struct stat& other) {
            return other.st_dev == st.st_dev && other.st_ino == st.st_ino;
        };
        if ((haveImport && same(in)) || (haveFields && same(desc))) {
            const std::string what = haveImport && same(in) ? "import file " + import
                                                            : "field description file " + fields;
            error = "the " + what + " is " + role + " (" + path +
                    "); post a copy of it, or use another exceptions name";
            return false;
        }
    }
    return true;
}

}  // namespace itpost::cli
