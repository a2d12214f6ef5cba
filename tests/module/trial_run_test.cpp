// A trial run on the real host: the whole run, every entry read, validated and posted inside its
// transaction, but nothing kept in the company's files and no last use date stamped; the report,
// the rejected entries file and the rejects file are those of the real run, but for the line that
// says it was a trial.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "host/forwarding_host.h"
#include "ic/schemas.h"
#include "reports/counters.h"
#include "support/posting_fixture.h"

namespace itpost {
namespace {

using testing::Del;
using testing::Fields;
using testing::PostingFixture;

std::string ReadSource(const std::string& relative) {
    std::ifstream in(std::string(ITPOST_SOURCE_DIR) + "/" + relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Every record of every company file, bytes and all, as the store holds them.
std::vector<std::string> StoreImage(RealHost& host, const std::string& data) {
    DeclareCompanyFiles(host);
    std::vector<std::string> image;
    for (const FileSchema& schema : CompanyFileSchemas()) {
        const Status s = host.store().forEach(
            data + "/" + schema.name, [&](const std::uint8_t* r, std::size_t n, std::int32_t k) {
                image.push_back(schema.name + "#" + std::to_string(k) + ":" +
                                std::string(reinterpret_cast<const char*>(r), n));
            });
        EXPECT_EQ(s, st::kOk) << schema.name;
    }
    return image;
}

// The host as the module sees it in a trial: the request asks for one. It can also refuse the
// trial (a store that has none), end the module at the Nth record add (a fatal I/C write), and
// counts the adds and rewrites of item master records and keeps every text written on screen.
class TrialHost : public ForwardingHost {
  public:
    explicit TrialHost(Host& target) : ForwardingHost(target) {}

    bool asTrial = true;  // false: the real run, counted the same way
    bool refuseTrial = false;
    int failAddAt = 0;  // 0: never
    int masterAdds = 0, masterRewrites = 0;
    std::vector<std::string> screenTexts;

    void importRequest(RunRequest& request) override {
        ForwardingHost::importRequest(request);
        request.dryRun = asTrial;
    }
    Status beginTrial() override {
        return refuseTrial ? st::kInvalidParameter : ForwardingHost::beginTrial();
    }
    void openKeyedFile(Status& status, std::string_view path, int keyPath, int word,
                       Handle& handle) override {
        ForwardingHost::openKeyedFile(status, path, keyPath, word, handle);
        if (status == st::kOk && path.ends_with("ICMASTER")) master_ = handle;
    }
    void addRecord(Status& status, Handle h, const void* record) override {
        if (++adds_ == failAddAt) {
            status = st::kShortWrite;
            return;
        }
        ForwardingHost::addRecord(status, h, record);
        if (status == st::kOk && h == master_) ++masterAdds;
    }
    void rewriteRecord(Status& status, Handle h, const void* record) override {
        ForwardingHost::rewriteRecord(status, h, record);
        if (status == st::kOk && h == master_) ++masterRewrites;
    }
    void writeText(int attribute, std::string_view text) override {
        screenTexts.emplace_back(text);
        ForwardingHost::writeText(attribute, text);
    }

  private:
    Handle master_ = kNoHandle;
    int adds_ = 0;
};

struct Sample {
    const char* layout;
    const char* import;
    const char* fields;
};

class TrialOfSample : public ::testing::TestWithParam<Sample> {};

TEST_P(TrialOfSample, KeepsNothingAndFilesWhatTheRealRunFiles) {
    const Sample& sample = GetParam();
    const std::string import = ReadSource(sample.import);
    const std::string fields = ReadSource(sample.fields);

    PostingFixture real(testing::ExampleCompany());
    ASSERT_TRUE(real.ok()) << real.error();
    const ModuleResult done = real.post(import, fields, sample.layout);
    ASSERT_TRUE(done.started && !done.failed);

    PostingFixture trial(testing::ExampleCompany());
    ASSERT_TRUE(trial.ok()) << trial.error();
    RealHost& host = trial.prepare(import, fields, sample.layout);
    const std::vector<std::string> before = StoreImage(host, trial.dataDirectory());
    const std::int32_t lastUse = trial.icStatus().LastUseDate;
    TrialHost through(host);
    const ModuleResult r = trial.run(&through);

    EXPECT_TRUE(r.started && !r.failed);
    EXPECT_TRUE(r.trial);
    EXPECT_TRUE(r.trialIsolated);
    EXPECT_FALSE(host.store().inTrial());
    EXPECT_FALSE(trial.start().cleanup.trialEnded);  // the module ended it itself
    EXPECT_EQ(StoreImage(host, trial.dataDirectory()), before);
    EXPECT_EQ(trial.icStatus().LastUseDate, lastUse);
    // ... whereas the real run stamps the run date and posts.
    EXPECT_EQ(real.icStatus().LastUseDate, testing::DefaultRunDate());
    EXPECT_GT(done.entriesPosted, 0);

    EXPECT_EQ(r.entriesRead, done.entriesRead);
    EXPECT_EQ(r.entriesPosted, done.entriesPosted);
    EXPECT_EQ(r.importStatus, done.importStatus);

    // The report: the real run's, with the trial's note on the header's first line.
    std::vector<std::string> report = Lines(trial.dataFile("EXC.RPT"));
    const std::vector<std::string> realReport = Lines(real.dataFile("EXC.RPT"));
    ASSERT_FALSE(report.empty());
    ASSERT_EQ(report.size(), realReport.size());
    EXPECT_EQ(report[0], std::string(24, ' ') + "TRIAL RUN - nothing was posted");  // on 40
    EXPECT_EQ(realReport[0], "");
    report[0] = "";
    EXPECT_EQ(report, realReport);

    EXPECT_EQ(trial.dataFile("EXC.DEL"), real.dataFile("EXC.DEL"));
    EXPECT_EQ(trial.dataFile("EXC.SDF"), real.dataFile("EXC.SDF"));

    // The rejects file: the real run's but for the header's trial flag.
    std::vector<std::string> rejects = Lines(trial.dataFile("EXC.ERR.jsonl"));
    std::vector<std::string> realRejects = Lines(real.dataFile("EXC.ERR.jsonl"));
    ASSERT_GT(rejects.size(), 1u);
    ASSERT_EQ(rejects.size(), realRejects.size());
    std::string ext = sample.layout;
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    nlohmann::json header = nlohmann::json::parse(rejects[0]);
    const nlohmann::json realHeader = nlohmann::json::parse(realRejects[0]);
    // The trial names the import's columns as the real run does.
    EXPECT_EQ(header["columns"], realHeader["columns"]);
    EXPECT_FALSE(header["columns"].empty());
    header.erase("columns");
    EXPECT_EQ(header, (nlohmann::json{{"type", "header"},
                                      {"import", trial.temp().file("import." + ext)},
                                      {"layout", sample.layout},
                                      {"fields", trial.temp().file("import.fld")},
                                      {"runDate", "2026-03-16"},
                                      {"trial", true}}));
    EXPECT_EQ(realHeader["trial"], false);
    EXPECT_EQ(realHeader["import"], real.temp().file("import." + ext));
    rejects.erase(rejects.begin());
    realRejects.erase(realRejects.begin());
    EXPECT_EQ(rejects, realRejects);

    // The screen says it under the title while the run goes and once it has ended; the summary
    // note does not say it again.
    const std::string centred = std::string(25, ' ') + std::string(kTrialEnded);
    EXPECT_EQ(host.screen().rowTrimmed(kTrialNoteRow), centred);
    EXPECT_EQ(std::count_if(through.screenTexts.begin(), through.screenTexts.end(),
                            [](const std::string& text) {
                                return text.find("TRIAL RUN") != std::string::npos;
                            }),
              0);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, TrialOfSample,
    ::testing::Values(Sample{"DEL", "examples/items.del", "examples/items-del.fld"},
                      Sample{"SDF", "examples/items.sdf", "examples/items-sdf.fld"},
                      Sample{"TBX", "examples/items.tbx", "examples/items-tbx.fld"}),
    [](const ::testing::TestParamInfo<Sample>& info) { return std::string(info.param.layout); });

// An item the import names twice: the second entry finds the first one's item, as in the real
// run, when the host holds the trial; without the host's trial each entry is rolled back on its
// own and the item is new both times. Nothing is kept either way.
TEST(TrialRun, AnItemNamedTwiceIsFoundByItsSecondEntry) {
    const std::string import = Del({"HT 2001", "Widget"}) + Del({"HT 2001", "Widget, blue"});
    const std::string fields = Fields({"ItemID", "Description"});

    PostingFixture real(testing::ExampleCompany());
    ASSERT_TRUE(real.ok()) << real.error();
    TrialHost realRun(real.prepare(import, fields));
    realRun.asTrial = false;
    const ModuleResult done = real.run(&realRun);
    ASSERT_EQ(done.entriesPosted, 2);
    EXPECT_FALSE(done.trial);
    EXPECT_EQ(realRun.masterAdds, 1);
    EXPECT_EQ(realRun.masterRewrites, 1);

    for (const bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "the host has no trial" : "the host holds the trial");
        PostingFixture trial(testing::ExampleCompany());
        ASSERT_TRUE(trial.ok()) << trial.error();
        RealHost& host = trial.prepare(import, fields);
        const std::vector<std::string> before = StoreImage(host, trial.dataDirectory());
        TrialHost through(host);
        through.refuseTrial = refuse;
        const ModuleResult r = trial.run(&through);
        EXPECT_EQ(r.entriesPosted, 2);
        EXPECT_TRUE(r.trial);
        EXPECT_EQ(r.trialIsolated, !refuse);
        EXPECT_EQ(through.masterAdds, refuse ? 2 : 1);
        EXPECT_EQ(through.masterRewrites, refuse ? 0 : 1);
        EXPECT_EQ(StoreImage(host, trial.dataDirectory()), before);
        EXPECT_FALSE(trial.hasDataFile("EXC.RPT"));
    }
}

// However a trial ends - here a fatal write of an I/C record in its second entry - what its first
// entry posted is not kept, and the trial is over when the module returns.
TEST(TrialRun, ATrialThatStopsOnAFailureKeepsNothing) {
    const std::string import =
        Del({"HT 2001", "Widget"}) + Del({"HT 2002", "Gadget"}) + Del({"HT 2003", "Gizmo"});
    PostingFixture trial(testing::ExampleCompany());
    ASSERT_TRUE(trial.ok()) << trial.error();
    RealHost& host = trial.prepare(import, Fields({"ItemID", "Description"}));
    const std::vector<std::string> before = StoreImage(host, trial.dataDirectory());
    TrialHost through(host);
    // Entry 1 adds its master, auxiliary and three quantity records; the sixth add is entry 2's
    // master.
    through.failAddAt = 6;
    const ModuleResult r = trial.run(&through);
    EXPECT_TRUE(r.failed);
    EXPECT_TRUE(r.trial);
    EXPECT_EQ(r.entriesPosted, 1);
    EXPECT_FALSE(host.store().inTrial());
    EXPECT_FALSE(host.store().inTransaction());
    EXPECT_EQ(StoreImage(host, trial.dataDirectory()), before);
    EXPECT_EQ(host.screen().rowTrimmed(kTrialNoteRow),
              std::string(25, ' ') + std::string(kTrialEnded));
}

}  // namespace
}  // namespace itpost
