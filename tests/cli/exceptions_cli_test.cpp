// itpost exceptions as a user meets it: the report of a run shown whole, where the rejected
// entries file is and how to post it again, and clear refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "reports/exception_report.h"
#include "support/cli_run.h"
#include "support/host_devices.h"
#include "support/report_fixture.h"
#include "support/temp_dir.h"

namespace itpost {
namespace {

using testing::Itpost;
using testing::Outcome;

using testing::ReadWholeFile;
using testing::ReportCompany;
using testing::TempDir;
using testing::WriteWholeFile;

// These tests run the exceptions command on a company whose report MakeReport writes directly
// through ExceptionReport, with no posting. The rejected entries file is written by hand, so each
// test decides whether a DEL file, an SDF file or neither stands beside the report. A report that
// can be shown gives status 0, a refusal gives status 2 with its message on standard error. Quoted
// keeps a data directory with spaces in it as one argument; the path must not hold a single quote
// itself.
std::string Quoted(const std::string& s) {
    return "'" + s + "'";
}

// A report of one rejected entry under the exceptions name EXC.
void MakeReport(ReportCompany& company) {
    // Start, entry block and end must come in this order, and the report is ended before a test
    // reads it or runs the command. Only the report is written here, not a rejected entries file.
    ExceptionReport report(company.host(), company.gl());
    report.StartExceptionReport(Text<9>::From("EXC"));
    ErrorList errors;
    errors.AddError(2, 51, kGroupIC);
    // Value-initialised, so the fields not set below are zero and not whatever was in memory.
    ItemWorkRecord entry{};
    entry.master.ItemID.assign("HT  9");
    entry.master.ItemType = 3;
    report.PrintEntryBlock(entry, errors, 4);
    report.EndExceptionReport();
}

TEST(ExceptionsCli, ShowsTheReportAndHowToPostTheRejectedEntriesAgain) {
    TempDir out;
    ReportCompany company;
    MakeReport(company);
    WriteWholeFile(company.dataDir() + "/EXC.DEL", "\"HT  9\",\"\"\r\n\x1A");

    const Outcome r = Itpost(out, "exceptions --data " + Quoted(company.dataDir()) + " EXC");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    const std::string report = company.reportBytes("EXC");
    // An empty report would make the prefix comparison below pass with nothing shown.
    ASSERT_FALSE(report.empty());
    // Not a terminal: the report exactly as it stands, page breaks included.
    EXPECT_EQ(r.out.substr(0, report.size()), report);
    // Only the text after the report is searched, so a match in the report itself cannot stand in
    // for the guidance.
    const std::string rest = r.out.substr(report.size());
    // The suggested command posts under EXC2 and not EXC: new rejects under EXC would go to
    // EXC.DEL, the very file being imported.
    for (const std::string& part :
         {"Exception report: " + company.dataDir() + "/EXC.RPT",
          "Rejected entries file (DEL): " + company.dataDir() + "/EXC.DEL",
          "itpost post --data " + company.dataDir() + " --import " + company.dataDir() +
              "/EXC.DEL --layout DEL --fields FIELDS.fld --exceptions EXC2"})
        EXPECT_NE(rest.find(part), std::string::npos) << part << "\n" << rest;
    EXPECT_EQ(rest.find("SDF"), std::string::npos);
}

TEST(ExceptionsCli, NamesAnSdfFileAndSaysWhenThereIsNone) {
    TempDir out;
    ReportCompany company;
    MakeReport(company);
    Outcome r = Itpost(out, "exceptions --data " + Quoted(company.dataDir()) + " EXC");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("No rejected entries file"), std::string::npos) << r.out;
    // Worksheet imports leave no rejected entries file, so the message has to mention TBX for a
    // user who looks for one.
    EXPECT_NE(r.out.find("TBX"), std::string::npos);

