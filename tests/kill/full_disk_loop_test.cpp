// The full-disk loop: `itpost post` of an import in each layout is run with a file size limit
// (RLIMIT_FSIZE, as a disk that fills) a little above what its files hold, or on a small disk
// filled to a random room, so that the report, the rejected entries file, the rejects file or the
// store fills under it; each run goes on (--resume) from where the one before stopped, and once
// there is room the last one ends the import. No run ever ends 0 or 1 with a file short: a run that
// cannot write stops, exit 2, saying which file; at the end the records, the report (its clock
// masked), the rejects file and the rejected entries file are byte for byte one clean run's.
// The loop runs on SQLite, where the records share the disk with the run's files, and on a
// PostgreSQL station, whose own directory fills while the server's does not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "host/status.h"
#include "import/layouts/workbook.h"
#include "support/cli_run.h"
#include "support/company_fixture.h"
#include "support/host_devices.h"
#include "support/pg_server.h"
#include "support/reliability.h"
#include "support/same_text.h"
#include "support/sheet_writer.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace itpost {
namespace {

using testing::TempDir;

constexpr int kEntries = 2500;
constexpr int kFullRuns = 8;

// One entry of the import: its item ID, description, type, department, buyer, cost and retail.
using Row = std::vector<std::string>;
const char* const kHeader[] = {"ItemID",  "Description", "ItemType",       "DepartmentID",
                               "BuyerID", "UnitCost",    "SuggestedRetail"};
const int kWidths[] = {21, 40, 1, 4, 1, 12, 12};

// New items, services, updates of items created before, entries of a department that does not
// exist and entries whose cost cannot be read.
std::vector<Row> GenerateRows(unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> created;
    std::vector<Row> rows;
    for (int i = 0; i < kEntries; ++i) {
        const int kind = static_cast<int>(rng() % 100);
        const std::string n = std::to_string(10000 + i);
        const std::string cost =
            std::to_string(1 + rng() % 900) + "." + std::to_string(rng() % 90 + 10);
        if (kind < 55) {
            created.push_back("HT " + n);
            rows.push_back({"HT " + n, "Item " + n, "T", "10", "J", cost, cost + "9"});
        } else if (kind < 65) {
            rows.push_back({"SV " + n, "Service " + n, "I", "40", "", "0", cost});
        } else if (kind < 78) {
            const std::string id = created.empty() ? "HT 1001" : created[rng() % created.size()];
            rows.push_back({id, "Updated by " + n, "T", "10", "J", cost, cost + "9"});
        } else if (kind < 90) {
            rows.push_back({"HT " + n, "No such department", "T", "99", "J", "1.00", "2.00"});
        } else {
            rows.push_back({"HT " + n, "Unreadable cost", "T", "10", "J", "1-2-3", "2.00"});
        }
    }
    return rows;
}

bool Numeric(std::size_t column, const std::string& text) {
    return (column == 3 || column == 5 || column == 6) &&
           text.find_first_not_of("0123456789.") == std::string::npos && !text.empty();
}

struct Layout {
    const char* name;
    const char* rejects;  // the rejected entries file's extension; none for a worksheet
    bool fields;          // the layout needs a field description file
};
const Layout kLayouts[] = {{"DEL", "DEL", true},  {"SDF", "SDF", true},    {"TBX", nullptr, true},
                           {"CSV", "CSV", false}, {"XLSX", "xlsx", false}, {"ODS", "xlsx", false},
                           {"DIF", "DIF", false}};

std::string XmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else
            out += c;
    }
    return out;
}

