// CSV files that other programs made - sqlite3, PostgreSQL's COPY and Python's csv module - from
// one table of items (tests/fixtures/csv/items.sql), posted with --layout CSV into the sample
// company. What is stored, what is rejected and the rejected entries file are checked against
// the table itself, read here through SQLite; the fixtures are the programs' own output, and where
// a program is on this machine it makes its file again and that must be the committed one.
#include <gtest/gtest.h>
#include <iconv.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/item_dump.h"
#include "support/pg_server.h"
#include "support/temp_dir.h"

namespace itpost {
namespace {

using testing::DumpByItem;
using testing::Itpost;
using testing::Outcome;
using testing::StoredItemId;
using testing::TempDir;

const std::string kFixtures = ITPOST_SOURCE_DIR "/tests/fixtures/csv/";
const std::string kCompany = ITPOST_SOURCE_DIR "/examples/company.json";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// One row of the table, its values as the table holds them (amounts as written there).
struct Item {
    std::string itemId, description, buyer, unitCost, retail, manufacturer, taxable;
    long department = 0;
    std::string rejectedField, rejectedBecause;  // empty for a row that is posted
    bool rejected() const { return !rejectedField.empty(); }
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The rows of items.sql in the order of seq, read by running it in an in-memory database.
std::vector<Item> TableRows() {
    std::vector<Item> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) {
        ADD_FAILURE() << "no in-memory database";
        return rows;
    }
    char* error = nullptr;
    if (sqlite3_exec(db, ReadFile(kFixtures + "items.sql").c_str(), nullptr, nullptr, &error) !=
        SQLITE_OK) {
        ADD_FAILURE() << "items.sql: " << (error ? error : "?");
        sqlite3_free(error);
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT item_id, description, department_id, buyer_id, unit_cost, "
                       "suggested_retail, manufacturer, taxable, rejected_field, rejected_because "
                       "FROM items ORDER BY seq",
                       -1, &q, nullptr);
    auto text = [&](int column) {
        const unsigned char* t = sqlite3_column_text(q, column);
        return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
    };
    while (sqlite3_step(q) == SQLITE_ROW) {
        Item item;
        item.itemId = text(0);
        item.description = text(1);
        item.department = sqlite3_column_int64(q, 2);
        item.buyer = text(3);
        item.unitCost = text(4);
        item.retail = text(5);
        item.manufacturer = text(6);
        item.taxable = text(7);
        item.rejectedField = text(8);
        item.rejectedBecause = text(9);
        rows.push_back(std::move(item));
    }
    sqlite3_finalize(q);
    sqlite3_close(db);
    return rows;
}

// The item ID as the sample company stores it: its prefix width is 3, so the prefix is filled
// with blanks to 4 characters before the suffix.
// An amount as the table writes it ("4", "12.5") with the two places an amount field has.
std::string TwoPlaces(const std::string& written) {
    const std::size_t point = written.find('.');
    if (point == std::string::npos) return written + ".00";
    const std::size_t places = written.size() - point - 1;
    EXPECT_LE(places, 2u) << "the table has no amounts with more places: " << written;
    return written + std::string(2 - std::min<std::size_t>(places, 2), '0');
}

// A column name as the CSV layout compares it: without blanks, '_' and '-', in any case.
std::string NameKey(std::string_view name) {
    std::string key;
    for (char c : name)
        if (c != ' ' && c != '_' && c != '-') key.push_back(static_cast<char>(std::toupper(c)));
    return key;
}

// Bytes in a character set (an iconv name) as UTF-8; empty with a failure when they are not.
std::string ToUtf8(const char* charset, const std::string& bytes) {
    iconv_t cd = iconv_open("UTF-8", charset);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "no conversion from " << charset;
        return {};
    }
    std::string in = bytes, out(bytes.size() * 4, '\0');
    char* from = in.data();
    char* to = out.data();
    std::size_t left = in.size(), room = out.size();
    const bool ok = iconv(cd, &from, &left, &to, &room) != static_cast<std::size_t>(-1);
    iconv_close(cd);
    if (!ok) {
        ADD_FAILURE() << "not " << charset << ": " << bytes;
        return {};
    }
    out.resize(out.size() - room);
    return out;
}

std::size_t NewLines(const Item& item) {
    std::size_t n = 0;
    for (const std::string* v :
         {&item.itemId, &item.description, &item.buyer, &item.unitCost, &item.retail,
          &item.manufacturer, &item.taxable, &item.rejectedField, &item.rejectedBecause})
        n += static_cast<std::size_t>(std::count(v->begin(), v->end(), '\n'));
    return n;
}

// A record of a fixture: its bytes without the line end, where it begins and its line number.
struct Record {
    std::string bytes;
    std::size_t offset = 0;
    int line = 0;
};

// The fixture cut into its header and one record per row of the table. A row stands on as many
// lines as its texts have line breaks, plus one; a line ends with LF or CR LF.
std::vector<Record> SplitRecords(const std::string& file, const std::vector<Item>& rows) {
    std::vector<Record> records;
    std::size_t at = file.compare(0, kBom.size(), kBom) == 0 ? kBom.size() : 0;
    int line = 1;
    auto take = [&](std::size_t lines) {
        Record r;
        r.offset = at;
        r.line = line;
        std::size_t end = at;
        for (std::size_t i = 0; i < lines; ++i) {
            end = file.find('\n', end);
            if (end == std::string::npos) {
                ADD_FAILURE() << "the fixture ends before record " << records.size();
                return;
            }
            ++end;
            ++line;
        }
        std::size_t stop = end - 1;
        if (stop > at && file[stop - 1] == '\r') --stop;
        r.bytes = file.substr(at, stop - at);
        at = end;
        records.push_back(std::move(r));
    };
    take(1);
    for (const Item& item : rows) take(NewLines(item) + 1);
    EXPECT_EQ(at, file.size()) << "the fixture has more than the table's rows";
    return records;
}

// Whether two files hold the same bytes; if not, where they first differ.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
    if (got == want) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    const std::size_t from = at < 20 ? 0 : at - 20;
    return ::testing::AssertionFailure()
           << "they differ from byte " << at << " (of " << got.size() << " and " << want.size()
           << "): ..." << ::testing::PrintToString(got.substr(from, 60)) << " instead of ..."
           << ::testing::PrintToString(want.substr(from, 60));
}

