// The host's own settings of a company, kept in its store beside the company's files: today the
// code page its record texts are in.
//
// They are a small record-number file of the host (COMPANYSET, record 0) rather than a line of
// the data directory's store.conf, because a data directory is one station's: every station of
// a company kept in PostgreSQL must read its texts the same way, and the store is the one thing
// they share. A file of its own leaves every I/C and G/L record as it was, and both stores keep
// it as they keep any other file. A company set up before the file existed has none; that reads
// as the defaults, which are what its texts always meant.
#pragma once
#include <cstdint>
#include <string>

#include "host/codepage.h"
#include "host/host.h"
#include "host/text.h"

namespace itpost {

class RecordStore;

inline constexpr std::string_view kCompanySettingsFile = "COMPANYSET";

// OFFSET SIZE DESCRIPTION
//      0   16 CodePage: its name as CharsetName writes it ("latin1", "windows-1252", ...)
//     16   48 room for settings to come, zero
struct CompanySettingsRecord {
    Text<15> CodePage;
    std::uint8_t Reserved[48];
};
static_assert(sizeof(CompanySettingsRecord) == 64);

struct CompanySettings {
    Charset codePage = Charset::kLatin1;
};

FileSchema CompanySettingsSchema();

// Writes the settings into the file at path (declared to the store and created with the others).
Status WriteCompanySettings(RecordStore& store, const std::string& path,
                            const CompanySettings& settings, std::string& error);

// Reads the settings of the file at path (the schema is declared here). A store without the file
// holds the defaults. A code page this system does not know is kInvalidData; any other failure is
// the store's status. error says what went wrong.
Status ReadCompanySettings(RecordStore& store, const std::string& path, CompanySettings& settings,
                           std::string& error);

}  // namespace itpost