// An ODS workbook as a spreadsheet program saves one: numbers in float cells, texts in string
// cells, an empty cell left as an empty cell.
void WriteOds(const std::string& path, const std::vector<Row>& rows) {
    std::string content =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content "
        "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.3\">"
        "<office:body><office:spreadsheet><table:table table:name=\"Items\">";
    auto row = [&](const std::vector<std::string>& cells, bool header) {
        content += "<table:table-row>";
        for (std::size_t c = 0; c < cells.size(); ++c) {
            if (cells[c].empty())
                content += "<table:table-cell/>";
            else if (!header && Numeric(c, cells[c]))
                content += "<table:table-cell office:value-type=\"float\" office:value=\"" +
                           cells[c] + "\"><text:p>" + cells[c] + "</text:p></table:table-cell>";
            else
                content += "<table:table-cell office:value-type=\"string\"><text:p>" +
                           XmlEscaped(cells[c]) + "</text:p></table:table-cell>";
        }
        content += "</table:table-row>";
    };
    row(std::vector<std::string>(std::begin(kHeader), std::end(kHeader)), true);
    for (const Row& r : rows) row(r, false);
    content += "</table:table></office:spreadsheet></office:body></office:document-content>";
    static const char kMime[] = "application/vnd.oasis.opendocument.spreadsheet";
    int code = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(z, nullptr) << code;
    zip_source_t* mime = zip_source_buffer(z, kMime, sizeof kMime - 1, 0);
    zip_source_t* body = zip_source_buffer(z, content.data(), content.size(), 0);
    const zip_int64_t m = zip_file_add(z, "mimetype", mime, 0);
    ASSERT_GE(m, 0);
    ASSERT_EQ(zip_set_file_compression(z, static_cast<zip_uint64_t>(m), ZIP_CM_STORE, 0), 0);
    ASSERT_GE(zip_file_add(z, "content.xml", body, 0), 0);
    ASSERT_EQ(zip_close(z), 0) << zip_strerror(z);
}

// The import of rows in the layout, written into dir; the path.
std::string WriteImport(const TempDir& dir, const std::string& layout,
                        const std::vector<Row>& rows) {
    std::string text;
    if (layout == "DEL" || layout == "CSV" || layout == "SDF") {
        if (layout == "CSV") {
            for (std::size_t c = 0; c < 7; ++c) text += (c ? "," : "") + std::string(kHeader[c]);
            text += "\r\n";
        }
        for (const Row& r : rows) {
            for (std::size_t c = 0; c < r.size(); ++c) {
                if (layout == "SDF") {
                    text +=
                        r[c] + std::string(static_cast<std::size_t>(kWidths[c]) - r[c].size(), ' ');
                    continue;
                }
                if (c) text += ",";
                text += layout == "DEL" && !Numeric(c, r[c]) ? "\"" + r[c] + "\"" : r[c];
            }
            text += "\r\n";
        }
        return dir.write("items." + layout, text);
    }
    if (layout == "DIF") {
        text = "TABLE\r\n0,1\r\n\"\"\r\nVECTORS\r\n0,7\r\n\"\"\r\nTUPLES\r\n0," +
               std::to_string(rows.size() + 1) + "\r\n\"\"\r\nDATA\r\n0,0\r\n\"\"\r\n";
        auto tuple = [&](const std::vector<std::string>& cells, bool header) {
            text += "-1,0\r\nBOT\r\n";
            for (std::size_t c = 0; c < cells.size(); ++c)
                text += !header && Numeric(c, cells[c]) ? "0," + cells[c] + "\r\nV\r\n"
                                                        : "1,0\r\n\"" + cells[c] + "\"\r\n";
        };
        tuple(std::vector<std::string>(std::begin(kHeader), std::end(kHeader)), true);
        for (const Row& r : rows) tuple(r, false);
        text += "-1,0\r\nEOD\r\n";
        return dir.write("items.dif", text);
    }
    if (layout == "TBX") {
        // A worksheet: every row an entry, its fields in the columns of the field description.
        testing::SheetWriter sheet;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            std::vector<testing::SheetCell> cells;
            for (std::size_t c = 0; c < rows[r].size(); ++c)
                cells.push_back(rows[r][c].empty()       ? testing::Skip()
                                : Numeric(c, rows[r][c]) ? testing::Number(std::stod(rows[r][c]))
                                                         : testing::SheetCell(rows[r][c]));
            sheet.row(static_cast<int>(r), cells);
        }
        const std::string path = dir.file("items.tbx");
        sheet.writeTo(path);
        return path;
    }
    if (layout == "ODS") {
        const std::string path = dir.file("items.ods");
        WriteOds(path, rows);
        return path;
    }
    const std::string path = dir.file("items.xlsx");
    lxw_workbook* book = workbook_new(path.c_str());
    lxw_worksheet* sheet = workbook_add_worksheet(book, "Items");
    for (lxw_col_t c = 0; c < 7; ++c) worksheet_write_string(sheet, 0, c, kHeader[c], nullptr);
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < 7; ++c) {
            const auto row = static_cast<lxw_row_t>(r + 1);
            const auto col = static_cast<lxw_col_t>(c);
            if (Numeric(c, rows[r][c]))
                worksheet_write_number(sheet, row, col, std::stod(rows[r][c]), nullptr);
            else if (!rows[r][c].empty())
                worksheet_write_string(sheet, row, col, rows[r][c].c_str(), nullptr);
        }
    EXPECT_EQ(workbook_close(book), LXW_NO_ERROR);
    return path;
}