std::vector<std::string> HeaderNames(const std::string& header, char delimiter) {
    std::vector<std::string> names;
    std::string name;
    for (char c : header) {
        if (c == delimiter) {
            names.push_back(name);
            name.clear();
        } else {
            name.push_back(c);
        }
    }
    names.push_back(name);
    return names;
}

struct Fixture {
    const char* file;
    std::vector<std::string> options;  // how to read it
    char delimiter;
    const char* charset;  // its character set, as iconv names it
};

void PrintTo(const Fixture& fixture, std::ostream* os) {
    *os << fixture.file;
}

const Fixture kFiles[] = {
    {"sqlite3.csv", {}, ',', "UTF-8"},
    {"postgresql.csv", {}, ',', "UTF-8"},
    {"python.csv", {}, ',', "UTF-8"},
    {"python-bom.csv", {}, ',', "UTF-8"},
    {"python-windows-1252.csv", {"--encoding", "windows-1252"}, ',', "WINDOWS-1252"},
    {"python-semicolon-decimal-comma.csv", {"--delimiter", ";", "--decimal-comma"}, ';', "UTF-8"},
};

// Posts a fixture into a fresh sample company (on the store given, or in records.db) and checks
// everything the run leaves against the table.
void PostAndCheck(const Fixture& fixture, const std::string& store = "") {
    const TempDir dir;
    const std::string data = dir.file("company");
    std::vector<std::string> setup = {"setup", "--data", data};
    if (!store.empty()) setup.insert(setup.end(), {"--store", store});
    setup.push_back(kCompany);
    Outcome r = Itpost(dir, setup);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::set<std::string> before = [&] {
        std::set<std::string> ids;
        for (const auto& [id, j] : DumpByItem(dir, data, "ICMASTER")) ids.insert(id);
        return ids;
    }();

    const std::vector<Item> rows = TableRows();
    ASSERT_FALSE(rows.empty());
    const std::string import = kFixtures + fixture.file;
    const std::string file = ReadFile(import);
    const std::vector<Record> records = SplitRecords(file, rows);
    ASSERT_EQ(records.size(), rows.size() + 1);
    const bool bom = file.compare(0, kBom.size(), kBom) == 0;

    auto post = [&](const std::string& importFile, const std::string& exceptions) {
        std::vector<std::string> args = {"post",     "--data",   data,        "--import",
                                         importFile, "--layout", "CSV",       "--exceptions",
                                         exceptions, "--date",   "2026-03-16"};
        args.insert(args.end(), fixture.options.begin(), fixture.options.end());
        return Itpost(dir, args);
    };
    r = post(import, "EXC");
    std::size_t rejected = 0;
    for (const Item& item : rows) rejected += item.rejected();
    EXPECT_EQ(r.status, rejected ? 1 : 0) << r.out << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    EXPECT_NE(r.out.find(std::to_string(rejected) + " of " + std::to_string(rows.size()) +
                         " entries were not posted"),
              std::string::npos)
        << r.out;
    // The two columns of the table that name no item field are skipped, and said to be.
    const std::vector<std::string> header =
        HeaderNames(ToUtf8(fixture.charset, records[0].bytes), fixture.delimiter);
    ASSERT_EQ(header.size(), 10u) << records[0].bytes;
    for (std::size_t c : {8u, 9u})
        EXPECT_NE(r.out.find("skipped column: " + header[c]), std::string::npos) << r.out;

    // The item master holds the company's own items and every valid row, as the table has it.
    const auto masters = DumpByItem(dir, data, "ICMASTER");
    const auto auxiliaries = DumpByItem(dir, data, "ICAUX");
    std::set<std::string> expected = before;
    for (const Item& item : rows) {
        const std::string id = StoredItemId(item.itemId);
        if (item.rejected()) {
            EXPECT_EQ(masters.count(id), 0u) << id << " is rejected, but stored";
            continue;
        }
        expected.insert(id);
        const auto m = masters.find(id);
        if (m == masters.end()) {
            ADD_FAILURE() << id << " is not stored";
            continue;
        }
        const nlohmann::json& j = m->second;
        EXPECT_EQ(j["Description"], item.description) << id;
        EXPECT_EQ(j["DepartmentID"], item.department) << id;
        EXPECT_EQ(j["UnitCost"], TwoPlaces(item.unitCost)) << id;
        EXPECT_EQ(j["SuggestedRetail"], TwoPlaces(item.retail)) << id;
        EXPECT_EQ(j["Manufacturer"], item.manufacturer) << id;
        EXPECT_EQ(j["Taxable"], item.taxable == "Y") << id;
        const auto a = auxiliaries.find(id);
        if (a == auxiliaries.end())
            ADD_FAILURE() << id << " has no auxiliary record";
        else
            EXPECT_EQ(a->second["BuyerID"], item.buyer) << id;
    }
    std::set<std::string> stored;
    for (const auto& [id, j] : masters) stored.insert(id);
    EXPECT_EQ(stored, expected);

    // The rejects file: one error for each invalid row, on the field the table names, where the
    // row's record stands in the fixture.
    std::vector<nlohmann::json> errors;
    {
        std::istringstream in(ReadFile(data + "/EXC.ERR.jsonl"));
        std::string line;
        while (std::getline(in, line)) {
            nlohmann::json j = nlohmann::json::parse(line);
            if (j["type"] != "end") errors.push_back(std::move(j));  // the run's closing counts
        }
    }
    ASSERT_FALSE(errors.empty()) << "no EXC.ERR.jsonl";
    EXPECT_EQ(errors[0]["type"], "header");
    EXPECT_EQ(errors[0]["layout"], "CSV");
    EXPECT_EQ(errors[0]["import"], import);
    std::size_t e = 1;
    std::string rejectedRecords;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Item& item = rows[i];
        const Record& record = records[i + 1];
        if (!item.rejected()) continue;
        rejectedRecords += record.bytes + "\r\n";
        if (e >= errors.size()) {
            ADD_FAILURE() << item.itemId << " is not in the rejects file";
            continue;
        }
        const nlohmann::json& error = errors[e++];
        EXPECT_EQ(error["entry"], i + 1) << item.itemId;
        EXPECT_EQ(error["line"], record.line) << item.itemId;
        EXPECT_EQ(error["offset"], record.offset) << item.itemId;
        EXPECT_EQ(NameKey(error["field"].get<std::string>()), NameKey(item.rejectedField))
            << item.itemId << ": " << error.dump();
        EXPECT_NE(error["message"].get<std::string>().find(item.rejectedBecause), std::string::npos)
            << item.itemId << ": " << error.dump();
        // The record as it stands, read in the file's character set.
        EXPECT_EQ(error["raw"], ToUtf8(fixture.charset, record.bytes)) << item.itemId;
    }
    EXPECT_EQ(e, errors.size()) << "errors beyond one for each invalid row: "
                                << (e < errors.size() ? errors[e].dump() : "");

    // The rejected entries file starts as the fixture does, then has each rejected record as it
    // stands there, every line ended by CR LF.
    const std::string rejectedFile = data + "/EXC.CSV";
    EXPECT_TRUE(SameBytes(ReadFile(rejectedFile), (bom ? std::string(kBom) : "") +
                                                      records[0].bytes + "\r\n" + rejectedRecords))
        << "EXC.CSV of " << fixture.file;

    // Posted again with the same options, that file is an import like the fixture: the same
    // entries are rejected, nothing more is stored, and its own rejected entries are itself.
    r = post(rejectedFile, "AGAIN");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(std::to_string(rejected) + " of " + std::to_string(rejected) +
                         " entries were not posted"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(DumpByItem(dir, data, "ICMASTER").size(), masters.size());
    EXPECT_TRUE(SameBytes(ReadFile(data + "/AGAIN.CSV"), ReadFile(rejectedFile)))
        << "AGAIN.CSV of " << fixture.file;
}

