// itpost post against hostile inputs and a hostile machine: a binary file as a text import, a line
// of 100 MB, description and import files that are directories, missing or unreadable, a data
// directory that does not exist or cannot be written, a full disk while the report or the
// rejected entries file is written, a store held by another process's write transaction, a second
// posting on the same company, and a dump while a posting runs. Each time the user gets a clear
// message that names the file, line or field, exit status 2 where the run cannot go on, and the
// company's data is neither lost nor half-written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ic/company.h"
#include "support/company_fixture.h"
#include "support/reliability.h"
#include "support/temp_dir.h"

namespace itpost {
namespace {

namespace fs = std::filesystem;
using testing::StoredItems;
using testing::TempDir;

constexpr uid_t kNobody = 65534;

struct RunOptions {
    bool asNobody = false;            // root reads and writes whatever the permissions say
    rlim_t fileSizeLimit = 0;         // a full disk: writes past this size fail (0: no limit)
    std::string input = "/dev/null";  // standard input
};

struct Outcome {
    int status = -1;
    std::string out, err;
};

// Starts itpost with the arguments, its output going to files in dir.
pid_t Start(const TempDir& dir, const std::vector<std::string>& args, RunOptions options = {}) {
    const std::string out = dir.file("stdout"), err = dir.file("stderr");
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open(options.input.c_str(), O_RDONLY);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ::dup2(in, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        if (options.fileSizeLimit) {
            ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
            const struct rlimit rl = {options.fileSizeLimit, options.fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &rl);
        }
        if (options.asNobody && (::setresgid(kNobody, kNobody, kNobody) != 0 ||
                                 ::setresuid(kNobody, kNobody, kNobody) != 0))
            ::_exit(126);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>("itpost"));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(ITPOST_BINARY, argv.data());
        ::_exit(127);
    }
    return pid;
}

Outcome Finish(const TempDir& dir, pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    Outcome r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = dir.read("stdout");
    r.err = dir.read("stderr");
    return r;
}

Outcome Itpost(const TempDir& dir, const std::vector<std::string>& args, RunOptions o = {}) {
    return Finish(dir, Start(dir, args, o));
}

// Whether a run as nobody can start itpost at all (the build may lie in a directory only root
// can enter); the cases that need it are left out when it cannot.
bool NobodyCanRun() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        if (::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0)
            ::_exit(126);
        ::execl(ITPOST_BINARY, "itpost", "--version", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Makes a tree usable by the unprivileged user of a run as nobody.
void OpenToEveryone(const std::string& path) {
    std::error_code ec;
    fs::permissions(path, fs::perms::all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        fs::permissions(it->path(), fs::perms::all, fs::perm_options::add, ec);
}

const char* const kFields = "ItemID,21\nDescription,40\nDepartmentID,4\nUnitCost,12\n";

// A company of its own in a temporary directory, with its state before a run, for checking that
// nothing of it was lost or half-written after one.
class Company {
  public:
    Company() {
        std::string error;
        EXPECT_EQ(SetupCompany(testing::ExampleCompany().dump(), data_, error), 0) << error;
        before_ = testing::ReadStoredItems(data_);
        EXPECT_TRUE(before_.error.empty()) << before_.error;
    }
    const TempDir& dir() const { return dir_; }
    const std::string& data() const { return data_; }
    std::vector<std::string> post(const std::string& import, const std::string& fields,
                                  const std::string& layout = "DEL") const {
        return {"post",     "--data", data_,        "--import", import,
                "--layout", layout,   "--fields",   fields,     "--exceptions",
                "EXC",      "--date", "2026-03-16", "--quiet"};
    }
    // The store is sound, nothing is half-posted; unchanged tells whether no item may differ.
    void checkSound(const std::string& what, bool unchanged) const {
        EXPECT_EQ(testing::StoreIntegrity(data_), "ok") << what;
        const StoredItems after = testing::ReadStoredItems(data_);
        for (const std::string& f : testing::HalfPosted(before_, after))
            ADD_FAILURE() << what << ": " << f;
        if (!unchanged) return;
        for (const std::string& d : testing::CompareItems(before_, after))
            ADD_FAILURE() << what << ": " << d;
        EXPECT_EQ(after.masters.size(), before_.masters.size()) << what;
    }
    std::string file(const std::string& name) const { return dir_.read("company/" + name); }
    bool has(const std::string& name) const { return fs::exists(data_ + "/" + name); }

  private:
    TempDir dir_;
    std::string data_ = dir_.file("company");
    StoredItems before_;
};

// Files that cannot be read or written, each refused before anything is posted, with one line
// naming the file and why.
TEST(HostileInput, FilesThatCannotBeUsedAreNamedAndNothingIsPosted) {
    const bool root = ::geteuid() == 0;
    std::string binary;
    for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>((i * 7919) % 256));
    struct Case {
        const char* name;
        // Prepares the case in the company's directory and returns the command's arguments.
        std::function<std::vector<std::string>(const Company&)> prepare;
        RunOptions options;
        std::vector<std::string> says;
    } cases[] = {
        {"a binary file as a DEL import",
         [&](const Company& c) {
             return c.post(c.dir().write("binary.del", "\"HT 9001\",\"ok\"\r\n" + binary),
                           c.dir().write("f.fld", kFields));
         },
         {},
         {"the import file ", "binary.del", "is not a text file (line 2 holds a NUL byte)",
          "nothing was posted"}},
        {"a binary file as an SDF import",
         [&](const Company& c) {
             return c.post(c.dir().write("binary.sdf", binary), c.dir().write("f.fld", kFields),
                           "SDF");
         },
         {},
         {"binary.sdf", "is not a text file (line 1 holds a NUL byte)"}},
        {"a description file that is a directory",
         [](const Company& c) {
             return c.post(c.dir().write("i.del", "\"HT 9001\",\"ok\"\r\n"),
                           c.dir().makeDirectory("fields.fld"));
         },
         {},
         {"cannot read the field description file ", "fields.fld", "it is a directory"}},
        {"a missing description file",
         [](const Company& c) {
             return c.post(c.dir().write("i.del", "\"HT 9001\",\"ok\"\r\n"),
                           c.dir().file("missing.fld"));
         },
         {},
         {"cannot read the field description file ", "missing.fld", "No such file"}},
        {"an unreadable description file",
         [](const Company& c) {
             const std::string fields = c.dir().write("secret.fld", kFields);
             const std::string import = c.dir().write("i.del", "\"HT 9001\",\"ok\"\r\n");
             OpenToEveryone(c.dir().path());
             ::chmod(fields.c_str(), 0);
             return c.post(import, fields);
         },
         {root},
         {"cannot read the field description file ", "secret.fld", "Permission denied"}},
        {"a missing import file",
         [](const Company& c) {
             return c.post(c.dir().file("missing.del"), c.dir().write("f.fld", kFields));
         },
         {},
         {"cannot read the import file ", "missing.del", "No such file"}},
        {"an unreadable import file",
         [](const Company& c) {
             const std::string import = c.dir().write("secret.del", "\"HT 9001\",\"ok\"\r\n");
             const std::string fields = c.dir().write("f.fld", kFields);
             OpenToEveryone(c.dir().path());
             ::chmod(import.c_str(), 0);
             return c.post(import, fields);
         },
         {root},
         {"cannot read the import file ", "secret.del", "Permission denied"}},
        {"a data directory that does not exist",
         [](const Company& c) {
             std::vector<std::string> args = c.post(
                 c.dir().write("i.del", "\"HT 9001\",\"ok\"\r\n"), c.dir().write("f.fld", kFields));
             args[2] = c.dir().file("nowhere");
             return args;
         },
         {},
         {"the data directory ", "nowhere", "does not exist"}},
        {"a read-only data directory",
         [](const Company& c) {
             const std::string import = c.dir().write("i.del", "\"HT 9001\",\"ok\"\r\n");
             const std::string fields = c.dir().write("f.fld", kFields);
             OpenToEveryone(c.dir().path());
             ::chmod(c.data().c_str(), 0555);
             return c.post(import, fields);
         },
         {root},
         {"company", "Permission denied"}},
    };
    const bool nobody = !root || NobodyCanRun();
    for (const Case& c : cases) {
        if (c.options.asNobody && !nobody) {
            std::printf("%s: left out (root reads every file, and nobody cannot run %s)\n", c.name,
                        ITPOST_BINARY);
            continue;
        }
        Company company;
        const std::vector<std::string> args = c.prepare(company);
        const Outcome r = Itpost(company.dir(), args, c.options);
        ::chmod(company.data().c_str(), 0755);
        std::printf("%s: exit %d, %s", c.name, r.status, r.err.c_str());
        EXPECT_EQ(r.status, 2) << c.name << "\n" << r.err;
        EXPECT_EQ(r.err.rfind("itpost post: ", 0), 0u) << c.name << "\n" << r.err;
        for (const std::string& part : c.says)
            EXPECT_NE(r.err.find(part), std::string::npos) << c.name << ": " << part << "\n"
                                                           << r.err;
        company.checkSound(c.name, true);
        EXPECT_FALSE(company.has("EXC.DEL") || company.has("EXC.SDF")) << c.name;
    }
}

// A line of 100 MB is one entry that cannot be read: it is rejected, named in the report, and
// copied whole into the rejected entries file; the entries around it are posted.
TEST(HostileInput, AHundredMegabyteLineIsOneRejectedEntryCopiedWhole) {
    Company company;
    const std::string huge = "\"HT 9002\",\"" + std::string(100 * 1024 * 1024, 'x') + "\",10,1";
    const std::string import =
        "\"HT 9001\",\"before\",10,1\r\n" + huge + "\r\n" + "\"HT 9003\",\"after\",10,1\r\n";
    const std::string path = company.dir().write("huge.del", import);
    const Outcome r =
        Itpost(company.dir(), company.post(path, company.dir().write("f.fld", kFields)));
    EXPECT_EQ(r.status, 1) << r.err;
    company.checkSound("100 MB line", false);
    const StoredItems after = testing::ReadStoredItems(company.data());
    EXPECT_EQ(after.masters.count("HT  9001"), 1u);
    EXPECT_EQ(after.masters.count("HT  9002"), 0u);
    EXPECT_EQ(after.masters.count("HT  9003"), 1u);
    EXPECT_TRUE(company.file("EXC.DEL") == huge + "\r\n\x1A") << "the rejected line is not whole";
    const std::string report = company.file("EXC.RPT");
    EXPECT_NE(report.find("This entry could not be read properly"), std::string::npos);
    EXPECT_NE(report.find("Entry 2: the value of field ITEMID could not be read."),
              std::string::npos)
        << report.substr(0, 3000);
}

// An import cut short by another program while the run copies a long rejected record of it into
// the rejected entries file: the run says the import was cut short, at which entry and line, and
// stops as a failed reading stops (exit 2, the entries before it posted, the rejected entries
// file whole); nothing is said of the rejected entries file. Once the file is whole again,
// --restart posts it as one clean run. (The cut must come while the record is copied, which the
// test waits for; a run it missed is tried again.)
TEST(HostileInput, AnImportCutShortWhilePostedIsSaidToBeCutShort) {
    const std::string value(32 * 1024 * 1024, 'x');
    struct Case {
        const char* layout;
        std::string before, huge, after;
        std::int32_t line;  // the huge record's
    } cases[] = {
        {"DEL", "\"HT 9001\",\"before\",99,1\r\n\"HT 9002\",\"kept\",10,1\r\n",
         "\"HT 9003\",\"" + value + "\",99,1\r\n", "\"HT 9004\",\"after\",10,1\r\n", 3},
        {"CSV",
         "ItemID,Description,DepartmentID,UnitCost\r\nHT 9001,before,99,1\r\nHT 9002,kept,10,1\r\n",
         "HT 9003," + value + ",99,1\r\n", "HT 9004,after,10,1\r\n", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        const std::string whole = c.before + c.huge + c.after;
        const std::string name = std::string("items.") + c.layout;
        auto args = [&](const Company& on, const char* more) {
            std::vector<std::string> a = {
                "post",   "--data",       on.data(), "--import", on.dir().file(name), "--layout",
                c.layout, "--exceptions", "EXC",     "--date",   "2026-03-16",        "--quiet"};
            if (std::string(c.layout) == "DEL")
                a.insert(a.end(), {"--fields", on.dir().write("f.fld", kFields)});
            if (more) a.emplace_back(more);
            return a;
        };
        std::unique_ptr<Company> company;
        Outcome cut;
        bool hit = false;
        for (int attempt = 0; attempt < 4 && !hit; ++attempt) {
            company = std::make_unique<Company>();
            const std::string path = company->dir().write(name, whole);
            const std::string rejected = company->data() + "/EXC." + c.layout;
            const pid_t pid = Start(company->dir(), args(*company, nullptr));
            // The copy of the huge record has begun once its first megabyte is in the file.
            // (Asked without reaping it: Finish collects it.)
            auto running = [pid] {
                siginfo_t info{};
                return ::waitid(P_PID, static_cast<id_t>(pid), &info,
                                WEXITED | WNOHANG | WNOWAIT) == 0 &&
                       info.si_pid == 0;
            };
            std::error_code ec;
            while (running() && (fs::file_size(rejected, ec) < (1u << 20) || ec)) {
            }
            EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.before.size())), 0);
            cut = Finish(company->dir(), pid);
            hit = cut.err.find("cut short") != std::string::npos;
            EXPECT_EQ(cut.err.find("could not be written"), std::string::npos) << cut.err;
        }
        ASSERT_TRUE(hit) << "no run was cut while it copied the huge record: " << cut.err;
        EXPECT_EQ(cut.status, 2);
        EXPECT_EQ(cut.err, "itpost post: the import " + company->dir().file(name) +
                               " was cut short while it was posted: entry 3 (line " +
                               std::to_string(c.line) +
                               ") is no longer in it; reading stopped there, after 2 entries, and "
                               "the entries after it were not read; --restart posts it from the "
                               "start once it is whole\n");
        company->checkSound("cut short", false);
        const StoredItems after = testing::ReadStoredItems(company->data());
        EXPECT_EQ(after.masters.count("HT  9002"), 1u);
        EXPECT_EQ(after.masters.count("HT  9004"), 0u);
        // The rejected entries file holds the entry before, whole, and nothing of the cut one.
        const std::string first = company->file("EXC." + std::string(c.layout));
        EXPECT_EQ(first.find("HT 9003"), std::string::npos);
        EXPECT_NE(first.find("HT 9001"), std::string::npos);

        // Whole again, the import is posted from the start, as one clean run posts it.
        company->dir().write(name, whole);
        const Outcome again = Itpost(company->dir(), args(*company, "--restart"));
        EXPECT_EQ(again.status, 1) << again.err;
        Company clean;
        clean.dir().write(name, whole);
        ASSERT_EQ(Itpost(clean.dir(), args(clean, nullptr)).status, 1);
        EXPECT_TRUE(company->file("EXC." + std::string(c.layout)) ==
                    clean.file("EXC." + std::string(c.layout)));
        EXPECT_EQ(testing::CompareItems(testing::ReadStoredItems(clean.data()),
                                        testing::ReadStoredItems(company->data())),
                  std::vector<std::string>{});
    }
}

