// itpost dump: every record of one company file as JSON Lines, one object per record, every
// named field by its name. Texts are strings (the record's bytes read in the company's code
// page, Latin-1 unless the company names another), flags true or false, codes and counts
// numbers, decimal amounts strings with their places ("12.50"), dates "YYYY-MM-DD" (a date of
// 0, never set, is null). A record-number file's records
// carry their "number" first; the fiscal calendar is one object with its years and periods.
// With raw, "raw" adds the record's bytes in hex.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "host/codepage.h"
#include "host/records/store_settings.h"
#include "host/status.h"

namespace itpost {

// One record of file (a name of CompanyFileSchemas) as a JSON object text, its texts read in
// codePage; number is printed for a record-number file only.
std::string RecordJson(std::string_view fileName, const std::uint8_t* record, std::size_t length,
                       std::int32_t number, bool raw, Charset codePage = Charset::kLatin1);

// Prints every record of fileName (any case) in the data directory dataDir to out: status 0,
// or the failure with error saying what went wrong. The records are read from the store of
// store (SQLite in dataDir by default).
Status DumpFile(const std::string& dataDir, std::string_view fileName, bool raw, std::ostream& out,
                std::string& error, const StoreSettings& store = {});

}  // namespace itpost