class CsvInteropPost : public ::testing::TestWithParam<Fixture> {};

TEST_P(CsvInteropPost, StoresTheValidRowsAndRejectsTheInvalidOnes) {
    PostAndCheck(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Exports, CsvInteropPost, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<Fixture>& info) {
                             std::string name = info.param.file;
                             name.resize(name.size() - 4);  // .csv
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// The export of the PostgreSQL server, posted into a company whose records are on that server.
TEST(CsvInteropPgStore, PostgresExportPostedIntoACompanyOnPostgres) {
    ITPOST_REQUIRE_PG();
    testing::PgSchema schema;
    ASSERT_TRUE(schema.ok()) << schema.error();
    PostAndCheck(kFiles[1], schema.connection());  // postgresql.csv
}

bool OnPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs make-fixtures.sh for one program into a fresh directory and compares every file it made
// with the committed one of that name.
void ExportAgainAndCompare(const std::string& program, const std::vector<std::string>& files) {
    const TempDir dir;
    const std::string out = dir.makeDirectory("out");
    const std::string command = "sh '" + kFixtures + "make-fixtures.sh' --out '" + out + "' " +
                                program + " >'" + dir.file("log") + "' 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << "\n"
                                                               << dir.read("log");
    for (const std::string& f : files) {
        ASSERT_TRUE(dir.exists("out/" + f)) << f << "\n" << dir.read("log");
        EXPECT_TRUE(SameBytes(dir.read("out/" + f), ReadFile(kFixtures + f)))
            << f << " as " << program << " makes it now is not the committed fixture";
    }
}

void Note(const std::string& what) {
    std::cout << "note: " << what << " is not on this machine; the committed fixture is not "
              << "made again\n";
}

TEST(CsvInteropExport, Sqlite3MakesTheCommittedFixture) {
    if (!OnPath("sqlite3")) return Note("sqlite3");
    ExportAgainAndCompare("sqlite3", {"sqlite3.csv"});
}

TEST(CsvInteropExport, PythonMakesTheCommittedFixtures) {
    if (!OnPath("python3")) return Note("python3");
    ExportAgainAndCompare("python", {"python.csv", "python-bom.csv", "python-windows-1252.csv",
                                     "python-semicolon-decimal-comma.csv"});
}

TEST(CsvInteropExport, PostgresCopyMakesTheCommittedFixture) {
    if (!OnPath("psql")) return Note("psql");
    testing::PgServer* server = testing::PgServer::Get();
    if (!server) return Note("a PostgreSQL server (" + testing::PgServer::reason() + ")");
    ::setenv("ITPOST_PG_CONNINFO", server->connection().c_str(), 1);
    ExportAgainAndCompare("psql", {"postgresql.csv"});
}

}  // namespace
}  // namespace itpost