// NUL bytes on standard input, which could not be looked at before the run: the text layouts end
// their reading at the record that holds one, saying which line and that the import is not text;
// the entries before it are handled as usual, none after it is posted, and no NUL reaches a
// record.
TEST(HostileInput, ANulByteOnStandardInputEndsTheReadingThere) {
    using namespace std::string_literals;  // the imports hold NUL bytes: their lengths are exact
    struct Case {
        const char* layout;
        std::string import;
        const char* line;
    } cases[] = {
        {"DEL",
         "\"HT 9001\",\"ok\",10,\"1.00\"\r\n\"HT 9002\",\"b\0c\",10,\"1.00\"\r\n"
         "\"HT 9003\",\"after\",10,\"1.00\"\r\n"s,
         "line 2 holds a NUL byte"},
        {"CSV",
         "ItemID,Description,DepartmentID,UnitCost\r\nHT 9001,ok,10,1.00\r\n"
         "HT 9002,b\0c,10,1.00\r\nHT 9003,after,10,1.00\r\n"s,
         "line 3 holds a NUL byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        Company company;
        ASSERT_NE(c.import.find('\0'), std::string::npos);
        RunOptions options;
        options.input = company.dir().write("stdin", c.import);
        std::vector<std::string> args =
            company.post("-", company.dir().write("f.fld", kFields), c.layout);
        const Outcome r = Itpost(company.dir(), args, options);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("the import on standard input is not a text file: " +
                             std::string(c.line) + "; reading stopped there, after 1 entry"),
                  std::string::npos)
            << r.err;
        company.checkSound(c.layout, false);
        const StoredItems after = testing::ReadStoredItems(company.data());
        EXPECT_EQ(after.masters.count("HT  9001"), 1u);
        EXPECT_EQ(after.masters.count("HT  9002"), 0u);
        EXPECT_EQ(after.masters.count("HT  9003"), 0u);
    }
}

