// A whole posting run: import bytes and a field description against the sample company, run as
// `itpost post` runs it (the real host on a data directory, the module under the host's start-up).
// The input is <layout byte> <field description> NUL <import bytes>; without a NUL the
// description names every known field. The company is set up once per process; every input
// runs on a fresh copy of its data directory. After each run the store must be sound, no entry
// half-posted and the rejected entries file made of whole import lines.
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "host/real_host.h"
#include "host/startup.h"
#include "ic/company.h"
#include "posting/module.h"
#include "support/company_fixture.h"
#include "support/reliability.h"
#include "support/temp_dir.h"

using namespace itpost;
namespace fs = std::filesystem;

namespace {

struct Company {
    testing::TempDir dir;
    std::string templateData = dir.file("template");
    std::string data = dir.file("company");
    testing::StoredItems before;

    Company() {
        std::string error;
        const std::string json = fuzz::ReadFile(ITPOST_SOURCE_DIR "/examples/company.json");
        fuzz::Require(SetupCompany(json, templateData, error) == 0, "set-up: " + error);
        before = testing::ReadStoredItems(templateData);
        fuzz::Require(before.error.empty(), before.error);
    }
    void fresh() const {
        std::error_code ec;
        fs::remove_all(data, ec);
        fs::copy(templateData, data, fs::copy_options::recursive);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Company company;
    static const std::string kFixed = fuzz::EveryFieldDescription(12);
    static const std::string kDelimited = fuzz::EveryFieldDescription(40);
    if (size == 0) return 0;
    static constexpr std::uint16_t kLayouts[] = {kLayoutSDF, kLayoutDEL, kLayoutTBX};
    const std::uint16_t layout = kLayouts[data[0] % 3];
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const fuzz::SplitInput input =
        fuzz::Split(rest, layout == kLayoutSDF ? std::string_view(kFixed) : kDelimited);

    company.fresh();
    RealHostOptions options;
    options.dataDirectory = company.data;
    options.fixedDate = testing::DefaultRunDate();
    options.fixedTime = ClockTime{10, 30};
    options.presenter = PresenterMode::kOff;
    RunRequest& request = options.request;
    request.importPath = company.dir.write("import.dat", input.import);
    request.descriptionPath = company.dir.write("import.fld", input.description);
    request.record.ImportFileName.assign(request.importPath);
    request.record.DescriptionFileName.assign(request.descriptionPath);
    request.record.ExceptionsFileName.assign("EXC");
    request.record.LayoutCode = layout;

    ModuleResult result;
    {
        RealHost host(options);
        const StartResult start = StartModule(host, [&] { result = RunItemPosting(host); });
        fuzz::Require(start.end == ModuleEnd::kReturned || !host.shownMessages().empty() ||
                          !host.hostNotices().empty(),
                      "the run stopped without a word");
        fuzz::Require(!start.cleanup.rolledBack || result.failed,
                      "a run that did not fail left a transaction open");
    }
    fuzz::Require(result.entriesPosted <= result.entriesRead, "more posted than read");

    const std::string integrity = testing::StoreIntegrity(company.data);
    fuzz::Require(integrity == "ok", "integrity: " + integrity);
    const testing::StoredItems after = testing::ReadStoredItems(company.data);
    const std::vector<std::string> half = testing::HalfPosted(company.before, after);
    fuzz::Require(half.empty(), half.empty() ? "" : half.front());
    if (layout != kLayoutTBX) {
        const std::string rejected =
            fuzz::ReadFile(company.data + (layout == kLayoutSDF ? "/EXC.SDF" : "/EXC.DEL"));
        const std::vector<std::string> faults =
            testing::RejectedLinesNotInImport(rejected, input.import);
        fuzz::Require(faults.empty(), faults.empty() ? "" : faults.front());
    }
    return 0;
}
