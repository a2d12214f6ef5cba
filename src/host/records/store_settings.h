// Which record store holds a company: SQLite in the data directory (records.db, the default) or
// a PostgreSQL database named by a libpq connection string. A data directory keeps its setting in
// store.conf; a directory without one is on SQLite.
//
// A connection string never carries a password (nor a key file's password): it is written into
// store.conf and may be given on a command line, where other users of the machine can read it.
// libpq takes the password from its usual sources instead: the password file (~/.pgpass, or the
// file PGPASSFILE names) or the environment (PGPASSWORD).
#pragma once
#include <string>
#include <string_view>

namespace itpost {

struct StoreSettings {
    // Empty: SQLite. Otherwise the connection string of the PostgreSQL database, as given.
    std::string connection;

    bool postgres() const { return !connection.empty(); }
    bool operator==(const StoreSettings&) const = default;
};

// Reads a store setting as a user writes it: "sqlite" (any case) or "" for SQLite; for
// PostgreSQL a postgresql:// (or postgres://) address or key=value pairs ("host=... dbname=...").
// False, with the reason in error, for a text libpq cannot read or one that holds a password;
// error never repeats the text itself.
bool ParseStoreSetting(std::string_view text, StoreSettings& settings, std::string& error);

// The setting as ParseStoreSetting reads it back: "sqlite" or the connection string.
std::string StoreSettingText(const StoreSettings& settings);

// The connection string fit to be shown: its key=value pairs without any password field, or
// "(a connection string that cannot be read)".
std::string ScrubConnection(std::string_view connection);

// A description of the store for messages: "SQLite (records.db in the data directory)" or
// "PostgreSQL database host=... dbname=..." (scrubbed).
std::string DescribeStore(const StoreSettings& settings);

inline constexpr const char* kStoreSettingFile = "store.conf";

// store.conf of a data directory: comment lines start with '#'; the first other line is the
// setting. A missing file is SQLite. False, with the reason in error, when the file cannot be
// read or its setting is refused by ParseStoreSetting.
bool LoadStoreSetting(const std::string& dataDirectory, StoreSettings& settings,
                      std::string& error);
// Writes store.conf (through a temporary file renamed over it). False, with error, on failure.
bool SaveStoreSetting(const std::string& dataDirectory, const StoreSettings& settings,
                      std::string& error);

}  // namespace itpost