std::string WriteFields(const TempDir& dir) {
    std::string text;
    for (std::size_t c = 0; c < 7; ++c)
        text += std::string(kHeader[c]) + "," + std::to_string(kWidths[c]) + "\n";
    return dir.write("items.fld", text);
}

// A run of itpost; with a limit, every file it writes stops growing there (the signal of a
// write past it ignored, so that the write fails as on a full disk).
struct Ran {
    int status = -1;
    std::string err;
};

Ran Post(const TempDir& dir, std::vector<std::string> args, rlim_t limit) {
    const std::string err = dir.file("stderr");
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(e, 2);
        if (limit) {
            ::signal(SIGXFSZ, SIG_IGN);
            const struct rlimit rl = {limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &rl);
        }
        std::vector<char*> argv = {const_cast<char*>("itpost")};
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(ITPOST_BINARY, argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), dir.read("stderr")};
}

std::string RawRecords(const TempDir& dir, const std::string& data) {
    std::string all;
    for (const char* file :
         {"ICMASTER", "ICAUX", "ICQTY", "ICDEPT", "ICBUYER", "ICLOC", "ICSTATUS"}) {
        const std::vector<std::string> args = {"dump", "--data", data, "--raw", file};
        const testing::Outcome r = testing::Itpost(dir, args);
        EXPECT_EQ(r.status, 0) << file << ": " << r.err;
        all += std::string(file) + "\n" + r.out;
    }
    return all;
}

std::string WithoutTime(const std::string& report) {
    static const std::regex time("\\b[0-2][0-9]:[0-5][0-9]\\b");
    return std::regex_replace(report, time, "HH:MM");
}

// Every row of a workbook, a cell as kind:text.
std::string WorkbookText(const std::string& path) {
    Status status = 0;
    std::string error;
    auto rows = WorkbookRows::Open(WorkbookKind::kXlsx, path, "", status, error);
    if (!rows) return "no workbook: " + error;
    std::string all;
    for (rows->Next(status); status == st::kOk; rows->Next(status)) {
        for (std::size_t i = 0; i < rows->size(); ++i)
            all += std::to_string(static_cast<int>(rows->cell(i).kind)) + ":" +
                   std::string(rows->cell(i).text) + "|";
        all += "\n";
    }
    return all;
}

// The files of a run beside the records, as they are compared: the report with its clock
// masked, the rejects file, the rejected entries file (a workbook by its cells).
std::vector<std::string> Outputs(const std::string& data, const Layout& layout) {
    std::vector<std::string> files = {WithoutTime(testing::ReadWholeFile(data + "/EXC.RPT")),
                                      testing::ReadWholeFile(data + "/EXC.ERR.jsonl")};
    if (layout.rejects) {
        const std::string rejected = data + "/EXC." + layout.rejects;
        files.push_back(std::string(layout.rejects) == "xlsx" ? WorkbookText(rejected)
                                                              : testing::ReadWholeFile(rejected));
    }
    return files;
}