    WriteWholeFile(company.dataDir() + "/EXC.SDF", "HT  9\r\n\x1A");
    // Same company and report as before; the added SDF file is the only difference between the two
    // runs.
    r = Itpost(out, "exceptions --data " + Quoted(company.dataDir()) + " EXC");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Rejected entries file (SDF): " + company.dataDir() + "/EXC.SDF"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("--layout SDF"), std::string::npos);
}

// The ending after a real run of each layout: the rejected entries file that layout writes, and a
// command that posts it again as it stands (its entries are rejected again, uncorrected), or why
// there is none.
TEST(ExceptionsCli, EndsByTheRejectedEntriesFileOfTheRunsLayout) {
    TempDir dir;
    const std::string source = ITPOST_SOURCE_DIR;
    const std::string examples = source + "/examples/";
    const std::string workbooks = source + "/tests/fixtures/workbooks/";
    const std::string data = dir.file("company");
    ASSERT_EQ(Itpost(dir, {"setup", "--data", data, examples + "company.json"}).status, 0);
    const std::string noted = dir.write(
        "noted.csv", "ItemID,Description,DepartmentID,UnitCost\r\nHT 7001,Mallet,10,1.234\r\n");
    struct Case {
        const char* name;
        std::vector<std::string> post;
        std::string ending;  // after the line naming the report
    };
    const std::string again = "Correct the entries in it, then import it again ";
    const std::string table = again + "as the run that rejected them read it, for example:\n";
    const std::string older =
        again + "with the field description file of the run that rejected them, for example:\n";
    const std::string newName =
        "(A new exceptions name keeps the file being imported from being written over by the "
        "entries it rejects.)\n";
    auto command = [&](const std::string& name, const std::string& file, const std::string& more) {
        return "  itpost post --data " + data + " --import " + data + "/" + file + more +
               " --exceptions " + name + "2\n";
    };
    const Case cases[] = {
        {"CSV",
         {"--import", examples + "items.csv", "--layout", "CSV"},
         "Rejected entries file (CSV): " + data + "/CSV.CSV\n" + table +
             command("CSV", "CSV.CSV", " --layout CSV") +
             "  (with the --fields, --delimiter, --encoding and --decimal-comma of that run, if "
             "it had any)\n" +
             newName},
        {"XLSX",
         {"--import", examples + "items.xlsx", "--layout", "XLSX"},
         "Rejected entries file (XLSX): " + data + "/XLSX.xlsx\n" + table +
             command("XLSX", "XLSX.xlsx", " --layout XLSX") +
             "  (with the --fields of that run, if it had one; the last column, Errors, names no "
             "field and is passed over)\n" +
             newName},
        {"ODS",
         {"--import", workbooks + "items-calc.ods", "--layout", "ODS"},
         "Rejected entries file (XLSX): " + data + "/ODS.xlsx\n" + table +
             command("ODS", "ODS.xlsx", " --layout XLSX") +
             "  (with the --fields of that run, if it had one; the last column, Errors, names no "
             "field and is passed over)\n" +
             newName},
        {"DIF",
         {"--import", workbooks + "items-calc.dif", "--layout", "DIF"},
         "Rejected entries file (DIF): " + data + "/DIF.DIF\n" + table +
             command("DIF", "DIF.DIF", " --layout DIF") +
             "  (with the --fields, --encoding and --decimal-comma of that run, if it had any)\n" +
             newName},
        {"DEL",
         {"--import", examples + "items.del", "--layout", "DEL", "--fields",
          examples + "items-del.fld"},
         "Rejected entries file (DEL): " + data + "/DEL.DEL\n" + older +
             command("DEL", "DEL.DEL", " --layout DEL --fields " + examples + "items-del.fld") +
             newName},
        {"SDF",
         {"--import", examples + "items.sdf", "--layout", "SDF", "--fields",
          examples + "items-sdf.fld"},
         "Rejected entries file (SDF): " + data + "/SDF.SDF\n" + older +
             command("SDF", "SDF.SDF", " --layout SDF --fields " + examples + "items-sdf.fld") +
             newName},
        {"TBX",
         {"--import", examples + "items.tbx", "--layout", "TBX", "--fields",
          examples + "items-tbx.fld"},
         "No rejected entries file: the entries of a TBX worksheet are not copied; correct them "
         "in the worksheet and post it again.\n"},
        {"NOTED",
         {"--import", noted, "--layout", "CSV"},
         "No rejected entries file was written: the run rejected no entry (the report names the "
         "entries it posted with a note).\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> post = {"post", "--data", data,         "--exceptions",
                                         c.name, "--date", "2026-03-16", "--no-wait"};
        post.insert(post.end(), c.post.begin(), c.post.end());
        const Outcome run = Itpost(dir, post);
        ASSERT_NE(run.status, 2) << run.err;
        const Outcome r = Itpost(dir, {"exceptions", "--data", data, c.name});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string head = "\nException report: " + data + "/" + c.name + ".RPT\n";
        const std::size_t at = r.out.rfind(head);
        ASSERT_NE(at, std::string::npos) << r.out;
        EXPECT_EQ(r.out.substr(at + head.size()), c.ending);
        // The command shown posts the file again as it stands: read whole, its entries are
        // rejected again, not refused.
        const std::size_t shown = c.ending.find("  itpost post ");
        if (shown == std::string::npos) continue;
        const std::string args =
            c.ending.substr(shown + 9, c.ending.find('\n', shown) - shown - 9) +
            " --date 2026-03-16 --no-wait";
        const Outcome repost = Itpost(dir, args);
        EXPECT_EQ(repost.status, 1) << args << "\n" << repost.out << repost.err;
    }
    // A file that is gone since is said to be so, by its name.
    std::filesystem::remove(data + "/DEL.DEL");
    const Outcome gone = Itpost(dir, {"exceptions", "--data", data, "DEL"});
    EXPECT_NE(gone.out.find("No rejected entries file " + data +
                            "/DEL.DEL, where the run wrote its rejected entries: it was moved "
                            "or removed since.\n"),
              std::string::npos)
        << gone.out;
}

TEST(ExceptionsCli, RefusesWhatItCannotShow) {
    TempDir out;
    ReportCompany company;
    // MakeReport is not called, so this company exists but has no report, which is what the first
    // case needs.
    const std::string data = "--data " + Quoted(company.dataDir());
    struct Case {
        std::string args;
        const char* says;
    } cases[] = {
        {"exceptions " + data + " EXC", "there is no exception report"},
        {"exceptions " + data + " ../EXC", "is not an exceptions name"},
        {"exceptions " + data + " TOOLONGNAME", "is not an exceptions name"},
        {"exceptions --data " + Quoted(out.file("none")) + " EXC", "does not exist"},
        {"exceptions " + data, "name is required"},
    };
    // ../EXC and the eleven-character name have no report either, yet must be refused as names, so
    // the name is judged before a missing report is mentioned.
    for (const Case& c : cases) {
        const Outcome r = Itpost(out, c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        // Nothing may reach standard output on a refusal, so output sent to a file never holds an
        // error message in place of a report.
        EXPECT_TRUE(r.out.empty()) << c.args << "\n" << r.out;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << "\n" << r.err;
    }
}

const std::string kExamples = ITPOST_SOURCE_DIR "/examples/";
const std::string kFormulaList = ITPOST_SOURCE_DIR "/tests/fixtures/csv/formula-list/";

// A company with a run of the formula list's import under EXC: six entries rejected for a
// department that is no number, each a value a spreadsheet would take for a formula.
std::string PostFormulaValues(const TempDir& dir) {
    const std::string data = dir.file("company");
    EXPECT_EQ(Itpost(dir, {"setup", "--data", data, kExamples + "company.json"}).status, 0);
    const Outcome r = Itpost(dir, {"post", "--data", data, "--import", kFormulaList + "items.csv",
                                   "--layout", "CSV", "--exceptions", "EXC", "--quiet"});
    EXPECT_EQ(r.status, 1) << r.err;
    return data;
}

// --out writes a regular file of its own, and nothing else: every file of the data directory
// (the company's records, its context, the posting lock, a run's files, the same file under
// another name), a device node, a FIFO, a link, a directory is refused and left as it was.
TEST(ExceptionsCli, OutWritesOnlyARegularFileOutsideTheCompanysFiles) {
    TempDir dir;
    const std::string data = PostFormulaValues(dir);
    std::string lock;
    for (const auto& entry : std::filesystem::directory_iterator(data))
        if (entry.path().filename().string().rfind("LOCK", 0) == 0) lock = entry.path().string();
    ASSERT_FALSE(lock.empty()) << "no posting lock file in " << data;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
    std::filesystem::create_symlink(dir.write("elsewhere.csv", "kept"), dir.file("link.csv"));
    std::filesystem::create_hard_link(data + "/records.db", dir.file("records.csv"));
    dir.makeDirectory("folder.csv");
    // A device node like the system's null device, made where the test may (as root).
    const bool device = ::mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;

    struct Case {
        std::string out;
        const char* says;
    };
    std::vector<Case> cases = {
        {data + "/records.db", "is in the data directory"},
        {data + "/context.json", "is in the data directory"},
        {lock, "is in the data directory"},
        {data + "/notes.txt", "is in the data directory"},
        {data + "/EXC.CSV", "is the run's own file"},
        {dir.file("records.csv"), "of the data directory"},
        {dir.file("fifo"), "is a FIFO"},
        {dir.file("link.csv"), "is a symbolic link"},
        {dir.file("folder.csv"), "is a directory"},
    };
    if (device) cases.push_back({dir.file("null"), "is a character device"});
    auto kind = [](const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
    };
    const std::string records = ReadWholeFile(data + "/records.db");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        const auto before = kind(c.out);
        const std::string bytes = before == S_IFREG ? ReadWholeFile(c.out) : "";
        for (const char* form : {"--csv", "--html"}) {
            const Outcome r =
                Itpost(dir, {"exceptions", "--data", data, "EXC", form, "--out", c.out});
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        }
        EXPECT_EQ(kind(c.out), before);
        if (before == S_IFREG) {
            EXPECT_EQ(ReadWholeFile(c.out), bytes);
        }
    }
    EXPECT_EQ(ReadWholeFile(data + "/records.db"), records);
    EXPECT_EQ(ReadWholeFile(dir.file("elsewhere.csv")), "kept");
    // A page or list of its own may stand in the data directory, and is written over whole.
    for (const std::string& out : {data + "/errors.csv", dir.write("old.csv", "old")}) {
        const Outcome r = Itpost(dir, {"exceptions", "--data", data, "EXC", "--csv", "--out", out});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadWholeFile(out), ReadWholeFile(kFormulaList + "list.csv"));
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos)
            << "left behind: " << entry.path();
}

