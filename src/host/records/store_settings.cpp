/*
 * Turns the text that selects a record store into StoreSettings and back, and keeps that text in a
 * small file in the data directory. Loading and saving both pass through ParseStoreSetting, so a
 * connection string with a password is refused on either way. libpq is used here only to parse;
 * nothing connects to a server. Text meant for display is rebuilt by ScrubConnection without the
 * secret fields. Failures come back as false with a message in error.
 */
#include "host/records/store_settings.h"

#include <libpq-fe.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace itpost {

namespace {

// Moves b and e inward over blanks; the e > b test stops an all-blank input at an empty result. "
// sqlite\r" gives b = 1 and e = 7, hence "sqlite".
std::string Trimmed(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n'))
        --e;
    return std::string(s.substr(b, e - b));
}

// Compares without regard to ASCII case. The length test comes first, so the index stays inside
// the literal and "sqlite3" is no match.
bool IsSqliteWord(std::string_view s) {
    if (s.size() != 6) return false;
    for (std::size_t i = 0; i < 6; ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != "sqlite"[i]) return false;
    }
    return true;
}

// PQconninfoParse returns one allocated array, so only the pointer to its first entry may be owned
// and freed.
struct OptionsFree {
    void operator()(PQconninfoOption* o) const { PQconninfoFree(o); }
};
using Options = std::unique_ptr<PQconninfoOption, OptionsFree>;

// The fields of a connection string that hold a secret.
bool IsSecret(std::string_view keyword) {
    return keyword == "password" || keyword == "sslpassword";
}

// Parsed options of a connection string; null when libpq cannot read it. libpq's own message is
// not kept: it may quote a piece of the text, and the text may hold what must not be shown.
Options Parse(const std::string& text) {
    char* err = nullptr;
    Options o(PQconninfoParse(text.c_str(), &err));
    // The message is libpq's allocation and is freed even though it is dropped. When libpq runs
    // out of memory both results are null, so callers must test the options.
    if (err) PQfreemem(err);
    return o;
}

// A key=value value, quoted when it must be.
std::string QuoteValue(std::string_view v) {
    // An empty value starts as not plain and so comes out as '', which keeps the key=value form
    // readable.
    bool plain = !v.empty();
    for (char c : v)
        if (c == ' ' || c == '\'' || c == '\\' || c == '\t' || c == '\n') plain = false;
    if (plain) return std::string(v);
    std::string q = "'";
    for (char c : v) {
        // Without the backslash a quote inside the value would end it early: it's becomes 'it\'s'.
        if (c == '\'' || c == '\\') q.push_back('\\');
        q.push_back(c);
    }
    q.push_back('\'');
    return q;
}

}  // namespace

// On failure settings is left as it was and error is filled; on success error is not touched.
bool ParseStoreSetting(std::string_view text, StoreSettings& settings, std::string& error) {
    const std::string t = Trimmed(text);
    if (t.empty() || IsSqliteWord(t)) {
        settings = StoreSettings{};
        return true;
    }
    Options options = Parse(t);
    if (!options) {
        error =
            "the store setting is neither \"sqlite\" nor a PostgreSQL connection string that can "
            "be read (key=value pairs such as \"host=/run/postgresql dbname=company\", or a "
            "postgresql:// address)";
        return false;
    }
    // The array holds an entry for every option libpq knows and ends with a null keyword; options
    // the text does not set have a null val and are skipped.
    for (const PQconninfoOption* o = options.get(); o->keyword; ++o) {
        if (!o->val || !*o->val) continue;
        const std::string_view keyword = o->keyword;
        if (IsSecret(keyword)) {
            error =
                "the connection string holds a password; it would be kept in store.conf and "
                "seen by other users on the command line. Give the password through "
                "~/.pgpass (or the file PGPASSFILE names) or PGPASSWORD instead";
            return false;
        }
        // libpq reads a dbname that is itself a connection string as one, password and all.
        if (keyword == "dbname" && (std::strchr(o->val, '=') || std::strstr(o->val, "://"))) {
            // The test is broad: a database whose own name contains = is refused as well.
            error =
                "the connection string's dbname is itself a connection string; give its "
                "fields directly";
            return false;
        }
    }
    // Keeps the trimmed text as the user wrote it, not a string rebuilt from the options, so the
    // address form stays an address.
    settings.connection = t;
    return true;
}

std::string StoreSettingText(const StoreSettings& settings) {
    return settings.postgres() ? settings.connection : "sqlite";
}

// Works from the parsed fields, so both forms of connection string lose their password alike:
// "host=db password=x dbname=co" keeps only host and dbname. Unreadable text is replaced by a
// fixed phrase.
std::string ScrubConnection(std::string_view connection) {
    Options options = Parse(std::string(connection));
    if (!options) return "(a connection string that cannot be read)";
    std::string out;
    for (const PQconninfoOption* o = options.get(); o->keyword; ++o) {
        if (!o->val || !*o->val || IsSecret(o->keyword)) continue;
        if (!out.empty()) out.push_back(' ');
        out += o->keyword;
        out.push_back('=');
        out += QuoteValue(o->val);
    }
    return out.empty() ? "(the defaults of libpq)" : out;
}

std::string DescribeStore(const StoreSettings& settings) {
    if (!settings.postgres()) return "SQLite (records.db in the data directory)";
    return "PostgreSQL database " + ScrubConnection(settings.connection);
}

// The first line that is neither blank nor a # comment decides, and later lines are not read. A
// missing file, or one without such a line, means the default store.
bool LoadStoreSetting(const std::string& dataDirectory, StoreSettings& settings,
                      std::string& error) {
    const std::string path = dataDirectory + "/" + kStoreSettingFile;
    // Only a file that does not exist selects the default. Other failures, such as a denied
    // directory, go on to the open below and are reported, so an unreadable setting does not
    // silently switch stores.
    if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
        settings = StoreSettings{};
        return true;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::string t = Trimmed(line);
        if (t.empty() || t[0] == '#') continue;
        if (!ParseStoreSetting(t, settings, error)) {
            error = path + ": " + error;
            return false;
        }
        return true;
    }
    // Tells a read error from the normal end of the file; without it a failed read would look like
    // a file with no setting.
    if (in.bad()) {
        error = "cannot read " + path;
        return false;
    }
    settings = StoreSettings{};
    return true;
}

bool SaveStoreSetting(const std::string& dataDirectory, const StoreSettings& settings,
                      std::string& error) {
    std::string check;
    StoreSettings parsed;
    // Settings may have been filled without the parser, so their text is parsed again before
    // anything is written.
    if (!ParseStoreSetting(StoreSettingText(settings), parsed, check)) {
        error = check;
        return false;
    }
    const std::string path = dataDirectory + "/" + kStoreSettingFile;
    // Written beside the target so that rename stays within one directory and replaces the old
    // file in one step; a failure before that leaves the old setting intact.
    const std::string temp = path + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << "# The record store of this data directory: \"sqlite\" (records.db here) or the\n"
               "# connection string of the PostgreSQL database that holds the company's records.\n"
               "# Never a password: libpq reads it from ~/.pgpass (PGPASSFILE) or PGPASSWORD.\n"
            << StoreSettingText(settings) << "\n";
        // Pushes the buffered text out so that a full disk shows in the stream's state now, not
        // unseen in the destructor.
        out.flush();
        if (!out) {
            // The message is built before unlink, which may change errno.
            error = "cannot write " + temp + ": " + std::strerror(errno);
            ::unlink(temp.c_str());
            return false;
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace itpost
