// A company's data set up from a readable JSON description (itpost setup): the G/L status
// record, the fiscal calendar, the I/C status record, departments, buyers, locations and
// optionally items that already exist. This is a tool of the host's side: it writes through the
// record store directly, not through the module's host interface.
//
// The description (every section but glStatus, fiscalCalendar and icStatus may be left out):
//   {
//     "codePage": "windows-1252",             // the code page the records keep their texts in:
//                                             //   latin1 (the default), windows-1252, cp850,
//                                             //   cp437; kept with the company in its store
//     "glStatus": {"companyName": "...", "reportText": "...", "ready": true},
//     "fiscalCalendar": {                      // generated ...
//       "firstYearStart": "2025-01-01",        //   first day of fiscal year 0 (day 1 to 28)
//       "periodsPerYear": 12,                  //   1, 2, 3, 4, 6, 12 (months) or 13 (4 weeks)
//       "lastPeriod": 2,                       //   last closed period of the current year (1)
//       "state": 1,                            //   state of every period (default 0) ...
//       "periodStates": {"25": 3},             //   ... unless given here by G/L period number
//       "numbering": "sequential"},            //   G/L numbers 1, 2, ... over the three years;
//                                              //   "perYear": 1 to n in every year
//     "fiscalCalendar": {"lastPeriod": 2,      // ... or listed: three years of periods
//       "years": [{"periods": [{"start": "2025-01-01", "end": "2025-01-31",
//                               "glPeriod": 1, "state": 2}, ...]}, {...}, {...}]},
//     "icStatus": {"itemIdPrefixWidth": 3, "safetyFactorA": "1.65", "safetyFactorB": "1.28",
//                  "defaultDepartment": 10, "periodEndDate": "2026-03-31", "periodNumber": 15,
//                  "setupStage": 4, "numberOfLocations": 3},  // default: the locations listed
//     "departments": [{"number": 10, "name": "...", "basicStockTime": 30, "leadTime": 14,
//                      "salesProjectionCategory": "Straight Line",   // or its code
//                      "surplusStockAllocationCategory": 1, "overstockAllocationCategory": 0,
//                      "location": "A", "value": 5}],
//     "buyers": [{"id": "J", "name": "..."}],
//     "locations": [{"code": "A", "name": "...", "group": 0}],
//     "items": [{"ItemID": "HT  1001", "Description": "...", "UnitCost": "12.50", ...,
//                "aux": {"BuyerID": "J", ...},            // auxiliary record (Tangible only)
//                "quantities": ["A", "B"]}]               // quantity records (Tangible only)
//   }
// Dates are "YYYY-MM-DD", amounts decimal strings ("12.50" keeps 2 places), texts printable
// characters of the code page within the field's capacity (counted in the code page's
// characters; the description's UTF-8 is converted into it, and a character it has not is
// refused), codes of a value list its position or its text, flags true or false. Item fields carry
// their record names (ItemID, UnitCost, ...); an ItemID must be in its stored form under the prefix
// width. Every key not named here is refused.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "gl/gl_records.h"
#include "host/codepage.h"
#include "host/records/store_settings.h"
#include "host/status.h"
#include "ic/item_records.h"
#include "ic/records.h"

namespace itpost {

class RecordStore;

struct CompanyRecords {
    Charset codePage = Charset::kLatin1;  // the code page of every text below
    GLStatusRecord glStatus{};
    FiscalCalendar calendar{};
    ICStatusRecord icStatus{};
    std::vector<DepartmentRecord> departments;
    std::vector<BuyerRecord> buyers;
    std::vector<LocationRecord> locations;
    std::vector<ItemMasterRecord> masters;
    std::vector<ItemAuxRecord> auxiliaries;
    std::vector<ItemQuantityRecord> quantities;
};

// Reads a description. False, with a message that starts with the offending key's path (for
// example "departments[2].leadTime: must be an integer 0..32767"), when it is not valid.
bool ParseCompany(std::string_view jsonText, CompanyRecords& records, std::string& error);

// Creates the company files in directory (which must exist) and writes every record in one
// transaction. The store must not have a transaction open. Where the files hold a company
// already (another set-up of a shared store wrote its own meanwhile), nothing is written:
// kFileExists, error empty.
Status WriteCompany(const CompanyRecords& records, RecordStore& store, const std::string& directory,
                    std::string& error);

// Sets up a new data directory dataDir from a description: status 0 when done. The directory
// must not exist (or be empty). It is built whole in a temporary directory beside it and renamed
// at the end, so a refused description or a failed write leaves no data directory behind.
// Status kInvalidData for a description that is not valid, kFileExists for a data directory that
// is there already; otherwise the status of the failed operation. error says what and where.
//
// With a PostgreSQL store the records go into its database (tables and key indexes are made
// there) and the data directory keeps the store setting (store.conf) beside the station's own
// files. A database that holds a company already (a G/L status record) is refused with
// kFileExists: a second station joins it with SetupStation.
//
// A set-up holds a lock on its temporary directory while it works; what a killed one left beside
// dataDir (a directory no set-up holds) is removed first, and named in removed when given.
Status SetupCompany(const std::string& jsonText, const std::string& dataDir, std::string& error,
                    const StoreSettings& store = {}, std::vector<std::string>* removed = nullptr);

// Sets up a new data directory dataDir for one more station of the company already in the
// PostgreSQL database of store: the directory holds only the store setting. The database must
// hold every company file and a G/L status record (else kFileNotFound, or the status of the
// failed connection).
Status SetupStation(const std::string& dataDir, const StoreSettings& store, std::string& error);

}  // namespace itpost