// The largest file of the data directory now.
rlim_t LargestFile(const std::string& data) {
    std::uintmax_t largest = 0;
    for (const auto& entry : std::filesystem::directory_iterator(data))
        if (entry.is_regular_file()) largest = std::max(largest, entry.file_size());
    return static_cast<rlim_t>(largest);
}

enum class Filling { kFileSizeLimit, kSmallDisk };
enum class Store { kSqlite, kPostgres };

void FullDiskLoop(Filling filling, Store on) {
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        // On PostgreSQL each company is a schema of its own on the test server, whose directory
        // is not the disk that fills.
        std::unique_ptr<testing::PgSchema> cleanSchema, fullSchema;
        if (on == Store::kPostgres) {
            cleanSchema = std::make_unique<testing::PgSchema>();
            fullSchema = std::make_unique<testing::PgSchema>();
            ASSERT_TRUE(cleanSchema->ok()) << cleanSchema->error();
            ASSERT_TRUE(fullSchema->ok()) << fullSchema->error();
        }
        TempDir dir;
        const std::vector<Row> rows = GenerateRows(20270103);
        const std::string import = WriteImport(dir, layout.name, rows);
        const std::string fields = layout.fields ? WriteFields(dir) : "";
        auto post = [&](const std::string& data, const char* last) {
            std::vector<std::string> args = {"post", "--data",   data,         "--import",
                                             import, "--layout", layout.name,  "--exceptions",
                                             "EXC",  "--date",   "2026-03-16", "--quiet"};
            if (!fields.empty()) args.insert(args.end(), {"--fields", fields});
            // Points every 100 entries, so that a disk may fill at any of them, not only in a run's
            // first group (a group also ends every 200 ms, which a short run may never reach).
            args.insert(args.end(), {"--commit-every", "100"});
            if (last) args.emplace_back(last);
            return args;
        };
        // The store is kept in the data directory's store.conf: the posts and dumps take it.
        auto setUp = [&](const std::string& name, const testing::PgSchema* schema) {
            const std::string data = dir.file(name);
            std::vector<std::string> args = {"setup", "--data", data,
                                             ITPOST_SOURCE_DIR "/examples/company.json"};
            if (schema) args.insert(args.begin() + 3, {"--store", schema->connection()});
            const testing::Outcome r = testing::Itpost(dir, args);
            EXPECT_EQ(r.status, 0) << r.err;
            return data;
        };
        const std::string clean = setUp("clean", cleanSchema.get());
        ASSERT_EQ(Post(dir, post(clean, nullptr), 0).status, 1);
        const std::string records = RawRecords(dir, clean);
        const std::vector<std::string> outputs = Outputs(clean, layout);
        for (const std::string& o : outputs) ASSERT_GT(o.size(), 1000u);

        testing::SmallDisk disk(dir.file("disk"));
        if (filling == Filling::kSmallDisk && !disk.mounted())
            GTEST_SKIP() << "no tmpfs can be mounted here (it takes root): the small disk is not "
                            "filled";
        const std::string full =
            setUp(filling == Filling::kSmallDisk ? "disk/full" : "full", fullSchema.get());
        std::mt19937 rng(20270103 + static_cast<unsigned>(layout.name[0]));
        const char* next = nullptr;
        int stopped = 0;
        std::map<std::string, int> filled;  // which file each stopped run named
        for (int k = 0; k < kFullRuns; ++k) {
            // Room for a little more than the files hold now: under the limit, for the largest;
            // on the small disk, for all of them together. Now and then the disk is full from
            // the start, which on SQLite leaves no room to open the store at all (its shared
            // memory and its log).
            const rlim_t limit = filling == Filling::kFileSizeLimit
                                     ? LargestFile(full) + 4096 + rng() % (96 * 1024)
                                     : 0;
            const bool small = rng() % 4 == 0 || on == Store::kPostgres;
            if (filling == Filling::kSmallDisk) {
                ASSERT_TRUE(
                    disk.leave(small ? rng() % (64 * 1024) : 256 * 1024 + rng() % (256 * 1024)));
            }
            const Ran r = Post(dir, post(full, next), limit);
            disk.free();
            const std::string what = "run " + std::to_string(k + 1) + " (limit " +
                                     std::to_string(limit) + "): exit " + std::to_string(r.status) +
                                     ": " + r.err;
            EXPECT_NE(r.status, 0) << what;
            if (r.status == 1) {
                // It reached its end within the room it had: its files are whole.
                next = "none";
                break;
            }
            ASSERT_EQ(r.status, 2) << what;
            // A store that could not even open for want of room stopped the run before it began:
            // the run to come is the one this was to be.
            const bool atStart =
                r.err.find(" is full (status 104: the disk is full): ") != std::string::npos;
            EXPECT_TRUE(atStart || r.err.find("could not be written") != std::string::npos ||
                        r.err.find("could not store") != std::string::npos)
                << what;
            EXPECT_EQ(r.err.find("lists every rejected entry"), std::string::npos) << what;
            // The cause is said as it is, whichever file met it.
            if (r.err.find("could not be written") != std::string::npos) {
                EXPECT_NE(r.err.find("could not be written (status 104: the disk is full)"),
                          std::string::npos)
                    << what;
            }
            EXPECT_EQ(r.err.find("set the company up again"), std::string::npos) << what;
            if (on == Store::kSqlite) {
                EXPECT_EQ(testing::StoreIntegrity(full), "ok") << what;
            }
            ++stopped;
            const std::size_t named = r.err.rfind("itpost post: ") + 13;
            ++filled[atStart ? std::string("the store's start")
                     : r.err.find("could not store") != std::string::npos
                         ? std::string("the store")
                         : std::filesystem::path(
                               r.err.substr(named, r.err.find(" could not be written") - named))
                               .filename()
                               .string()];
            if (!atStart) next = "--resume";
        }
        std::printf("%s: %d runs stopped on a full disk:", layout.name, stopped);
        for (const auto& [file, n] : filled) std::printf(" %s %d", file.c_str(), n);
        std::printf("\n");
        EXPECT_GT(stopped, 1);
        if (std::string(next ? next : "") == "--resume") {
            const Ran last = Post(dir, post(full, "--resume"), 0);
            EXPECT_EQ(last.status, 1) << last.err;
        }
        EXPECT_TRUE(testing::SameText(RawRecords(dir, full), records));
        const std::vector<std::string> got = Outputs(full, layout);
        for (std::size_t i = 0; i < outputs.size(); ++i)
            EXPECT_TRUE(testing::SameText(got[i], outputs[i])) << "file " << i;
        EXPECT_FALSE(std::filesystem::exists(full + "/EXC.xlsx.rows"));
    }
}

TEST(FullDiskLoop, RunsStoppedByAFileSizeLimitGoOnToEndAsOneCleanRun) {
    FullDiskLoop(Filling::kFileSizeLimit, Store::kSqlite);
}

TEST(FullDiskLoop, RunsStoppedByASmallDiskFilledGoOnToEndAsOneCleanRun) {
    FullDiskLoop(Filling::kSmallDisk, Store::kSqlite);
}

TEST(FullDiskLoop, StationRunsStoppedByAFileSizeLimitGoOnToEndAsOneCleanRun) {
    ITPOST_REQUIRE_PG();
    FullDiskLoop(Filling::kFileSizeLimit, Store::kPostgres);
}

TEST(FullDiskLoop, StationRunsStoppedByASmallDiskFilledGoOnToEndAsOneCleanRun) {
    ITPOST_REQUIRE_PG();
    FullDiskLoop(Filling::kSmallDisk, Store::kPostgres);
}

}  // namespace
}  // namespace itpost
