// itpost setup: the whole input is a company description. It is read (ParseCompany) and set up
// as `itpost setup` sets it up (SetupCompany) into a fresh directory. A description that is
// refused must be refused by set-up too, with kInvalidData, and leave nothing behind (no data
// directory, no half-built one beside it); one that is read must be set up, and every company
// file of the data directory must dump as JSON Lines, one record for each record described.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "fuzz_support.h"
#include "host/codepage.h"
#include "ic/company.h"
#include "ic/dump.h"
#include "support/temp_dir.h"

using namespace itpost;
namespace fs = std::filesystem;

namespace {

std::vector<nlohmann::json> Dump(const std::string& data, const char* file) {
    std::ostringstream out;
    std::string error;
    fuzz::Require(DumpFile(data, file, false, out, error) == 0,
                  std::string("dump ") + file + ": " + error);
    std::vector<nlohmann::json> records;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) {
        try {
            records.push_back(nlohmann::json::parse(line));
        } catch (const nlohmann::json::exception& e) {
            fuzz::Require(false, std::string("dump ") + file + " is not JSON: " + e.what());
        }
        fuzz::Require(records.back().is_object(), std::string("dump ") + file + ": no object");
    }
    return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static testing::TempDir dir;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string parent = dir.file("parent");
    const std::string company = parent + "/company";
    std::error_code ec;
    fs::remove_all(parent, ec);
    fs::create_directory(parent, ec);
    fuzz::Require(!ec, "cannot make " + parent);

    CompanyRecords records;
    std::string parseError;
    const bool parsed = ParseCompany(text, records, parseError);
    std::string error;
    const Status status = SetupCompany(text, company, error);
    if (!parsed) {
        fuzz::Require(!parseError.empty(), "a refusal without a message");
        fuzz::Require(status == st::kInvalidData && error == parseError,
                      "set-up does not refuse what the description's reader refuses");
        fuzz::Require(fs::is_empty(parent, ec), "a refused description left files behind");
        return 0;
    }
    fuzz::Require(status == 0, "a description that reads is not set up: " + error);
    std::size_t entries = 0;
    for (const auto& e : fs::directory_iterator(parent, ec)) {
        fuzz::Require(e.path().filename() == "company", "set-up left " + e.path().string());
        ++entries;
    }
    fuzz::Require(entries == 1, "no data directory");

    const std::pair<const char*, std::size_t> counts[] = {
        {"GLSTATUS", 1},
        {"GLFINCAL", 1},
        {"ICSTATUS", 1},
        {"ICDEPT", records.departments.size()},
        {"ICBUYER", records.buyers.size()},
        {"ICLOC", records.locations.size()},
        {"ICMASTER", records.masters.size()},
        {"ICAUX", records.auxiliaries.size()},
        {"ICQTY", records.quantities.size()},
    };
    for (const auto& [file, count] : counts)
        fuzz::Require(Dump(company, file).size() == count,
                      std::string(file) + " does not hold every record described");

    // Item IDs are the keys: each described one is found again, read in the company's code page.
    std::set<std::string> described;
    for (const ItemMasterRecord& m : records.masters)
        described.insert(ToUtf8(records.codePage, m.ItemID.view()));
    std::set<std::string> dumped;
    for (const nlohmann::json& m : Dump(company, "ICMASTER"))
        dumped.insert(m.value("ItemID", std::string()));
    fuzz::Require(described == dumped, "the items dumped are not the items described");
    return 0;
}
