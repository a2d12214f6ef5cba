// A field description file with a slip of the keys, as a user posting with it meets it: the
// skipped name on the screen with the field meant, and a bad record named by its line.
#include <gtest/gtest.h>

#include <string>

#include "support/cli_run.h"
#include "support/temp_dir.h"

namespace itpost {
namespace {

using testing::Itpost;
using testing::Outcome;
using testing::TempDir;

const std::string kSources = ITPOST_SOURCE_DIR;

struct Posting {
    TempDir dir;
    std::string data = dir.file("company");
    Posting() { Itpost(dir, {"setup", "--data", data, kSources + "/examples/company.json"}); }
    Outcome post(const std::string& fields) const {
        return Itpost(dir, {"post", "--data", data, "--import", kSources + "/examples/items.del",
                            "--layout", "DEL", "--fields", dir.write("items.fld", fields),
                            "--exceptions", "EXC", "--date", "2026-03-16"});
    }
};

TEST(FieldNamesCli, AMistypedNameIsNamedWithTheFieldMeantOnTheScreenAndInTheReport) {
    Posting p;
    const Outcome r = p.post("ItemID,20\nDescripton,20\nItemType,20\nDepartmentID,20\n");
    EXPECT_EQ(r.status, 1) << r.out << r.err;  // every entry lacks its description
    const std::string note =
        "Descripton is not a field name (did you mean Description?); its column is skipped.";
    EXPECT_NE(r.out.find("OpenImport: " + note + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(note), r.out.rfind(note)) << "said once: " << r.out;
    const Outcome shown = Itpost(p.dir, {"exceptions", "--data", p.data, "EXC"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find(note + "\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("A description is required."), std::string::npos) << shown.out;
}

TEST(FieldNamesCli, ABadRecordIsShownWithItsLine) {
    Posting p;
    const Outcome r = p.post("; the fields\n\nItemID,20\nDescription 20\n");
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(r.out.find("Bad field table description record\n"
                         "v v v  line 4 of the field description file\n"
                         "\n"
                         "Description 20\n"),
              std::string::npos)
        << r.out;
}

}  // namespace
}  // namespace itpost
