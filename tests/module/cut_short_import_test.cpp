// An import cut short by another program while it is posted, at the one moment where it shows:
// the run has read a rejected record longer than it holds, and reads it again from the file to
// copy it into the rejected entries file, but the file no longer holds it. The reading ends there
// as a failed read ends it: the entry is not taken as read, nothing of it is in any file, the
// entries before it are posted and their files whole (as one run of the import cut before it
// leaves them), and nothing is said of the rejected entries file, which was written whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "host/forwarding_host.h"
#include "host/real_host.h"
#include "support/posting_fixture.h"

namespace itpost {
namespace {

using testing::PostingFixture;

// Cuts the import at a length once the run has read past a place in it: the moment the run
// shows its progress after reading the long record, before that record is written out.
class CutWhenPast : public ForwardingHost {
  public:
    CutWhenPast(Host& target, std::string path, std::int64_t past, std::int64_t length)
        : ForwardingHost(target), path_(std::move(path)), past_(past), length_(length) {}
    void showProgress(std::int64_t done, std::int64_t total, std::int64_t records) override {
        ForwardingHost::showProgress(done, total, records);
        if (cut_ || done <= past_) return;
        cut_ = true;
        EXPECT_EQ(::truncate(path_.c_str(), static_cast<off_t>(length_)), 0);
    }
    bool cut() const { return cut_; }

  private:
    std::string path_;
    std::int64_t past_, length_;
    bool cut_ = false;
};

constexpr int kBefore = 20;                 // entries before the long one, every third rejected
constexpr std::size_t kLong = 300 * 1024;   // bytes of the long record's text
constexpr std::int64_t kPast = 200 * 1024;  // read that far into it, it is read whole

// One entry's item ID, description and department in the layout, as a line (or DIF tuple).
std::string Entry(const std::string& layout, const std::string& id, const std::string& text,
                  int department) {
    const std::string dept = std::to_string(department);
    if (layout == "DEL") return "\"" + id + "\",\"" + text + "\"," + dept + "\r\n";
    if (layout == "CSV") return id + "," + text + "," + dept + "\r\n";
    if (layout == "SDF") {
        // The description's width holds the first 40 bytes; the rest of a long line is past
        // every field.
        std::string line = id + std::string(21 - id.size(), ' ') + text.substr(0, 40);
        if (text.size() < 40) line += std::string(40 - text.size(), ' ');
        line += std::string(4 - dept.size(), ' ') + dept;
        if (text.size() > 40) line += text.substr(40);
        return line + "\r\n";
    }
    return "-1,0\r\nBOT\r\n1,0\r\n\"" + id + "\"\r\n1,0\r\n\"" + text + "\"\r\n0," + dept +
           "\r\nV\r\n";  // DIF
}

std::string Header(const std::string& layout, int tuples) {
    if (layout == "CSV") return "ItemID,Description,DepartmentID\r\n";
    if (layout != "DIF") return "";
    return "TABLE\r\n0,1\r\n\"\"\r\nVECTORS\r\n0,3\r\n\"\"\r\nTUPLES\r\n0," +
           std::to_string(tuples) +
           "\r\n\"\"\r\nDATA\r\n0,0\r\n\"\"\r\n-1,0\r\nBOT\r\n1,0\r\n\"ItemID\"\r\n1,0\r\n"
           "\"Description\"\r\n1,0\r\n\"DepartmentID\"\r\n";
}

std::string End(const std::string& layout) {
    return layout == "DIF" ? "-1,0\r\nEOD\r\n" : "";
}

TEST(CutShortImport, AnEntryTheImportNoLongerHoldsEndsTheReadingBeforeIt) {
    const std::string fields = "ItemID,21\nDescription,40\nDepartmentID,4\n";
    struct Case {
        const char* layout;
        const char* rejects;  // the rejected entries file
        std::int32_t line;    // the long record's line (DIF: tuple)
    } cases[] = {
        {"DEL", "EXC.DEL", kBefore + 1},
        {"SDF", "EXC.SDF", kBefore + 1},
        {"CSV", "EXC.CSV", kBefore + 2},
        // A DIF record is named by its tuple, the header's the first.
        {"DIF", "EXC.DIF", kBefore + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        std::string entries;
        for (int i = 1; i <= kBefore; ++i)
            entries += Entry(c.layout, "HT " + std::to_string(7000 + i),
                             "Item " + std::to_string(i), i % 3 == 0 ? 99 : 10);
        const std::string head = Header(c.layout, kBefore + 3);
        const std::string longEntry = Entry(c.layout, "HT 7999", std::string(kLong, 'x'), 99);
        const std::string import =
            head + entries + longEntry + Entry(c.layout, "HT 7998", "After", 10) + End(c.layout);
        const std::int64_t longStart = static_cast<std::int64_t>(head.size() + entries.size());

        // What the entries before the long one leave, as a run of the file cut before it does.
        PostingFixture before(testing::ExampleCompany());
        ASSERT_TRUE(before.ok()) << before.error();
        const ModuleResult expected = before.post(head + entries, fields, c.layout);
        ASSERT_EQ(expected.entriesRead, kBefore);

        PostingFixture run(testing::ExampleCompany());
        ASSERT_TRUE(run.ok()) << run.error();
        RealHost& host = run.prepare(import, fields, c.layout);
        std::string ext = c.layout;
        for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        CutWhenPast through(host, run.temp().file("import." + ext), longStart + kPast, longStart);
        const ModuleResult r = run.run(&through);
        ASSERT_TRUE(through.cut());
        EXPECT_EQ(r.cutShortEntry, kBefore + 1);
        EXPECT_EQ(r.cutShortLine, c.line);
        EXPECT_EQ(r.cutShortStatus, st::kNotFound);
        EXPECT_EQ(r.importStatus, st::kReadFault);
        EXPECT_EQ(r.entriesRead, kBefore);
        EXPECT_EQ(r.entriesPosted, expected.entriesPosted);
        EXPECT_EQ(r.rejectsStatus, st::kOk);
        EXPECT_EQ(r.rejectsJsonStatus, st::kOk);
        EXPECT_FALSE(r.filesFailed);
        for (const ShownMessage& m : host.shownMessages())
            EXPECT_EQ(m.text.find("could not be written"), std::string::npos) << m.text;

        EXPECT_EQ(run.masters().size(), before.masters().size());
        EXPECT_EQ(run.dataFile(c.rejects), before.dataFile(c.rejects));
        // The report and the rejects file hold the rejected entries before the long one, and
        // nothing of it.
        const std::string report = run.dataFile("EXC.RPT");
        const std::string rejects = run.dataFile("EXC.ERR.jsonl");
        const auto count = [](const std::string& text, const std::string& what) {
            int n = 0;
            for (std::size_t at = text.find(what); at != std::string::npos;
                 at = text.find(what, at + 1))
                ++n;
            return n;
        };
        EXPECT_EQ(count(report, "Errors for this entry"), kBefore / 3);
        EXPECT_EQ(count(rejects, "\"type\":\"error\""), kBefore / 3);
        for (const std::string& text : {report, rejects, run.dataFile(c.rejects)})
            EXPECT_EQ(text.find("HT 7999"), std::string::npos);
    }
}

}  // namespace
}  // namespace itpost
