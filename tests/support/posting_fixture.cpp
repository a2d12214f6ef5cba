/*
 * Builds import and field description text for posting tests, runs the item posting module on a
 * real host over a company's data directory, and reads back what the run left there. prepare
 * writes the two input files and puts a new host in host_; run and the readers then work on that
 * host, so prepare has to come before run, and post does both. ModuleSteps drives the module by
 * hand instead, one entry at a time, on a host the caller supplies.
 */
#include "support/posting_fixture.h"

#include <cctype>
#include <cstring>
#include <filesystem>

#include "host/records/store.h"
#include "ic/schemas.h"
#include "support/host_devices.h"

namespace itpost::testing {

// Each name becomes a "name,width" line after the leading comment line: Fields({"ItemID"}, 8) ends
// with "ItemID,8".
std::string Fields(std::initializer_list<std::string_view> names, int width) {
    std::string text = "; field description written by the test\n";
    for (std::string_view name : names) {
        text.append(name);
        text.append(",");
        text.append(std::to_string(width));
        text.append("\n");
    }
    return text;
}

std::string AllFields() {
    return Fields({"ItemID",
                   "Description",
                   "ItemType",
                   "UnitCost",
                   "SuggestedRetail",
                   "Taxable",
                   "VendorID",
                   "VendorPart",
                   "Manufacturer",
                   "MfrPartNumber",
                   "DepartmentID",
                   "BarCode",
                   "StockingUnit",
                   "SellingMultiple",
                   "SellingUnit",
                   "PurchaseMultiple",
                   "PurchaseUnit",
                   "StockUnitPrice",
                   "SellingUnitPrice",
                   "BuyerID",
                   "UserCategory",
                   "UserClass",
                   "UserGroup",
                   "SpiffGroup",
                   "SpiffAmount",
                   "CommissionGroup",
                   "RoyaltyGroup",
                   "FloorGroup",
                   "PhysicalCountGroup",
                   "CoopGroup",
                   "ReceiveSerialNumbers"});
}

// Values go between the quotes unchanged, so a comma inside one stays part of it; an empty list
// gives just CR LF.
std::string Del(std::initializer_list<std::string_view> values) {
    std::string line;
    bool first = true;
    for (std::string_view v : values) {
        if (!first) line.push_back(',');
        first = false;
        line.push_back('"');
        line.append(v);
        line.push_back('"');
    }
    line.append("\r\n");
    return line;
}

PostingFixture::PostingFixture(const nlohmann::ordered_json& description) : company_(description) {}

RealHost& PostingFixture::prepare(std::string_view importBytes, std::string_view fields,
                                  std::string_view layout, std::string_view exceptions) {
    std::string ext(layout);
    // The cast matters because tolower is undefined for a negative char. Layout "SDF" gives the
    // file name import.sdf.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    RealHostOptions options = company_.hostOptions();
    RunRequest& request = options.request;
    request.importPath = temp().write("import." + ext, importBytes);
    request.descriptionPath = temp().write("import.fld", fields);
    request.record.ImportFileName.assign(request.importPath);
    request.record.DescriptionFileName.assign(request.descriptionPath);
    request.record.ExceptionsFileName.assign(exceptions);
    // The match is on exact upper-case text, and a layout that matches none of the four below
    // keeps the DEL code.
    std::uint16_t code = kLayoutDEL;
    if (layout == "SDF") code = kLayoutSDF;
    if (layout == "TBX") code = kLayoutTBX;
    if (layout == "DIF") code = kLayoutDIF;
    if (layout == "CSV") code = kLayoutCSV;
    request.record.LayoutCode = code;
    // make_unique builds the new host before the assignment destroys the old one, so without this
    // reset two would be alive at once.
    host_.reset();  // one host on the data directory at a time
    host_ = std::make_unique<RealHost>(options);
    return *host_;
}

// The start-up gets the prepared host even when the module itself runs through another one. The
// lambda fills result, so if the start-up does not call it the caller gets a default ModuleResult;
// start() holds the start-up's own outcome.
ModuleResult PostingFixture::run(Host* through) {
    ModuleResult result;
    Host& h = through ? *through : static_cast<Host&>(*host_);
    start_ = StartModule(*host_, [&] { result = RunItemPosting(h); });
    return result;
}

ModuleResult PostingFixture::post(std::string_view importBytes, std::string_view fields,
                                  std::string_view layout, std::string_view exceptions) {
    prepare(importBytes, fields, layout, exceptions);
    return run();
}

// Gives an empty vector before prepare has made a host.
template <typename Record>
std::vector<Record> PostingFixture::records(std::string_view file) {
    std::vector<Record> out;
    if (!host_) return out;
    // The module declared the files on this host; declaring them again is harmless and lets a
    // test read before any run.
    DeclareCompanyFiles(*host_);
    host_->store().forEach(dataDirectory() + "/" + std::string(file),
                           [&](const std::uint8_t* r, std::size_t n, std::int32_t) {
                               // A stored record of another size is not copied but still adds a
                               // zeroed Record, so the vector's length matches the number of
                               // records visited.
                               Record record{};
                               if (n == sizeof record) std::memcpy(&record, r, n);
                               out.push_back(record);
                           });
    return out;
}

std::vector<ItemMasterRecord> PostingFixture::masters() {
    return records<ItemMasterRecord>("ICMASTER");
}
std::vector<ItemAuxRecord> PostingFixture::auxiliaries() {
    return records<ItemAuxRecord>("ICAUX");
}
std::vector<ItemQuantityRecord> PostingFixture::quantities() {
    return records<ItemQuantityRecord>("ICQTY");
}

// Reads the whole file on each call and returns the first match. itemId has to be spelled as it is
// stored, spacing included.
std::optional<ItemMasterRecord> PostingFixture::master(std::string_view itemId) {
    for (const ItemMasterRecord& m : masters())
        if (m.ItemID.view() == itemId) return m;
    return std::nullopt;
}

std::optional<ItemAuxRecord> PostingFixture::auxiliary(std::string_view itemId) {
    for (const ItemAuxRecord& a : auxiliaries())
        if (a.ItemID.view() == itemId) return a;
    return std::nullopt;
}

// Takes the first record. With none stored it returns a zeroed one, so zero counts alone do not
// prove that a status record exists.
ICStatusRecord PostingFixture::icStatus() {
    std::vector<ICStatusRecord> all = records<ICStatusRecord>("ICSTATUS");
    return all.empty() ? ICStatusRecord{} : all.front();
}

std::string PostingFixture::dataFile(std::string_view name) const {
    return ReadWholeFile(dataDirectory() + "/" + std::string(name));
}

bool PostingFixture::hasDataFile(std::string_view name) const {
    return std::filesystem::exists(dataDirectory() + "/" + std::string(name));
}

// The row number is kRows itself, not kRows - 1, because screen rows count from 1. Empty before
// prepare.
std::string PostingFixture::countersLine() const {
    return host_ ? host_->screen().rowTrimmed(VirtualScreen::kRows) : std::string();
}

std::string PostingFixture::titleRow() const {
    return host_ ? host_->screen().rowTrimmed(3) : std::string();
}

// The order is fixed: lock, then I/C initialisation, then the run's preparation. A refused lock
// returns early and a ModuleExit is caught here, so either way the object exists with ready()
// false, which the test has to check before stepping.
ModuleSteps::ModuleSteps(Host& host) : host_(host), module_(std::make_unique<Module>(host)) {
    try {
        if (!module_->icgl().trans.LockICPosting()) return;
        module_->icgl().init.InitIC(kRunModePosting);
        ready_ = module_->PrepareRun();
    } catch (const ModuleExit&) {
        ready_ = false;
    }
}

// Runs even when the constructor stopped early, so CleanUp is also called for a run that never
// became ready.
ModuleSteps::~ModuleSteps() {
    module_->CleanUp();
}

// The status is kept between calls: once a read ends with anything but kOk, later calls return
// false without reading again.
bool ModuleSteps::next() {
    if (runStatus_ != st::kOk) return false;
    module_->ReadEntry(entry_, runStatus_);
    return runStatus_ == st::kOk;
}

// The commit does not depend on the verdict, so whatever validation wrote for a rejected entry is
// kept too.
bool ModuleSteps::validate() {
    host_.beginTransaction();
    const bool valid = module_->ValidateEntry(entry_);
    host_.commitTransaction();
    return valid;
}

}  // namespace itpost::testing
