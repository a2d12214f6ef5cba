// itpost exceptions as a user meets it: the report of a run shown whole, where the rejected
// entries file is and how to post it again, and clear refusals.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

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

}  // namespace
}  // namespace itpost
