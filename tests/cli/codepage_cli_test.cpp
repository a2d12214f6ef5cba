// The company's code page as a user meets it: set up from the description, its texts stored in
// the code page's bytes and shown by dump, the exception report and exceptions in UTF-8; what
// set-up refuses; a company set up before the code page was kept; and a second station of a
// PostgreSQL company reading its texts the same way.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/company_fixture.h"
#include "support/pg_server.h"
#include "support/temp_dir.h"

namespace itpost {
namespace {

using Json = nlohmann::ordered_json;
using testing::Itpost;
using testing::Outcome;
using testing::TempDir;

std::vector<Json> JsonLines(const std::string& text) {
    std::vector<Json> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
}

std::string Hex(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    return out;
}

// The sample company in windows-1252, with texts that code page has and Latin-1 partly has not.
Json CornerCafe() {
    Json d = testing::ExampleCompany();
    d["codePage"] = "windows-1252";
    d["glStatus"]["companyName"] = "Corner Caf\u00e9";
    d["departments"][1]["name"] = "Paint \u20ac \u201cPro\u201d";
    return d;
}

class CodePageCli : public ::testing::Test {
  protected:
    // Sets up a description into DIR/name: the outcome of itpost setup.
    Outcome RunSetup(const Json& description, const std::string& name,
                  std::vector<std::string> extra = {}) {
        const std::string path = dir_.write(name + ".json", description.dump(2));
        std::vector<std::string> args = {"setup", "--data", dir_.file(name)};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(path);
        return Itpost(dir_, args);
    }
    std::vector<Json> Dump(const std::string& data, const char* file, bool raw = false) {
        std::vector<std::string> args = {"dump", "--data", data, file};
        if (raw) args.push_back("--raw");
        const Outcome o = Itpost(dir_, args);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(o.err.empty()) << o.err;
        return JsonLines(o.out);
    }
    static const Json* Department(const std::vector<Json>& records, int number) {
        for (const Json& r : records)
            if (r["DepartmentNumber"] == number) return &r;
        return nullptr;
    }

