// A posting run for tests: a company set up by the real set-up (the sample company unless a test
// gives another description), an import file and its field description written beside it, the
// real host on the company, and the module run under the host's start-up as `itpost post` runs
// it. Afterwards the test reads the stored records, the virtual screen, the shown messages and
// the files the run wrote.
//
//   PostingFixture run(testing::ExampleCompany());
//   ASSERT_TRUE(run.ok()) << run.error();
//   ModuleResult r = run.post("\"HT 2001\",\"Widget\"\n", Fields({"ItemID", "Description"}));
//   EXPECT_EQ(run.master("HT  2001")->Description, "Widget");
#pragma once
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/real_host.h"
#include "host/startup.h"
#include "ic/item_records.h"
#include "ic/records.h"
#include "posting/module.h"
#include "support/company_fixture.h"

namespace itpost::testing {

// A field description file naming the fields in this order, each with the given width.
std::string Fields(std::initializer_list<std::string_view> names, int width = 40);

// A field description file naming all 31 fields the system knows, once each.
std::string AllFields();

// One DEL line of quoted values: Del({"HT 2001", "Widget"}) is "\"HT 2001\",\"Widget\"\r\n".
std::string Del(std::initializer_list<std::string_view> values);

class PostingFixture {
  public:
    explicit PostingFixture(const nlohmann::ordered_json& description);

    bool ok() const { return company_.ok(); }
    const std::string& error() const { return company_.error(); }
    const std::string& dataDirectory() const { return company_.dataDirectory(); }
    const TempDir& temp() const { return company_.temp(); }

    // Writes the import file and its field description into the temporary directory and makes
    // a fresh real host whose import request names them. layout is "SDF", "DEL", "TBX", "CSV"
    // or "DIF" (the table layouts read their header row, and take the request's CSV options).
    RealHost& prepare(std::string_view importBytes, std::string_view fields,
                      std::string_view layout = "DEL", std::string_view exceptions = "EXC");
    // Runs the module under the host's start-up, through `through` when given (a host that
    // wraps the prepared one), else through the prepared host itself.
    ModuleResult run(Host* through = nullptr);
    // prepare, then run.
    ModuleResult post(std::string_view importBytes, std::string_view fields,
                      std::string_view layout = "DEL", std::string_view exceptions = "EXC");

    RealHost& host() { return *host_; }
    const StartResult& start() const { return start_; }

    // Stored records, read from the store after the run.
    std::vector<ItemMasterRecord> masters();
    std::vector<ItemAuxRecord> auxiliaries();
    std::vector<ItemQuantityRecord> quantities();
    std::optional<ItemMasterRecord> master(std::string_view itemId);
    std::optional<ItemAuxRecord> auxiliary(std::string_view itemId);
    ICStatusRecord icStatus();

    // The bytes of a file in the data directory ("EXC.DEL", "EXC.RPT"); empty when absent.
    std::string dataFile(std::string_view name) const;
    bool hasDataFile(std::string_view name) const;

    // The counters line (the screen's bottom row) and the title row.
    std::string countersLine() const;
    std::string titleRow() const;

  private:
    template <typename Record>
    std::vector<Record> records(std::string_view file);

    CompanyFixture company_;
    std::unique_ptr<RealHost> host_;
    StartResult start_;
};

// The module's steps one at a time on a prepared host, for tests that look at an entry between
// reading, validation and posting. The constructor takes the posting lock, initialises I/C and
// prepares the run (title, import request, file set), as the run does before its loop.
class ModuleSteps {
  public:
    explicit ModuleSteps(Host& host);
    ~ModuleSteps();
    ModuleSteps(const ModuleSteps&) = delete;
    ModuleSteps& operator=(const ModuleSteps&) = delete;

    bool ready() const { return ready_; }
    Module& module() { return *module_; }
    const ErrorList& errors() const { return module_->errors(); }
    ItemWorkRecord& entry() { return entry_; }

    // Reads the next readable entry with its defaults; false when the import has ended.
    bool next();
    // Validates the entry in hand inside a transaction of its own, which is then committed.
    bool validate();

  private:
    Host& host_;
    std::unique_ptr<Module> module_;
    ItemWorkRecord entry_{};
    Status runStatus_ = 0;
    bool ready_ = false;
};

}  // namespace itpost::testing
