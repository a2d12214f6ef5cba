// A company for tests: a description in the format of `itpost setup` (ic/company.h), set up by
// the real set-up into a fresh temporary directory that is removed afterwards.
//
//   auto description = testing::ExampleCompany();           // examples/company.json
//   description["icStatus"]["setupStage"] = 3;              // change what the test is about
//   testing::CompanyFixture company(description);
//   ASSERT_TRUE(company.ok()) << company.error();
//   RealHost host(company.hostOptions());                    // the real host on its data
//
// The sample company: item ID prefix width 3; departments 10 (Hand Tools, location A),
// 20 (Plumbing, W), 30 (Garden, B), 40 (Services, no location); buyers J, M, R; locations A, B, W
// (three, the I/C status record's number of locations); default department 10; monthly calendar
// 2025-2027 with G/L periods 1 to 36, the current period 15 (March 2026) and the I/C period 15
// ending 2026-03-31; items "HT  1001" (Tangible, with auxiliary and three quantity records) and
// "SV  100" (Other Intangible).
#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "host/real_host.h"
#include "support/temp_dir.h"

namespace itpost::testing {

// A description read from a JSON file; an empty object when it cannot be read.
nlohmann::ordered_json LoadCompanyDescription(const std::string& path);

#ifdef ITPOST_SOURCE_DIR
// The sample company's description, for a test to change before setting it up.
inline nlohmann::ordered_json ExampleCompany() {
    return LoadCompanyDescription(ITPOST_SOURCE_DIR "/examples/company.json");
}
#endif

// The run date of hostOptions(): 2026-03-16, inside the sample company's current period.
std::int32_t DefaultRunDate();

class CompanyFixture {
  public:
    explicit CompanyFixture(const nlohmann::ordered_json& description);
    explicit CompanyFixture(const std::string& descriptionText);
    CompanyFixture(const CompanyFixture&) = delete;
    CompanyFixture& operator=(const CompanyFixture&) = delete;

    // Whether set-up succeeded, and its message when it did not.
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

    // The company's data directory (created by set-up), inside temp().
    const std::string& dataDirectory() const { return data_; }
    const TempDir& temp() const { return temp_; }

    // Options for a RealHost on the company: fixed run date and time (10:30) so that reports are
    // reproducible, no presenter.
    RealHostOptions hostOptions(std::int32_t runDate = DefaultRunDate()) const;

  private:
    void setUp(const std::string& text);

    TempDir temp_;
    std::string data_;
    bool ok_ = false;
    std::string error_;
};

}  // namespace itpost::testing
