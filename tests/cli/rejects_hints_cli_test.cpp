// What the rejects file NAME.ERR.jsonl tells the people and scripts that correct a run: the
// import's columns and how it was read (enough to write a corrected file and post it as the
// import was), a hint beside the errors where more can be said, and the run's counts once it
// has read its import to the end.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/host_devices.h"
#include "support/temp_dir.h"

namespace itpost {
namespace {

using Json = nlohmann::json;
using testing::Itpost;
using testing::Outcome;
using testing::ReadWholeFile;
using testing::TempDir;

const std::string kCompany = ITPOST_SOURCE_DIR "/examples/company.json";

std::vector<Json> Lines(const std::string& path) {
    std::vector<Json> lines;
    std::istringstream in(ReadWholeFile(path));
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    return lines;
}

struct PostedRun {
    TempDir dir;
    std::string data = dir.file("company");
    std::vector<Json> lines;
    PostedRun(const std::string& name, const std::string& import,
              std::vector<std::string> options) {
        const Outcome setup = Itpost(dir, {"setup", "--data", data, kCompany});
        EXPECT_EQ(setup.status, 0) << setup.err;
        std::vector<std::string> args = {
            "post",         "--data", data,     "--import",  dir.write(name, import),
            "--exceptions", "EXC",    "--date", "2026-03-16"};
        args.insert(args.end(), options.begin(), options.end());
        const Outcome post = Itpost(dir, args);
        EXPECT_EQ(post.status, 1) << post.out << post.err;
        lines = Lines(data + "/EXC.ERR.jsonl");
    }
};

TEST(RejectsHints, EachErrorSaysWhatWouldBeRightWhereThatIsKnown) {
    const PostedRun run("items.csv",
                        "Item ID,Description,Department ID,Buyer ID,Unit Cost,Colour\r\n"
                        "HT 4001,Claw hammer,10,J,16.2,red\r\n"   // created
                        "HT  1001,Claw hammer,10,J,16.2,red\r\n"  // updates the company's item
                        "HT9001,Mallet,10,J,1,\r\n"               // no blank: no two parts
                        "HAND 1,Mallet,10,J,1,\r\n"               // a prefix of four
                        "HT 4005,Basin wrench,35,J,1,\r\n"        // no department 35
                        "HT 4006,Saw,10,j,1,\r\n"                 // buyer j is not J
                        "HT 4007," +
                            std::string(41, 'd') +
                            ",10,J,1,\r\n"                 // one character too many
                            "HT 4008,Level,10,J,-1,\r\n",  // no hint for a negative cost
                        {"--layout", "CSV"});
    ASSERT_EQ(run.lines.size(), 8u);
    const Json& header = run.lines.front();
    EXPECT_EQ(header["columns"], Json::parse(R"([{"name":"Item ID","field":"ItemID"},
                              {"name":"Description","field":"Description"},
                              {"name":"Department ID","field":"DepartmentID"},
                              {"name":"Buyer ID","field":"BuyerID"},
                              {"name":"Unit Cost","field":"UnitCost"},{"name":"Colour"}])"));
    EXPECT_EQ(header["reading"], Json::parse(R"({"delimiter":",","header":true,"decimalComma":false,
                              "encoding":"utf-8","cutLongTexts":false,"sheet":"",
                              "transliterate":false,"lineBreaks":"keep"})"));

    const std::string format =
        "An item ID is a prefix of 1 to 3 characters, a blank and a suffix of up to 17 "
        "characters, with no \"*\" (for example ABC 1001).";
    const struct {
        int entry;
        const char* field;
        std::string hint;  // empty: none
    } kHints[] = {
        {3, "Item ID", format},
        {4, "Item ID", format},
        {5, "Department ID",
         "The departments nearest 35: 30 Garden, 40 Services, 20 Plumbing (the company has 4 "
         "departments)."},
        // A buyer ID differing only in case is the nearest, then the nearest letters.
        {6, "Buyer ID",
         "The buyers nearest j: J Jane Okafor, M Marcus Bell, R Rosa Lindqvist (the company has "
         "3 buyers)."},
        {7, "Description",
         "Shorten it to 40 characters, or post with --cut-long-texts to have it cut as SDF and "
         "DEL imports are."},
        {8, "Unit Cost", ""},
    };
    for (std::size_t i = 0; i < std::size(kHints); ++i) {
        const Json& e = run.lines[i + 1];
        SCOPED_TRACE(e.dump());
        EXPECT_EQ(e["entry"], kHints[i].entry);
        EXPECT_EQ(e["field"], kHints[i].field);
        EXPECT_EQ(e.value("hint", ""), kHints[i].hint);
    }
    EXPECT_EQ(run.lines.back(), Json::parse(R"({"type":"end","read":8,"posted":2,"created":1,
                                                "updated":1,"rejected":6,"noted":0})"));
}

TEST(RejectsHints, AnSdfRunNamesItsFieldsWithTheirWidthsAndReadsNoTableOptions) {
    // The example's first line, its department (columns 45 and 46) one the company has not.
    std::string line = ReadWholeFile(ITPOST_SOURCE_DIR "/examples/items.sdf");
    line = line.substr(0, line.find('\n') + 1);
    ASSERT_EQ(line.substr(44, 2), "10");
    line.replace(44, 2, "99");
    const PostedRun run("items.sdf", line,
                        {"--layout", "SDF", "--fields", ITPOST_SOURCE_DIR "/examples/items-sdf.fld",
                         "--force"});  // one line with commas in its text looks delimited
    ASSERT_EQ(run.lines.size(), 3u);
    const Json& header = run.lines.front();
    EXPECT_FALSE(header.contains("reading"));
    const Json& columns = header["columns"];
    ASSERT_EQ(columns.size(), 13u) << columns.dump();
    EXPECT_EQ(columns[0], Json::parse(R"({"name":"ItemID","field":"ItemID","width":10})"));
    EXPECT_EQ(columns[3],
              Json::parse(R"({"name":"DepartmentID","field":"DepartmentID","width":4})"));
    int width = 0;
    for (const Json& c : columns) width += c["width"].get<int>();
    EXPECT_EQ(width, 93);
    EXPECT_EQ(run.lines[1]["hint"],
              "The departments nearest 99: 40 Services, 30 Garden, 20 Plumbing (the company has "
              "4 departments).");
    EXPECT_EQ(run.lines.back()["type"], "end");
    EXPECT_EQ(run.lines.back()["rejected"], 1);
}

// The format in words where the people preparing an import look: the list of fields, given the
// company, ends with it; a directory that holds no company is said so.
TEST(RejectsHints, FieldsSaysTheCompanysItemIdFormat) {
    TempDir dir;
    const std::string data = dir.file("company");
    ASSERT_EQ(Itpost(dir, {"setup", "--data", data, kCompany}).status, 0);
    const Outcome r = Itpost(dir, {"fields", "--data", data});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string last = "\nThe item ID format of the company in " + data +
                             ": An item ID is a prefix of 1 to 3 characters, a blank and a suffix "
                             "of up to 17 characters, with no \"*\" (for example ABC 1001).\n";
    ASSERT_GE(r.out.size(), last.size());
    EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
    EXPECT_EQ(Itpost(dir, std::vector<std::string>{"fields"}).out + last, r.out);
    const Outcome none = Itpost(dir, {"fields", "--data", dir.file("none")});
    EXPECT_EQ(none.status, 2);
    EXPECT_TRUE(none.out.empty());
    EXPECT_NE(none.err.find("itpost fields: the company in " + dir.file("none")), std::string::npos)
        << none.err;
}

}  // namespace
}  // namespace itpost