// A rejected value that a spreadsheet would read as a formula (=HYPERLINK(...), =cmd|...,
// +, -, @, a leading tab) leads with an apostrophe in the list of errors, which LibreOffice then
// reads as text; the rejected entries file, made to be posted again, keeps the import's bytes.
TEST(ExceptionsCli, TheCsvListMakesNoFormulaOfARejectedValue) {
    TempDir dir;
    const std::string data = PostFormulaValues(dir);
    const Outcome r = Itpost(dir, {"exceptions", "--data", data, "EXC", "--csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, ReadWholeFile(kFormulaList + "list.csv"));
    // Every value (the fifth field) of the six rejected entries leads with the apostrophe.
    static const std::regex row("^[0-9]+,[0-9]+,HT [0-9],DepartmentID,\"?'[=+@\t-]");
    int rows = 0;
    for (std::size_t at = r.out.find("\r\n") + 2; at < r.out.size();) {
        const std::size_t end = r.out.find("\r\n", at);
        EXPECT_TRUE(std::regex_search(r.out.substr(at, end - at), row))
            << r.out.substr(at, end - at);
        ++rows;
        at = end + 2;
    }
    EXPECT_EQ(rows, 6);
    const std::string import = ReadWholeFile(kFormulaList + "items.csv");
    EXPECT_EQ(ReadWholeFile(data + "/EXC.CSV") + "HT 7,Seven,T,10,J\r\n", import)
        << "the rejected entries file is not the import's rejected lines as they were";

    // LibreOffice, asked to evaluate formulas, makes one of the list without its apostrophes,
    // and none of the list (the committed reading shows it where LibreOffice is not installed).
    auto formulas = [](const std::string& fods) {
        int n = 0;
        for (std::size_t at = fods.find("table:formula="); at != std::string::npos;
             at = fods.find("table:formula=", at + 1))
            ++n;
        return n;
    };
    const std::string committed = ReadWholeFile(kFormulaList + "list.fods");
    EXPECT_NE(committed.find("&apos;=cmd|&apos; /C calc&apos;!A0"), std::string::npos);
    EXPECT_EQ(formulas(committed), 0);
    if (std::system("command -v soffice >/dev/null 2>&1") != 0) {
        std::cout << "note: soffice is not on this machine; the committed reading is used\n";
        return;
    }
    std::string bare;
    for (std::size_t i = 0; i < r.out.size(); ++i)
        if (!(r.out[i] == '\'' && i > 0 && (r.out[i - 1] == ',' || r.out[i - 1] == '"')))
            bare += r.out[i];
    dir.write("list.csv", r.out);
    dir.write("bare.csv", bare);
    const std::string command =
        "cd '" + dir.path() + "' && HOME='" + dir.path() +
        "' soffice --headless '--infilter=CSV:44,34,76,1,,1033,false,true,false,false,false,,true' "
        "--convert-to fods list.csv bare.csv >soffice.log 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << dir.read("soffice.log");
    EXPECT_EQ(formulas(dir.read("list.fods")), 0);
    EXPECT_GT(formulas(dir.read("bare.fods")), 0) << "LibreOffice made no formula of a bare value";
}

// A rejects file edited by hand, with a value of another kind where a run writes a text, a count
// or a choice, is shown as far as it can be in every form, or refused with a message: never does
// the command stop on it.
TEST(ExceptionsCli, ARejectsFileWithValuesOfAnotherKindIsShownOrRefusedNeverAborted) {
    TempDir dir;
    const std::string data = PostFormulaValues(dir);
    const std::string rejects = data + "/EXC.ERR.jsonl";
    const std::string original = ReadWholeFile(rejects);
    const std::size_t headerEnd = original.find('\n') + 1;
    const std::size_t endLine = original.rfind("{\"type\":\"end\"");
    ASSERT_NE(endLine, std::string::npos) << original;
    const std::string body = original.substr(headerEnd, endLine - headerEnd);
    auto replaced = [](std::string line, const std::string& from, const std::string& to) {
        const std::size_t at = line.find(from);
        EXPECT_NE(at, std::string::npos) << from << " in " << line;
        return at == std::string::npos ? line : line.replace(at, from.size(), to);
    };
    const std::string header = original.substr(0, headerEnd);
    const std::string end = original.substr(endLine);
    const struct {
        const char* name;
        std::string file;
    } cases[] = {
        {"the header's type a number",
         replaced(header, "\"type\":\"header\"", "\"type\":7") + body + end},
        {"the reading's choices texts",
         replaced(replaced(header, "\"header\":true", "\"header\":\"yes\""), "\"reading\":{",
                  "\"reading\":{\"decimalComma\":\"no\",") +
             body + end},
        {"the end's counts texts",
         header + body + replaced(end, "\"read\":", "\"read\":\"7\",\"x\":")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWholeFile(rejects, c.file);
        for (const std::vector<std::string>& form : {std::vector<std::string>{},
                                                     {"--json"},
                                                     {"--csv"},
                                                     {"--html", "--out", dir.file("p.html")}}) {
            std::vector<std::string> args = {"exceptions", "--data", data, "EXC"};
            args.insert(args.end(), form.begin(), form.end());
            const Outcome r = Itpost(dir, args);
            SCOPED_TRACE(form.empty() ? "report" : form[0]);
            EXPECT_TRUE(r.status == 0 || r.status == 2) << r.status << "\n" << r.err;
            EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
            if (r.status == 2) {
                EXPECT_NE(r.err.find("EXC.ERR.jsonl"), std::string::npos) << r.err;
            }
        }
    }
}

}  // namespace
}  // namespace itpost
