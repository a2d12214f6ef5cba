// The rejects file of JSON Lines on the real host: every error the exception report prints, in
// the same order, each pointing at the line (and byte offset) of its entry in the import or at
// its worksheet row, with the field as the description file names it and the raw line; a write
// that fails leaves whole lines only and is said.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "host/forwarding_host.h"
#include "support/posting_fixture.h"
#include "support/sheet_writer.h"

namespace itpost {
namespace {

using nlohmann::json;
using testing::Fields;
using testing::Number;
using testing::PostingFixture;
using testing::SheetWriter;
using testing::Skip;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines of the rejects file, each parsed (a line that is not JSON fails the test).
std::vector<json> ParseLines(const std::string& text) {
    std::vector<json> out;
    for (const std::string& line : Lines(text)) {
        json j = json::parse(line, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << line;
        out.push_back(std::move(j));
    }
    return out;
}

// The errors sections of a report, line by line: "^n message".
std::vector<std::string> ReportErrorLines(const std::string& report) {
    std::vector<std::string> out;
    bool inErrors = false;
    for (std::string line : Lines(report)) {
        if (!line.empty() && line[0] == '\f') line.erase(0, 1);
        if (line == "---------------------") {
            inErrors = true;
        } else if (line.rfind("=====", 0) == 0) {
            inErrors = false;
        } else if (inErrors) {
            out.push_back(line);
        }
    }
    return out;
}

// A JSON text back to the bytes it stands for: each character is one byte, unless the text holds
// characters beyond Latin-1 (then it was UTF-8 as it stands).
std::string Bytes(const std::string& utf8) {
    std::string latin1;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            latin1.push_back(static_cast<char>(c));
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
            latin1.push_back(static_cast<char>(((c & 0x03) << 6) | (utf8[++i] & 0x3F)));
        } else {
            return utf8;
        }
    }
    return latin1;
}

// The checks every rejects file must pass against its report and its import: the same errors in
// the same order, and every entry's place pointing at its raw line in the import.
void CheckAgainstReportAndImport(const std::vector<json>& errors, const std::string& report,
                                 const std::string& import) {
    const std::vector<std::string> printed = ReportErrorLines(report);
    ASSERT_EQ(errors.size(), printed.size()) << report;
    for (std::size_t i = 0; i < errors.size(); ++i) {
        const json& e = errors[i];
        SCOPED_TRACE("error " + std::to_string(i) + ": " + e.dump());
        EXPECT_EQ(e["type"], "error");
        const int marker = e["errorField"].get<int>() + 1;
        EXPECT_EQ(printed[i], "^" + std::to_string(marker) + " " + e["message"].get<std::string>());
        const std::string raw = Bytes(e["raw"].get<std::string>());
        const std::size_t offset = e["offset"].get<std::size_t>();
        ASSERT_LE(offset + raw.size(), import.size());
        EXPECT_EQ(import.substr(offset, raw.size()), raw);
        // The raw text is the whole line: a line end (or the end of the file) follows it, and
        // the line starts at the offset.
        const std::size_t end = offset + raw.size();
        EXPECT_TRUE(end == import.size() || import[end] == '\r' || import[end] == '\n');
        EXPECT_TRUE(offset == 0 || import[offset - 1] == '\n' || import[offset - 1] == '\r');
        // Lines counted as an editor counts them.
        int line = 1;
        for (std::size_t k = 0; k < offset; ++k)
            if (import[k] == '\n' || (import[k] == '\r' && import[k + 1] != '\n')) ++line;
        EXPECT_EQ(e["line"], line);
    }
}

struct Expected {
    int entry;
    int line;
    const char* field;
    int group;
    int number;
};

void CheckErrors(const std::vector<json>& errors, const std::vector<Expected>& expected) {
    ASSERT_EQ(errors.size(), expected.size());
    for (std::size_t i = 0; i < errors.size(); ++i) {
        SCOPED_TRACE(errors[i].dump());
        EXPECT_EQ(errors[i]["entry"], expected[i].entry);
        EXPECT_EQ(errors[i].contains("row") ? errors[i]["row"] : errors[i]["line"],
                  expected[i].line);
        EXPECT_EQ(errors[i]["field"], expected[i].field);
        EXPECT_EQ(errors[i]["group"], expected[i].group);
        EXPECT_EQ(errors[i]["number"], expected[i].number);
    }
}

class RejectsFile : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(run_.ok()) << run_.error(); }

    // The rejects file after a run: its header, then its errors.
    json header_, end_;
    std::vector<json> Errors() {
        std::vector<json> lines = ParseLines(run_.dataFile("EXC.ERR.jsonl"));
        if (lines.empty()) return lines;
        header_ = lines.front();
        lines.erase(lines.begin());
        // A run that read its import to the end closes the file with its counts.
        if (!lines.empty() && lines.back()["type"] == "end") {
            end_ = lines.back();
            lines.pop_back();
        }
        return lines;
    }

    PostingFixture run_{testing::ExampleCompany()};
};

