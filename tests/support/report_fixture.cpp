/*
 * Prepares a throwaway company directory for report tests and compares report text with golden
 * files. The constructor puts the company files and print settings on disk first, then builds a
 * host with a fixed clock on that directory and the G/L files on top of that host. The bytes of a
 * report written there can be read back, given visible page breaks and compared line by line.
 */
#include "support/report_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "ic/company.h"
#include "ic/schemas.h"
#include "support/host_devices.h"

namespace itpost::testing {

namespace {

// The name goes into the JSON as it stands, so a quote or backslash in it must already be escaped.
// The dates belong together: with twelve periods a year from 1 January 2025, the period ending 31
// March 2026 is number 12 + 3 = 15, and the fixture's clock falls inside it.
std::string CompanyJson(const std::string& companyName) {
    return R"({
  "glStatus": {"companyName": ")" +
           companyName + R"(", "reportText": "Inventory", "ready": true},
  "fiscalCalendar": {"firstYearStart": "2025-01-01", "periodsPerYear": 12, "lastPeriod": 2,
                     "numbering": "sequential"},
  "icStatus": {"itemIdPrefixWidth": 3, "safetyFactorA": "1.65", "safetyFactorB": "1.28",
               "defaultDepartment": 10, "periodEndDate": "2026-03-31", "periodNumber": 15,
               "setupStage": 4, "numberOfLocations": 1},
  "departments": [{"number": 10, "name": "Hand Tools", "basicStockTime": 30, "leadTime": 14,
                   "salesProjectionCategory": "Straight Line",
                   "surplusStockAllocationCategory": "All Locations",
                   "overstockAllocationCategory": "Same as Surplus", "location": "A",
                   "value": 1}],
  "locations": [{"code": "A", "name": "Main Street Store"}]
})";
}

// Splits at each newline and drops it: "a\n\nb" gives a, an empty line and b. A final newline adds
// no further line, so "a\n" and "a" give the same result.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace

ReportCompany::ReportCompany(ReportCompanyOptions options) {
    dataDir_ = temp_.file("company");
    if (options.companyFiles) {
        std::string error;
        if (SetupCompany(CompanyJson(options.companyName), dataDir_, error) != st::kOk)
            throw std::runtime_error("the test company could not be set up: " + error);
    } else {
        temp_.makeDirectory("company");
    }
    if (options.context) {
        ContextFile file(dataDir_);
        file.setSettings(*options.context);
        std::string error;
        if (!file.save(error)) throw std::runtime_error("context: " + error);
    }
    RealHostOptions o;
    o.dataDirectory = dataDir_;
    o.fixedDate = HostDateFromCivil(kYear, kMonth, kDay);
    o.fixedTime = ClockTime{kHour, kMinute};
    host_ = std::make_unique<RealHost>(o);
    DeclareCompanyFiles(*host_);
    // gl_ works on *host_, so it is made last and, being declared after host_, destroyed first.
    // temp_ is declared before both, so the directory outlives them.
    gl_ = std::make_unique<GLFiles>(*host_);
}

std::string ReportCompany::reportBytes(std::string_view name) const {
    return ReadWholeFile(dataDir_ + "/" + std::string(name) + ".RPT");
}

ContextSettings ReportCompany::contextSettings() const {
    ContextFile file(dataDir_);
    std::string error;
    if (!file.load(error)) throw std::runtime_error("context: " + error);
    return file.settings();
}

std::string ShowPages(std::string_view reportBytes) {
    std::string shown;
    for (char c : reportBytes) {
        if (c == '\f')
            shown += "[FF]\n";
        else
            shown.push_back(c);
    }
    return shown;
}

void ExpectMatchesGolden(const std::string& text, const std::string& path) {
    const std::string name = path.substr(path.find_last_of('/') + 1);
    const char* update = std::getenv("ITPOST_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        WriteWholeFile(path, text);
        return;
    }
    std::ifstream in(path, std::ios::binary);
    // A failed ASSERT returns from this function only; the calling test goes on.
    ASSERT_TRUE(in) << "no golden file " << path;
    std::stringstream s;
    s << in.rdbuf();
    const std::vector<std::string> want = Lines(s.str()), got = Lines(text);
    int shown = 0;
    // Running to the longer of the two texts also reports lines that only one side has. An
    // inserted line shifts all that follow, hence the stop after five differences.
    for (std::size_t i = 0; i < std::max(want.size(), got.size()) && shown < 5; ++i) {
        const std::string w = i < want.size() ? want[i] : "<no line>";
        const std::string g = i < got.size() ? got[i] : "<no line>";
        if (w != g) {
            ADD_FAILURE() << name << " line " << (i + 1) << "\n  expected: [" << w
                          << "]\n  actual:   [" << g << "]";
            ++shown;
        }
    }
    EXPECT_EQ(want.size(), got.size()) << name << ": number of lines";
    // Catches what the split hides, such as a missing final newline.
    EXPECT_EQ(s.str(), text) << name << ": whole text (line ends included)";
}

}  // namespace itpost::testing