// Control characters in an import: in a table layout each is an error of its field, named as
// \xNN (nothing of the entry is stored); in the older layouts the text is stored as those
// layouts store it. Whatever holds them is never printed raw: post's messages (a column name
// skipped), exceptions and its CSV list show them as \xNN.
TEST(HostileInput, ControlCharactersAreRefusedInTablesAndNeverPrintedRaw) {
    Company company;
    const std::string csv =
        company.dir().write("ctl.csv",
                            "ItemID,Description,DepartmentID,UnitCost,Note\x1b]0;title\x07\r\n"
                            "HT 9001,osc \x1b]0;pwned\x07 end,10,1.00,x\r\n"
                            "HT 9002,plain,10,1.00,x\r\n"
                            "HT 9003,csi \xC2\x9B"
                            "2J,10,1.00,x\r\n"
                            "HT 9004,del \x7F,10,1.00,x\r\n"
                            "\x1b[2JHT 9005,clear,10,1.00,x\r\n");
    Outcome r =
        Itpost(company.dir(), {"post", "--data", company.data(), "--import", csv, "--layout", "CSV",
                               "--exceptions", "EXC", "--date", "2026-03-16"});
    EXPECT_EQ(r.status, 1) << r.err;
    auto raw = [](const std::string& text) {
        return text.find_first_of("\x1b\x07\x7F") != std::string::npos ||
               text.find("\xC2\x9B") != std::string::npos;
    };
    EXPECT_FALSE(raw(r.out + r.err)) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find("Note\\x1b]0;title\\x07"), std::string::npos) << r.out << r.err;
    const StoredItems items = testing::ReadStoredItems(company.data());
    EXPECT_EQ(items.masters.count("HT  9002"), 1u);
    for (const char* id : {"HT  9001", "HT  9003", "HT  9004", "HT  9005"})
        EXPECT_EQ(items.masters.count(id), 0u) << id;
    const Outcome list =
        Itpost(company.dir(), {"exceptions", "--data", company.data(), "EXC", "--csv"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_FALSE(raw(list.out)) << list.out;
    for (const char* said :
         {"holds the control character \\x1b", "holds the control character \\x9b",
          "holds the control character \\x7f"})
        EXPECT_NE(list.out.find(said), std::string::npos) << said << "\n" << list.out;

    // The older layouts store the text as it is; the report shown escapes it.
    const std::string del =
        company.dir().write("ctl.del", "\"HT 9101\",\"esc \x1b[31m red\",99,\"1.00\"\r\n");
    r = Itpost(company.dir(), {"post", "--data", company.data(), "--import", del, "--layout", "DEL",
                               "--fields", company.dir().write("f.fld", kFields), "--exceptions",
                               "OLD", "--date", "2026-03-16"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(raw(r.out + r.err)) << r.out << r.err;
    EXPECT_NE(company.file("OLD.RPT").find('\x1b'), std::string::npos)
        << "the report file keeps the text as read";
    const Outcome shown = Itpost(company.dir(), {"exceptions", "--data", company.data(), "OLD"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_FALSE(raw(shown.out)) << shown.out;
    EXPECT_NE(shown.out.find("esc \\x1b[31m red"), std::string::npos) << shown.out;

    // A file's name is the user's text too: the messages show it escaped, whatever they say of
    // it (here the CSV import above under another name, posted already, and a file not there).
    const std::string copy =
        company.dir().write("ctl\x1b]0;owned\x07.csv", company.dir().read("ctl.csv"));
    const std::string gone = company.dir().file("gone\x1b[2J.csv");
    for (const std::string& import : {copy, gone}) {
        r = Itpost(company.dir(), {"post", "--data", company.data(), "--import", import, "--layout",
                                   "CSV", "--exceptions", "EXC", "--date", "2026-03-16"});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_FALSE(raw(r.out + r.err)) << r.out << r.err;
        EXPECT_NE(r.err.find(import == copy ? "ctl\\x1b]0;owned\\x07.csv was posted to its end"
                                            : "gone\\x1b[2J.csv"),
                  std::string::npos)
            << r.err;
    }
}

// A full disk (a file size limit on the run) while the report, or the rejected entries file, is
// written: the run says which file could not be written and that it stopped, and exits 2; the
// rejected entries file holds only whole lines and the store is sound.
TEST(HostileInput, AFullDiskWhileWritingTheReportOrTheRejectedEntriesExitsTwo) {
    struct Case {
        const char* name;
        std::string line;  // one rejected entry; %d is its number
        int entries;
        const char* says;
    } cases[] = {
        // Many short rejected entries: the report (a screen image each) outgrows the limit.
        {"the report", "\"HT %d\",\"No such department\",99,1", 300,
         "EXC.RPT could not be written (status 104: the disk is full), so the run stopped"},
        // Few report lines (unreadable entries) but long raw lines: the rejected entries file
        // outgrows it.
        {"the rejected entries file", "\"HT %d\",\"" + std::string(4000, 'r') + "\",10,1-2-3", 300,
         "could not be written (status 104: the disk is full), so the run stopped"},
    };
    for (const Case& c : cases) {
        Company company;
        std::string import;
        for (int i = 0; i < c.entries; ++i) {
            std::string line = c.line;
            line.replace(line.find("%d"), 2, std::to_string(9000 + i));
            import += line + "\r\n";
        }
        const std::string path = company.dir().write("full.del", import);
        // Room for the store's own files as they are and what the run adds to them, not for
        // either output file of the run.
        std::error_code ec;
        const rlim_t limit =
            static_cast<rlim_t>(fs::file_size(company.data() + "/records.db", ec)) + 256 * 1024;
        const Outcome r =
            Itpost(company.dir(), company.post(path, company.dir().write("f.fld", kFields)),
                   {false, limit});
        std::printf("%s full: exit %d, %s", c.name, r.status, r.err.c_str());
        EXPECT_EQ(r.status, 2) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << "\n" << r.err;
        company.checkSound(c.name, true);
        for (const std::string& f :
             testing::RejectedLinesNotInImport(company.file("EXC.DEL"), import))
            ADD_FAILURE() << c.name << ": " << f;
    }
}

// Another process holds the store in an open write transaction: the run waits a moment, then
// stops without posting and says the store is locked.
TEST(HostileInput, AStoreHeldByAnotherWriteTransactionStopsTheRunWithExitTwo) {
    Company company;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((company.data() + "/records.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const Outcome r = Itpost(
        company.dir(), company.post(company.dir().write("i.del", "\"HT 9001\",\"ok\",10,1\r\n"),
                                    company.dir().write("f.fld", kFields)));
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    std::printf("held store: exit %d, %s", r.status, r.err.c_str());
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("the run stopped on a failure after 0 of 1 entries were posted"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("locked"), std::string::npos) << r.err;
    company.checkSound("held store", true);
}

// A posting that runs (held on its import, a pipe on standard input that stays open) keeps the
// company's posting
// lock: a second posting is refused at once, and a dump reads the company meanwhile. Then the
// first posting ends normally.
TEST(HostileInput, ASecondPostingIsRefusedAndDumpReadsWhileAPostingRuns) {
    Company company;
    const std::string fifo = company.dir().file("slow.del");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The pipe stays open (and is not inherited by the runs): the posting waits on it.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const std::string entry = "\"HT 9001\",\"Slow\",10,1\r\n";
    ASSERT_EQ(::write(writer, entry.data(), entry.size()), static_cast<ssize_t>(entry.size()));
    const std::string fields = company.dir().write("f.fld", kFields);
    TempDir firstOut;
    // A pipe is read when asked for by name: standard input, --import -.
    RunOptions fromPipe;
    fromPipe.input = fifo;
    const pid_t first = Start(firstOut, company.post("-", fields), fromPipe);

    // The first run holds the posting lock once it has started: it keeps its lock file open
    // only while it holds the lock. (Trying the lock here would take it from the run.)
    bool held = false;
    for (int i = 0; i < 500 && !held; ++i) {
        std::error_code ec;
        for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(first) + "/fd", ec))
            held =
                held || fs::read_symlink(fd.path(), ec).filename().string().rfind("LOCK.", 0) == 0;
        if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!held) {
        ::kill(first, SIGKILL);
        const Outcome r = Finish(firstOut, first);
        FAIL() << "the first posting never took the posting lock: " << r.status << " " << r.err;
    }

    const std::string other = company.dir().write("other.del", "\"HT 9002\",\"Other\",10,1\r\n");
    const Outcome second = Itpost(company.dir(), company.post(other, fields));
    EXPECT_EQ(second.status, 2);
    EXPECT_NE(second.err.find("another posting holds the company"), std::string::npos)
        << second.err;
    EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0) << "the second run waited for the first";

    const Outcome dump = Itpost(company.dir(), {"dump", "--data", company.data(), "ICMASTER"});
    EXPECT_EQ(dump.status, 0) << dump.err;
    EXPECT_NE(dump.out.find("\"HT  1001\""), std::string::npos) << dump.out;
    EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0) << "the dump waited for the posting";

    ::close(writer);  // the import ends
    const Outcome done = Finish(firstOut, first);
    EXPECT_EQ(done.status, 0) << done.err;
    company.checkSound("after the first posting", false);
    EXPECT_EQ(testing::ReadStoredItems(company.data()).masters.count("HT  9001"), 1u);
    EXPECT_EQ(testing::ReadStoredItems(company.data()).masters.count("HT  9002"), 0u);
}

}  // namespace
}  // namespace itpost