// Names spelt as a user might: the rejects file gives them as the description file does.
const std::string kDelFields =
    Fields({"itemID", "description", "ItemType", "departmentID", "unitcost", "SellingMultiple"});

TEST_F(RejectsFile, DelimitedEntriesPointAtTheirLines) {
    const std::string import =
        "\"HT 2001\",\"Widget\",\"T\",10,\"1.00\",1\r\n"                  // 1 posted
        "\"HT 2002\",\"Bad cost\",\"T\",10,\"abc\",1\r\n"                 // 2 unreadable
        "\"HT 2003\",\"\",\"T\",99,\"-1.00\",1\r\n"                       // 3 three errors
        "\r\n"                                                            // 4 an empty entry
        "\"HT 2005\",\"Caf\xE9 table\",\"T\",99,\"1.00\",1\n"             // 5 Latin-1, LF only
        "\"HT 2006\",\"Crate\",\"T\",10,\"1.00\",12\r\n"                  // 6 a defaulted field
        "\"HT 2007\",\"Crate, \xE2\x82\xAC price\",\"T\",77,\"1.00\",1";  // 7 UTF-8, no line end
    const ModuleResult r = run_.post(import, kDelFields);
    ASSERT_TRUE(r.started && !r.failed);
    EXPECT_EQ(r.rejectsJsonStatus, st::kOk);
    ASSERT_EQ(r.entriesRead, 7);
    ASSERT_EQ(r.entriesPosted, 1);

    const std::vector<json> errors = Errors();
    EXPECT_EQ(header_, (json{{"type", "header"},
                             {"import", run_.temp().file("import.del")},
                             {"layout", "DEL"},
                             {"fields", run_.temp().file("import.fld")},
                             {"runDate", "2026-03-16"},
                             {"trial", false},
                             {"columns", json::parse(R"([{"name":"itemID","field":"ItemID"},
                                 {"name":"description","field":"Description"},
                                 {"name":"ItemType","field":"ItemType"},
                                 {"name":"departmentID","field":"DepartmentID"},
                                 {"name":"unitcost","field":"UnitCost"},
                                 {"name":"SellingMultiple","field":"SellingMultiple"}])")}}));
    // The counts close the file: every entry read, one posted (it created its item).
    EXPECT_EQ(end_, json::parse(R"({"type":"end","read":7,"posted":1,"created":1,"updated":0,
                                    "rejected":6,"noted":0})"));
    CheckErrors(errors, {
                            {2, 2, "unitcost", 8, 10},
                            {3, 3, "description", 3, 51},
                            {3, 3, "departmentID", 3, 31},
                            {3, 3, "unitcost", 3, 118},
                            {4, 4, "itemID", 3, 12},
                            {4, 4, "description", 3, 51},
                            {5, 5, "departmentID", 3, 31},
                            {6, 6, "SellingUnit", 3, 107},
                            {7, 7, "departmentID", 3, 31},
                        });
    CheckAgainstReportAndImport(errors, run_.dataFile("EXC.RPT"), import);
    // The entry that could not be read is named as the report names it.
    EXPECT_EQ(errors[0]["message"], "Entry 2: the value of field UNITCOST could not be read.");
    // A Latin-1 byte is the character of its code; UTF-8 stays as it is.
    EXPECT_EQ(errors[6]["raw"], "\"HT 2005\",\"Caf\u00e9 table\",\"T\",99,\"1.00\",1");
    EXPECT_EQ(errors[8]["raw"], "\"HT 2007\",\"Crate, \u20ac price\",\"T\",77,\"1.00\",1");
    EXPECT_EQ(errors[4]["raw"], "");

    // The text each field in error was read with, blanks trimmed, in the character set of the
    // raw line; none for a field the description does not name, nor for an empty entry's item
    // ID that it never gave.
    const struct {
        std::size_t error;
        const char* itemId;  // nullptr: none
        const char* value;   // nullptr: none
    } kValues[] = {
        {0, "HT 2002", "abc"}, {1, "HT 2003", ""}, {2, "HT 2003", "99"}, {3, "HT 2003", "-1.00"},
        {4, "", ""},           {5, "", ""},        {6, "HT 2005", "99"}, {7, "HT 2006", nullptr},
        {8, "HT 2007", "77"},
    };
    for (const auto& v : kValues) {
        const json& e = errors[v.error];
        SCOPED_TRACE(e.dump());
        if (v.itemId)
            EXPECT_EQ(e.value("itemId", "-"), v.itemId);
        else
            EXPECT_FALSE(e.contains("itemId"));
        if (v.value)
            EXPECT_EQ(e.value("value", "-"), v.value);
        else
            EXPECT_FALSE(e.contains("value"));
    }
}

// An SDF line longer than the record buffer is one unreadable entry, given whole; the lines after
// it keep their own numbers, and a line of exactly the buffer's length is an entry like any other.
TEST_F(RejectsFile, FixedWidthLinesAroundAnOverLongLine) {
    const std::string fields = Fields({"ItemID", "Description", "DepartmentID"}, 10);
    auto line = [](std::string_view id, std::string_view description, std::string_view dept) {
        std::string s(id);
        s.resize(10, ' ');
        s.append(description);
        s.resize(20, ' ');
        s.append(dept);
        return s;
    };
    std::string longLine = line("HT 2002", "Long", "10");
    longLine.resize(5000, 'x');
    std::string exact = line("HT 2004", "Exact", "99");
    exact.resize(4096, ' ');
    const std::string import = line("HT 2001", "Posted", "10") + "\r\n" + longLine + "\r\n" +
                               line("HT 2003", "After", "99") + "\r\n" + exact + "\n" +
                               line("HT 2005", "Last", "88") + "\n";
    const ModuleResult r = run_.post(import, fields, "SDF");
    ASSERT_TRUE(r.started && !r.failed);
    ASSERT_EQ(r.entriesRead, 5);
    ASSERT_EQ(r.entriesPosted, 1);

    const std::vector<json> errors = Errors();
    EXPECT_EQ(header_["layout"], "SDF");
    CheckErrors(errors, {
                            {2, 2, "ItemID", 8, 10},
                            {3, 3, "DepartmentID", 3, 31},
                            {4, 4, "DepartmentID", 3, 31},
                            {5, 5, "DepartmentID", 3, 31},
                        });
    CheckAgainstReportAndImport(errors, run_.dataFile("EXC.RPT"), import);
    EXPECT_EQ(errors[0]["raw"].get<std::string>().size(), 5000u);
    // Each value is the text of the field's fixed columns, the line that could not be held
    // whole too.
    EXPECT_EQ(errors[0].value("value", "-"), "HT 2002");
    EXPECT_EQ(errors[1].value("value", "-"), "99");
    EXPECT_EQ(errors[1].value("itemId", "-"), "HT 2003");
    EXPECT_EQ(errors[3].value("value", "-"), "88");
    EXPECT_EQ(errors[0]["offset"], 24);  // after the first line, 22 characters and CR LF
    EXPECT_EQ(errors[1]["offset"], 24 + 5002);
    EXPECT_EQ(errors[2]["raw"].get<std::string>().size(), 4096u);
}

// A line of any length - an import that is no text file - is given by its start in the rejects
// file, cut where a character begins, with its whole length; the rejected entries file has it
// whole.
TEST_F(RejectsFile, AHugeLineIsGivenByItsStartAndItsLength) {
    std::string huge(kRejectsRawMax - 1, 'x');
    huge += "\xE2\x82\xAC tail";  // a character of three bytes across the cut
    const std::string import = huge + "\r\n" + testing::Del({"HT 2002", "", "10"});
    const ModuleResult r = run_.post(import, Fields({"ItemID", "Description", "DepartmentID"}));
    ASSERT_EQ(r.entriesRead, 2);
    EXPECT_EQ(r.rejectsJsonStatus, st::kOk);
    const std::vector<json> errors = Errors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0]["raw"], std::string(kRejectsRawMax - 1, 'x'));
    EXPECT_EQ(errors[0]["rawLength"], huge.size());
    EXPECT_FALSE(errors[1].contains("rawLength"));
    EXPECT_EQ(errors[1]["line"], 2);
    EXPECT_EQ(errors[1]["offset"], huge.size() + 2);
    EXPECT_EQ(run_.dataFile("EXC.DEL").substr(0, huge.size() + 2), huge + "\r\n");
}

// Worksheet entries are named by their row, as the spreadsheet counts rows (from 1); empty rows
// between them give no entry and do not shift the numbers.
TEST_F(RejectsFile, WorksheetEntriesAreNamedByTheirRows) {
    SheetWriter sheet;
    sheet.row(0, {"HT 2001", "Posted", Number(10), Number(1.5)})
        .row(1, {"HT 2002", "Cost not a number", Number(10), "n/a"})
        .row(4, {"HT 2005", "No such department", Number(99), Number(1)})
        .row(9, {"HT 2010", Skip(), Number(10), Number(-2)});
    const std::string fields = Fields({"ItemID", "Description", "DepartmentID", "UnitCost"});
    const ModuleResult r = run_.post(sheet.bytes(), fields, "TBX");
    ASSERT_TRUE(r.started && !r.failed);
    ASSERT_EQ(r.entriesRead, 4);

    const std::vector<json> errors = Errors();
    EXPECT_EQ(header_["layout"], "TBX");
    CheckErrors(errors, {
                            {2, 2, "UnitCost", 8, 10},
                            {3, 5, "DepartmentID", 3, 31},
                            {4, 10, "Description", 3, 51},
                            {4, 10, "UnitCost", 3, 118},
                        });
    const std::vector<std::string> printed = ReportErrorLines(run_.dataFile("EXC.RPT"));
    ASSERT_EQ(printed.size(), errors.size());
    for (std::size_t i = 0; i < errors.size(); ++i) {
        EXPECT_FALSE(errors[i].contains("line") || errors[i].contains("offset")) << errors[i];
        EXPECT_EQ(printed[i], "^" + std::to_string(errors[i]["errorField"].get<int>() + 1) + " " +
                                  errors[i]["message"].get<std::string>());
    }
    // The raw line of a worksheet row is the row as the delimited line it was read from.
    EXPECT_EQ(errors[1]["raw"], "HT 2005,No such department, 9.90000000E+001, 1.00000000E+000");
    // Its values are the texts of its cells in that line.
    EXPECT_EQ(errors[0].value("value", "-"), "n/a");
    EXPECT_EQ(errors[1].value("value", "-"), "9.90000000E+001");
    EXPECT_EQ(errors[1].value("itemId", "-"), "HT 2005");
    EXPECT_EQ(errors[2].value("value", "-"), "");
    EXPECT_EQ(errors[3].value("value", "-"), "-2.00000000E+000");
}

TEST_F(RejectsFile, NoneIsWrittenWhenNothingIsRejected) {
    const ModuleResult r =
        run_.post(testing::Del({"HT 2001", "Widget"}), Fields({"ItemID", "Description"}));
    EXPECT_EQ(r.entriesPosted, 1);
    EXPECT_FALSE(run_.hasDataFile("EXC.ERR.jsonl"));
    EXPECT_FALSE(run_.hasDataFile("EXC.RPT"));
}

// A disk that fills up while the file is written: the file keeps the entries written whole before
// it, and the run stops at the entry it could not write (no later entry is read, none goes
// unrecorded), saying so once.
class FullDiskAt : public TextFileWriter {
  public:
    explicit FullDiskAt(int n) : n_(n) {}
    ssize_t Write(FileHandle handle, const void* buffer, std::size_t count) override {
        if (++calls_ == n_) {
            const ssize_t some = TextFileWriter::Write(handle, buffer, count / 2);
            if (some < 0) return some;
            errno = ENOSPC;
            return -1;
        }
        return TextFileWriter::Write(handle, buffer, count);
    }

  private:
    int n_;
    int calls_ = 0;
};

TEST_F(RejectsFile, AFullDiskLeavesTheEntriesWrittenBeforeItWhole) {
    std::string import;
    for (int i = 1; i <= 4; ++i)
        import += testing::Del({"HT 200" + std::to_string(i), "", "99"});  // two errors each
    RealHost& host = run_.prepare(import, Fields({"ItemID", "Description", "DepartmentID"}));
    FullDiskAt full(3);  // the header, entry 1, then entry 2 fails halfway
    ModuleResult r;
    auto module = std::make_unique<Module>(host);
    module->rejectsJson().UseWriter(full);
    StartModule(host, [&] { r = module->Run(); });
    module.reset();

    EXPECT_EQ(r.rejectsJsonStatus, st::kShortWrite);
    EXPECT_TRUE(r.filesFailed);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.entriesRead, 2);
    const std::vector<json> errors = Errors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0]["entry"], 1);
    EXPECT_EQ(errors[1]["entry"], 1);
    const std::string text = run_.dataFile("EXC.ERR.jsonl");
    EXPECT_EQ(text.back(), '\n');
    // The report has the entries read, the one that stopped the run too.
    EXPECT_EQ(ReportErrorLines(run_.dataFile("EXC.RPT")).size(), 4u);
    int said = 0;
    for (const ShownMessage& m : host.shownMessages())
        said += m.group == 8 && m.number == kMsgRejectsJsonNotWritten;
    EXPECT_EQ(said, 1);
}

