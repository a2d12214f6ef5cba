// itpost exceptions as a user meets it: the report of a run shown whole, where the rejected
// entries file is and how to post it again, and clear refusals.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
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

std::string Quoted(const std::string& s) {
    return "'" + s + "'";
}

// A report of one rejected entry under the exceptions name EXC.
void MakeReport(ReportCompany& company) {
    ExceptionReport report(company.host(), company.gl());
    report.StartExceptionReport(Text<9>::From("EXC"));
    ErrorList errors;
    errors.AddError(2, 51, kGroupIC);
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
    ASSERT_FALSE(report.empty());
    // Not a terminal: the report exactly as it stands, page breaks included.
    EXPECT_EQ(r.out.substr(0, report.size()), report);
    const std::string rest = r.out.substr(report.size());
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
    EXPECT_NE(r.out.find("TBX"), std::string::npos);

    WriteWholeFile(company.dataDir() + "/EXC.SDF", "HT  9\r\n\x1A");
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
    for (const Case& c : cases) {
        const Outcome r = Itpost(out, c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_TRUE(r.out.empty()) << c.args << "\n" << r.out;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << "\n" << r.err;
    }
}

}  // namespace
}  // namespace itpost