    TempDir dir_;
};

TEST_F(CodePageCli, TextsAreStoredInTheCodePageAndDumpedAsWritten) {
    const Outcome setup = RunSetup(CornerCafe(), "cafe");
    ASSERT_EQ(setup.status, 0) << setup.err;
    const std::string data = dir_.file("cafe");

    const std::vector<Json> gl = Dump(data, "GLSTATUS", true);
    ASSERT_EQ(gl.size(), 1u);
    EXPECT_EQ(gl[0]["CompanyName"], "Corner Caf\u00e9");
    // The record holds the code page's bytes: a length of 11, then E9h for the accented letter.
    EXPECT_EQ(gl[0]["raw"].get<std::string>().substr(2 * 16, 2 * 12), "0b" + Hex("Corner Caf\xe9"));

    const std::vector<Json> departments = Dump(data, "ICDEPT", true);
    const Json* paint = Department(departments, 20);
    ASSERT_NE(paint, nullptr);
    EXPECT_EQ((*paint)["Name"], "Paint \u20ac \u201cPro\u201d");
    EXPECT_EQ((*paint)["raw"].get<std::string>().substr(2 * 2, 2 * 14),
              "0d" + Hex("Paint \x80 \x93Pro\x94"));
    // Plain texts are as they always were.
    const Json* tools = Department(departments, 10);
    ASSERT_NE(tools, nullptr);
    EXPECT_EQ((*tools)["Name"], "Hand Tools");
}

TEST_F(CodePageCli, SetupRefusesWhatTheCodePageCannotHold) {
    struct Case {
        const char* what;
        Json description;
        const char* says;
    } cases[] = {
        {"the euro sign in Latin-1, the default",
         [] {
             Json d = CornerCafe();
             d.erase("codePage");
             return d;
         }(),
         "departments[1].name: the character \"\u20ac\" is not in the code page latin1"},
        {"a snowman in windows-1252",
         [] {
             Json d = CornerCafe();
             d["buyers"][2]["name"] = "Rosa \u2603";
             return d;
         }(),
         "buyers[2].name: the character \"\u2603\" is not in the code page windows-1252"},
        {"a code page there is none of",
         [] {
             Json d = CornerCafe();
             d["codePage"] = "koi8-r";
             return d;
         }(),
         "codePage: must be one of \"latin1\", \"windows-1252\", \"cp850\", \"cp437\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = RunSetup(c.description, "refused");
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("nothing was written"), std::string::npos) << o.err;
        EXPECT_FALSE(dir_.exists("refused"));
    }
}

// A data directory set up before the company kept its code page has no COMPANYSET: its texts
// read as Latin-1, as they always did.
TEST_F(CodePageCli, ACompanyWithoutTheSettingReadsAsLatin1) {
    ASSERT_EQ(RunSetup(CornerCafe(), "older").status, 0);
    const std::string data = dir_.file("older");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data + "/records.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "DROP TABLE \"COMPANYSET\"", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    const Json* paint = nullptr;
    const std::vector<Json> departments = Dump(data, "ICDEPT");
    paint = Department(departments, 20);
    ASSERT_NE(paint, nullptr);
    EXPECT_EQ((*paint)["Name"], "Paint \u0080 \u0093Pro\u0094");
    EXPECT_EQ(Dump(data, "GLSTATUS")[0]["CompanyName"], "Corner Caf\u00e9");
}

// A Latin-1 byte of an entry's description is shown in UTF-8 in the report, and every field after
// it stands where it stands for a description of plain letters.
TEST_F(CodePageCli, TheReportShowsRecordTextsInUtf8WithItsColumnsAligned) {
    auto post = [&](const std::string& name, const std::string& description,
                    const std::string& manufacturer) {
        EXPECT_EQ(RunSetup(testing::ExampleCompany(), name).status, 0);
        const std::string import = dir_.write(
            name + ".del", "\"HT 2001\",\"" + description +
                               "\",\"\",99,\"J\",\"each\",1,\"each\",1,\"each\",\"9.10\",\"17.25\","
                               "\"17.25\",\"17.25\",\"Y\",4410,\"" +
                               manufacturer + "\",\"\"\r\n");
        const Outcome o =
            Itpost(dir_, {"post", "--data", dir_.file(name), "--import", import, "--layout", "DEL",
                          "--fields", ITPOST_SOURCE_DIR "/examples/items-del.fld", "--exceptions",
                          "EXC", "--date", "2026-03-16", "--quiet"});
        EXPECT_EQ(o.status, 1) << o.err;
        return dir_.read(name + "/EXC.RPT");
    };
    const std::string accented = post("accented", "Caf\xe9 table", "M\xfcller");
    const std::string plain = post("plain", "Cafe table", "Muller");
    ASSERT_NE(accented.find("Caf\u00e9 table"), std::string::npos) << accented;
    ASSERT_NE(accented.find("M\u00fcller"), std::string::npos) << accented;
    std::string back = accented;
    for (auto [from, to] : {std::pair<std::string, std::string>{"\u00e9", "e"}, {"\u00fc", "u"}})
        for (std::size_t at; (at = back.find(from)) != std::string::npos;)
            back.replace(at, from.size(), to);
    // The time in the header is the clock's; everything else is the same, column for column.
    auto withoutTime = [](std::string report) {
        const std::size_t header = report.find("Exception Report");
        if (header != std::string::npos) report.erase(header, report.find('\n', header) - header);
        return report;
    };
    EXPECT_EQ(withoutTime(back), withoutTime(plain));

    // itpost exceptions shows the report as it is: UTF-8.
    const Outcome shown = Itpost(dir_, {"exceptions", "--data", dir_.file("accented"), "EXC"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out.substr(0, accented.size()), accented);
}

// A report of an earlier version holds record texts as the records keep them; exceptions shows
// them through the company's code page, and names a CSV file of rejected entries like the others.
TEST_F(CodePageCli, ExceptionsShowsAnOlderReportThroughTheCodePageAndNamesACsvFile) {
    ASSERT_EQ(RunSetup(CornerCafe(), "cafe").status, 0);
    const std::string data = dir_.file("cafe");
    dir_.write("cafe/OLD.RPT",
               "\n                           Corner Caf\xe9\n  Paint \x80 \u2588\n\f");
    const Outcome old = Itpost(dir_, {"exceptions", "--data", data, "OLD"});
    EXPECT_EQ(old.status, 0) << old.err;
    EXPECT_EQ(old.out.substr(0, old.out.find('\f') + 1),
              "\n                           Corner Caf\u00e9\n  Paint \u20ac \u2588\n\f");
    EXPECT_NE(old.out.find("OLD.CSV"), std::string::npos) << "named among the files looked for";

    const std::string csv = "ItemID,Description\r\nHT 9,Caf\xe9\r\n";
    dir_.write("cafe/OLD.CSV", csv);
    const Outcome named = Itpost(dir_, {"exceptions", "--data", data, "OLD"});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_NE(named.out.find("Rejected entries file (CSV): " + data + "/OLD.CSV"),
              std::string::npos)
        << named.out;
    EXPECT_NE(named.out.find("--import " + data + "/OLD.CSV --layout CSV --exceptions OLD2"),
              std::string::npos)
        << named.out;
    EXPECT_EQ(dir_.read("cafe/OLD.CSV"), csv) << "the user's file is left as it is";
}

// Every station of a PostgreSQL company reads its texts through the code page the company keeps.
TEST_F(CodePageCli, ASecondStationOfAPostgresCompanyUsesTheSameCodePage) {
    ITPOST_REQUIRE_PG();
    testing::PgSchema schema;
    ASSERT_TRUE(schema.ok()) << schema.error();
    const Outcome first = RunSetup(CornerCafe(), "one", {"--store", schema.connection()});
    ASSERT_EQ(first.status, 0) << first.err;
    const Outcome second =
        Itpost(dir_, {"setup", "--data", dir_.file("two"), "--store", schema.connection()});
    ASSERT_EQ(second.status, 0) << second.err;
    for (const char* station : {"one", "two"}) {
        SCOPED_TRACE(station);
        const std::vector<Json> departments = Dump(dir_.file(station), "ICDEPT");
        const Json* paint = Department(departments, 20);
        ASSERT_NE(paint, nullptr);
        EXPECT_EQ((*paint)["Name"], "Paint \u20ac \u201cPro\u201d");
        EXPECT_EQ(Dump(dir_.file(station), "GLSTATUS")[0]["CompanyName"], "Corner Caf\u00e9");
    }
    EXPECT_FALSE(dir_.exists("two/records.db"));
}

}  // namespace
}  // namespace itpost