// Texts that are UTF-8 stand as they are; any other is read in the set it is in. A message is
// the catalogue's UTF-8 with record texts set in: its own characters stand, the bytes around them
// are read in the code page.
TEST(RejectsJsonText, TextsThatAreNotUtf8AreReadInTheirCharset) {
    struct Case {
        std::string bytes;
        Charset charset;
        std::string text, message;
    } cases[] = {
        {"plain", Charset::kWindows1252, "plain", "plain"},
        {"Caf\u00e9 \u20ac", Charset::kCp437, "Caf\u00e9 \u20ac", "Caf\u00e9 \u20ac"},
        {"Caf\xe9 \x80", Charset::kLatin1, "Caf\u00e9 \u0080", "Caf\u00e9 \u0080"},
        {"Caf\xe9 \x80", Charset::kWindows1252, "Caf\u00e9 \u20ac", "Caf\u00e9 \u20ac"},
        {"Caf\x82", Charset::kCp850, "Caf\u00e9", "Caf\u00e9"},
        {"Caf\xe9", Charset::kUtf8, "Caf\u00e9", "Caf\u00e9"},  // no UTF-8 after all: Latin-1
        // The euro sign of a message next to a byte of a record text.
        {"\u20ac for caf\x82", Charset::kCp437, "\u0393\u00e9\u00bc for caf\u00e9",
         "\u20ac for caf\u00e9"},
        {"\u20ac for caf\xe9", Charset::kLatin1, "\u00e2\u0082\u00ac for caf\u00e9",
         "\u20ac for caf\u00e9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(JsonText(c.bytes, c.charset), c.text);
        EXPECT_EQ(JsonMessageText(c.bytes, c.charset), c.message);
    }
    EXPECT_EQ(JsonText("Caf\xe9"), "Caf\u00e9");  // Latin-1 unless told
    EXPECT_EQ(JsonMessageText("\u20ac \x80"), "\u20ac \u0080");
}

TEST_F(RejectsFile, TheFileIsToldTheCharsetsOfLinesAndOfRecordTexts) {
    // A message of the catalogue's with a euro sign in it, quoting a text of the entry.
    struct EuroMessages : ForwardingHost {
        using ForwardingHost::ForwardingHost;
        std::string messageText(int, int, const MessageParams& params, std::string_view) override {
            return "\u20ac for " + MessageParameter(params, 1);
        }
    };
    RealHost& real = run_.prepare("", Fields({"ItemID"}));
    EuroMessages host(real);
    MessageParams params{};
    host.setTextParameter("caf\x82", 1, params);
    ErrorList errors;
    errors.AddError(0, 10, kGroupImport, params);
    const std::string raw = "\"Caf\xe9 \x80\",\"HT  1\"";
    RejectedEntryPlace place;
    place.entry = 1;
    place.line = 1;
    place.raw = raw;
    struct Told {
        bool tell;
        Charset raw, texts;
        const char *rawText, *message, *field;
    } told[] = {
        {false, Charset::kLatin1, Charset::kLatin1, "\"Caf\u00e9 \u0080\",\"HT  1\"",
         "\u20ac for caf\u0082", "Pr\u0082is"},
        {true, Charset::kWindows1252, Charset::kCp850, "\"Caf\u00e9 \u20ac\",\"HT  1\"",
         "\u20ac for caf\u00e9", "Pr\u00e9is"},
        {true, Charset::kUtf8, Charset::kCp437, "\"Caf\u00e9 \u0080\",\"HT  1\"",
         "\u20ac for caf\u00e9", "Pr\u00e9is"},
    };
    for (const Told& t : told) {
        SCOPED_TRACE(CharsetName(t.raw));
        RejectsJsonFile file;
        if (t.tell) file.SetCharsets(t.raw, t.texts);
        EXPECT_EQ(file.rawCharset(), t.raw);
        EXPECT_EQ(file.textCharset(), t.texts);
        const std::string path = run_.temp().file("told.ERR.jsonl");
        Status status = 99;
        file.Open(path, RejectsJsonHeader{"imp\xe9.del", "DEL", "f.fld", 0, false, {}, {}}, status);
        ASSERT_EQ(status, st::kOk);
        file.WriteEntry(
            host, place, errors, [](std::uint16_t) { return std::string("Pr\x82is"); }, status);
        ASSERT_EQ(status, st::kOk);
        file.Close(status);
        const std::vector<json> lines = ParseLines(run_.temp().read("told.ERR.jsonl"));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0]["import"], "imp\u00e9.del");  // a file name as the file system has it
        EXPECT_EQ(lines[1]["raw"], t.rawText);
        EXPECT_EQ(lines[1]["message"], t.message);
        EXPECT_EQ(lines[1]["field"], t.field);
    }
}

// An import that is itself the rejects file of the name (an earlier run's file posted again under
// the same name) is never emptied by the run that reads it.
TEST_F(RejectsFile, TheImportIsNeverTheFileWrittenOver) {
    const std::string path = run_.dataDirectory() + "/EXC.ERR.jsonl";
    RealHost& host = run_.prepare("", Fields({"ItemID", "Description"}));
    const std::string import = testing::Del({"", "no item ID"});
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(import.data(), 1, import.size(), f);
        std::fclose(f);
    }
    // The request names the file in the data directory as the import.
    struct Request : ForwardingHost {
        using ForwardingHost::ForwardingHost;
        std::string import;
        void importRequest(RunRequest& request) override {
            ForwardingHost::importRequest(request);
            request.importPath = import;
            request.record.ImportFileName.assign(import);
        }
    } through(host);
    through.import = path;
    const ModuleResult r = run_.run(&through);
    EXPECT_EQ(r.entriesRead, 1);
    EXPECT_EQ(r.rejectsJsonStatus, kRefusedRequest);
    EXPECT_EQ(run_.dataFile("EXC.ERR.jsonl"), import);
    ASSERT_EQ(host.shownMessages().size(), 1u);
    EXPECT_EQ(host.shownMessages()[0].text,
              "The rejects file " + path +
                  " could not be written (status 87); the run stops here, with no rejected entry "
                  "left unwritten.");
}

}  // namespace
}  // namespace itpost
