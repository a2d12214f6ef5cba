// The DIF layout: its header items, tuples, values and texts as spreadsheets write them, damaged
// tuples and files that are not DIF, the places of the tuples in the file, and the rejected
// entries file made of the header and tuples of an import, read again by itpost and by the
// spreadsheets that write DIF.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/dates.h"
#include "import/layouts/csv_records.h"
#include "import/layouts/dif_records.h"
#include "support/temp_dir.h"

namespace itpost::testing {
namespace {

struct Cell {
    TableCell::Kind kind;
    std::string text;
    bool operator==(const Cell&) const = default;
};
Cell T(std::string s) {
    return {TableCell::kText, std::move(s)};
}
Cell N(std::string s) {
    return {TableCell::kNumber, std::move(s)};
}
Cell B(std::string s) {
    return {TableCell::kBoolean, std::move(s)};
}
Cell E(std::string s) {
    return {TableCell::kError, std::move(s)};
}
const Cell kNone{TableCell::kEmpty, ""};

void PrintTo(const Cell& c, std::ostream* os) {
    *os << "{" << static_cast<int>(c.kind) << ", \"" << c.text << "\"}";
}

struct Row {
    std::int32_t tuple;
    std::vector<Cell> cells;
    bool unreadable = false;
};

// A tuple as read, and where it stands.
struct Read {
    Row row;
    std::int32_t firstLine;
    std::int64_t start, end;
    bool endsWithLineEnd;
    std::string reason;
    std::string bytes;  // Bytes(start, end)
};

struct Result {
    std::vector<Read> tuples;
    Status status = 0;  // of the last Next
    std::string error;
    std::int64_t headerEnd = 0;
};

std::vector<Cell> CellsOf(const DifRecords& records) {
    std::vector<Cell> cells;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const TableCell c = records.cell(i);
        cells.push_back({c.kind, std::string(c.text)});
    }
    return cells;
}

Result ReadPath(const std::string& path) {
    InputFile file;
    Status status = 0;
    file.Open(path, status);
    EXPECT_EQ(status, 0);
    DifRecords records(file, Charset::kUtf8);
    Result out;
    while (true) {
        records.Next(status);
        if (status != 0) break;
        Read r{{records.line(), CellsOf(records), records.unreadable()},
               records.firstLine(),
               records.start(),
               records.end(),
               records.endsWithLineEnd(),
               records.reason(),
               {}};
        Status copied = 0;
        records.Bytes(
            records.start(), records.end(), [&](std::string_view b) { r.bytes.append(b); }, copied);
        EXPECT_EQ(copied, 0);
        out.tuples.push_back(r);
    }
    out.status = status;
    out.error = records.error();
    out.headerEnd = records.headerEnd();
    // The end, or the failure, is said again by every later call.
    records.Next(status);
    EXPECT_EQ(status, out.status);
    return out;
}

Result ReadAll(const TempDir& dir, std::string_view bytes) {
    return ReadPath(dir.write("import.dif", bytes));
}

std::string WithLineEnds(std::string s, std::string_view lineEnd) {
    std::string out;
    for (char c : s) {
        if (c == '\n')
            out += lineEnd;
        else
            out += c;
    }
    return out;
}

const std::string kHeader =
    "TABLE\n0,1\n\"items\"\nVECTORS\n0,2\n\"\"\nTUPLES\n0,2\n\"\"\nDATA\n0,0\n\"\"\n";
const std::string kEod = "-1,0\nEOD\n";
const std::string kTwoTuples =
    "-1,0\nBOT\n1,0\n\"Item ID\"\n1,0\n\"Unit Cost\"\n-1,0\nBOT\n1,0\n\"HT 1\"\n0,12.5\nV\n";
const std::vector<Row> kTwoRows = {{1, {T("Item ID"), T("Unit Cost")}},
                                   {2, {T("HT 1"), N("12.5")}}};

std::string Tuple(std::string_view values) {
    return "-1,0\nBOT\n" + std::string(values);
}

TEST(DifRecords, HeadersValuesAndTexts) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<Row> rows;
    } cases[] = {
        {"LF", kHeader + kTwoTuples + kEod, kTwoRows},
        {"CR LF", WithLineEnds(kHeader + kTwoTuples + kEod, "\r\n"), kTwoRows},
        {"CR", WithLineEnds(kHeader + kTwoTuples + kEod, "\r"), kTwoRows},
        {"items in any case, with blanks, other items passed over, no counts",
         " table \n0,1\n\"\"\nLabel\n1,0\n\"Item ID\"\n\nCOMMENT\n0,0\n\"made by hand\"\nSIZE\n1,"
         "20\n\"\"\n Data\n0,0\n\"\"\n" +
             kTwoTuples + " -1 , 0 \n eod \n",
         kTwoRows},
        {"a byte order mark", "\xEF\xBB\xBF" + kHeader + kTwoTuples + kEod, kTwoRows},
        {"numbers as written, and a value that is no number as its text",
         kHeader +
             Tuple("0,46082\nV\n0,-12.5\nV\n0,1.5E-3\nV\n0, 1.23456789012346E+019 \nv\n0,1e-05\n"
                   "V\n0,.5\nV\n0,2026-03-01\nV\n0,1,000\nV\n0,\nV\n0,12e\nV\n") +
             kEod,
         {{1,
           {N("46082"), N("-12.5"), N("1.5E-3"), N("1.23456789012346E+019"), N("1e-05"), N(".5"),
            T("2026-03-01"), T("1,000"), kNone, T("12e")}}}},
        {"indicators",
         kHeader + Tuple("0,1\nTRUE\n0,0\n false \n0,0\nna\n0,0\nError\n") + kEod,
         {{1, {B("TRUE"), B("FALSE"), E("#N/A"), E("#VALUE!")}}}},
        {"texts: doubled quotes halved when every inner quote is doubled, else as they stand",
         kHeader +
             Tuple("1,0\n\"Mug \"\"Corner\"\" logo\"\n1,0\n\"Mug \"Corner\" logo\"\n1,0\n"
                   "\"a\"\"b\"c\"\n1,0\n\"\"\"\"\n1,0\n\"\"\"\n1,0\n\"12\"\"\"\n1,0\n\"\"\n") +
             kEod,
         {{1,
           {T("Mug \"Corner\" logo"), T("Mug \"Corner\" logo"), T("a\"\"b\"c"), T("\""), T("\""),
            T("12\""), kNone}}}},
        {"texts: without quotes taken whole, blanks and bytes outside the quotes dropped",
         kHeader +
             Tuple("1,0\nplain text \n1,0\n  \"padded\"  \n1,0\n\"a,b\" trailing\n1,0\n\n1,0\n"
                   "\"\xC3\xA9t\xC3\xA9\"\n") +
             kEod,
         {{1, {T("plain text "), T("padded"), T("a,b"), kNone, T("\xC3\xA9t\xC3\xA9")}}}},
        {"texts over lines, their line breaks kept",
         kHeader +
             Tuple("1,0\n\"Tape measure\n5 m, steel\"\n1,0\n\"He said \"hi\"\nand left\"\n1,0\n"
                   "\"\nafter a break\"\n0,1\nV\n") +
             kEod,
         {{1,
           {T("Tape measure\n5 m, steel"), T("He said \"hi\"\nand left"), T("\nafter a break"),
            N("1")}}}},
        {"a text over lines in a CR LF file",
         WithLineEnds(kHeader + Tuple("1,0\n\"two\nlines\"\n") + kEod, "\r\n"),
         {{1, {T("two\r\nlines")}}}},
        {"no EOD", kHeader + kTwoTuples, kTwoRows},
        {"no EOD and no last line end", kHeader + kTwoTuples.substr(0, kTwoTuples.size() - 1),
         kTwoRows},
        {"a Ctrl-Z in place of EOD", kHeader + kTwoTuples + "\x1A", kTwoRows},
        {"empty lines between values, an empty tuple",
         kHeader + Tuple("\n1,0\n\"a\"\n\n") + Tuple("") + Tuple("0,1\nV\n") + kEod,
         {{1, {T("a")}}, {2, {}}, {3, {N("1")}}}},
        {"no tuples", kHeader + kEod, {}},
        {"nothing after the header", kHeader, {}},
        {"damaged tuples are read whole and reading goes on",
         kHeader + Tuple("1,0\n\"a\"\n") + Tuple("0,5\nVALID\n1,0\n\"x\"\n") +
             Tuple("1,0\n\"b\"\n") + Tuple("0,5\n") + Tuple("1,0\n\"c\"\n") +
             Tuple("1,0\n\"open\nmore\n") + Tuple("1,0\n\"d\"\n") + Tuple("2,0\n\"x\"\n") +
             Tuple("1,0\n") + Tuple("1,0\n\"e\"\n") + "-1,0\nXYZ\n-1,0\n" + Tuple("1,0\n\"f\"\n") +
             Tuple("junk\n-1,0\n0,1\nV\n") + Tuple("1,0\n\"g\"\n") + kEod,
         {{1, {T("a")}},
          {2, {}, true},
          {3, {T("b")}},
          {4, {}, true},
          {5, {T("c")}},
          {6, {}, true},
          {7, {T("d")}},
          {8, {}, true},
          {9, {}, true},
          // A -1,0 that begins no tuple damages the tuple it follows.
          {10, {}, true},
          {11, {T("f")}},
          {12, {}, true},
          {13, {T("g")}}}},
        {"the number after -1 is not looked at",
         kHeader + Tuple("1,0\n\"a\"\n") + "-1,7\nbot\n1,0\n\"b\"\n" + Tuple("0,5\nX\n") +
             "-1,2\nBOT\n1,0\n\"c\"\n-1,9\nEOD\n",
         {{1, {T("a")}}, {2, {T("b")}}, {3, {}, true}, {4, {T("c")}}}},
        {"data before the first tuple",
         kHeader + "0,1\nV\n" + Tuple("1,0\n\"a\"\n") + kEod,
         {{1, {}, true}, {2, {T("a")}}}},
        {"a text never closed at the end of the file",
         kHeader + Tuple("1,0\n\"a\"\n") + Tuple("1,0\n\"open\n"),
         {{1, {T("a")}}, {2, {}, true}}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const Result got = ReadAll(dir, c.bytes);
        EXPECT_EQ(got.status, st::kNotFound) << c.name << ": " << got.error;
        ASSERT_EQ(got.tuples.size(), c.rows.size()) << c.name;
        for (std::size_t i = 0; i < c.rows.size(); ++i) {
            const Row& r = got.tuples[i].row;
            EXPECT_EQ(r.tuple, c.rows[i].tuple) << c.name << " tuple " << i;
            EXPECT_EQ(r.unreadable, c.rows[i].unreadable)
                << c.name << " tuple " << i << ": " << got.tuples[i].reason;
            EXPECT_EQ(r.cells, c.rows[i].cells) << c.name << " tuple " << i;
            EXPECT_EQ(got.tuples[i].reason.empty(), !r.unreadable) << c.name << " tuple " << i;
        }
    }
}

TEST(DifRecords, AFileThatIsNotDifFailsAtTheFirstRow) {
    struct Case {
        std::string bytes;
        const char* error;
    } cases[] = {
        {"Item ID,Description\nHT 1,Mug\n", "does not begin with a TABLE item"},
        {"", "empty"},
        {"TABLE\n0,1\n\"t\"\nVECTORS\n0,1\n\"\"\n-1,0\nBOT\n", "before a DATA item"},
        {"TABLE\nItem ID\n\"t\"\nDATA\n0,0\n\"\"\n", "line 2: a header item without its pair"},
        {"TABLE\n0,1", "line 3: a header item without its string"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const Result got = ReadAll(dir, c.bytes);
        EXPECT_TRUE(got.tuples.empty()) << c.bytes;
        EXPECT_EQ(got.status, st::kUnreadable) << c.bytes;
        EXPECT_NE(got.error.find(c.error), std::string::npos) << c.bytes << ": " << got.error;
    }
}

TEST(DifRecords, TuplesStandWhereTheFileHasThem) {
    TempDir dir;
    const std::string header = WithLineEnds(kHeader, "\r\n");
    const std::string tuples[] = {
        "-1,0\r\nBOT\r\n1,0\r\n\"Item ID\"\r\n1,0\r\n\"Unit Cost\"\r\n",
        "-1,0\r\nBOT\r\n1,0\r\n\"HT 1\"\r\n0,12.5\r\nFOO\r\n",  // damaged
        "-1,0\r\nBOT\r\n1,0\r\n\"two\r\nlines\"\r\n0,3\r\nV\r\n",
    };
    const std::string bytes = header + tuples[0] + tuples[1] + tuples[2] + "-1,0\r\nEOD\r\n";
    const Result got = ReadAll(dir, bytes);
    EXPECT_EQ(got.headerEnd, static_cast<std::int64_t>(header.size()));
    ASSERT_EQ(got.tuples.size(), 3u);
    std::int64_t at = static_cast<std::int64_t>(header.size());
    const std::int32_t firstLines[] = {13, 19, 25};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got.tuples[i].start, at) << i;
        EXPECT_EQ(got.tuples[i].bytes, tuples[i]) << i;
        EXPECT_EQ(got.tuples[i].firstLine, firstLines[i]) << i;
        EXPECT_TRUE(got.tuples[i].endsWithLineEnd) << i;
        at += static_cast<std::int64_t>(tuples[i].size());
        EXPECT_EQ(got.tuples[i].end, at) << i;
    }
    EXPECT_TRUE(got.tuples[1].row.unreadable);
    EXPECT_NE(got.tuples[1].reason.find("line 24"), std::string::npos) << got.tuples[1].reason;

    // Without EOD the last tuple ends with the file, and said so when no line end closes it.
    const Result cut = ReadAll(dir, header + tuples[0] + "-1,0\r\nBOT\r\n0,1\r\nV");
    ASSERT_EQ(cut.tuples.size(), 2u);
    EXPECT_TRUE(cut.tuples[0].endsWithLineEnd);
    EXPECT_FALSE(cut.tuples[1].endsWithLineEnd);
    EXPECT_EQ(cut.tuples[1].bytes, "-1,0\r\nBOT\r\n0,1\r\nV");
}

TEST(DifRecords, LongTextsAreCountedWholeAndCopiedFromBeyondTheBuffer) {
    TempDir dir;
    // Longer than the read buffer, with doubled quotes that count once each.
    std::string text;
    for (int i = 0; i < 30000; ++i) text += "ab\"\"";
    const std::string first = Tuple("1,0\n\"" + text + "\"\n0," + std::string(5000, '7') + "\nV\n");
    const std::string bytes =
        kHeader + first + Tuple("1,0\n\"next\"\n") + Tuple("1,0\n\"last\"\n") + kEod;
    const std::string path = dir.write("long.dif", bytes);
    InputFile file;
    Status status = 0;
    file.Open(path, status);
    DifRecords records(file, Charset::kWindows1252);
    EXPECT_EQ(records.encoding(), Charset::kWindows1252);
    records.Next(status);
    ASSERT_EQ(status, 0) << records.error();
    ASSERT_EQ(records.size(), 2u);
    const TableCell c = records.cell(0);
    EXPECT_EQ(c.kind, TableCell::kText);
    EXPECT_EQ(c.total, 30000 * 3);
    EXPECT_EQ(c.text.size(), TableRows::kValueKept);
    EXPECT_EQ(c.text.substr(0, 6), "ab\"ab\"");
    // A value too long to be kept whole is its text, counted whole.
    EXPECT_EQ(records.cell(1).kind, TableCell::kText);
    EXPECT_EQ(records.cell(1).total, 5000);
    EXPECT_EQ(records.cell(2).kind, TableCell::kEmpty);
    const std::int64_t start = records.start(), end = records.end();

    records.Next(status);
    ASSERT_EQ(status, 0);
    std::string copied;
    Status read = 0;
    records.Bytes(
        start, end, [&](std::string_view b) { copied.append(b); }, read);
    EXPECT_EQ(read, 0);
    EXPECT_EQ(copied, first);
    // The copy leaves the reading where it was.
    records.Next(status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(CellsOf(records), std::vector<Cell>{T("last")});
    records.Next(status);
    EXPECT_EQ(status, st::kNotFound);
}

// A file is read through a buffer of 64 KiB moved along the file: a tuple reads the same
// wherever in it the buffer's end falls, in its texts with and without quotes and its other
// lines alike.
TEST(DifRecords, ATupleReadsTheSameWhereverTheReadBufferEnds) {
    const std::string tuple = Tuple(
        "1,0\n\"  a \"\"q\"\" b  \"\n1,0\n  plain text  \n0,12.5  \nV\n1,0\n\"two\nlines\"\n");
    // A first tuple of a text of filler bytes long, then the tuple twice.
    auto file = [&](std::size_t filler) {
        return kHeader + Tuple("1,0\n\"" + std::string(filler, 'p') + "\"\n") + tuple + tuple +
               kEod;
    };
    TempDir dir;
    const Result want = ReadAll(dir, file(1));
    ASSERT_EQ(want.tuples.size(), 3u);
    ASSERT_EQ(want.tuples[1].row.cells.size(), 4u);
    const std::int32_t lines = want.tuples[2].firstLine - want.tuples[1].firstLine;
    const std::size_t before = file(1).find(tuple);
    constexpr std::size_t kRead = 1 << 16;
    for (std::size_t end = kRead - 2 * tuple.size(); end <= kRead + tuple.size(); ++end) {
        const std::size_t filler = end - before + 1;
        const Result got = ReadAll(dir, file(filler));
        ASSERT_EQ(got.tuples.size(), 3u) << filler;
        for (int i = 1; i <= 2; ++i) {
            EXPECT_EQ(got.tuples[i].row.cells, want.tuples[1].row.cells) << filler << " " << i;
            EXPECT_EQ(got.tuples[i].bytes, tuple) << filler << " " << i;
            EXPECT_TRUE(got.tuples[i].endsWithLineEnd) << filler << " " << i;
        }
        EXPECT_EQ(got.tuples[1].firstLine, want.tuples[1].firstLine) << filler;
        EXPECT_EQ(got.tuples[2].firstLine - got.tuples[1].firstLine, lines) << filler;
        const std::size_t kept = std::min(filler, TableRows::kValueKept);
        EXPECT_EQ(got.tuples[0].row.cells, std::vector<Cell>{T(std::string(kept, 'p'))}) << filler;
    }
}

TEST(DifRejectsHeader, TheTupleCountIsAFieldOfItsOwn) {
    const DifRejectsHeader h =
        DifHeaderFor("TABLE\r\n0,1\r\n\"t\"\r\nTUPLES\r\n0,13\r\n\"\"\r\nDATA\r\n0,0\r\n\"\"\r\n");
    EXPECT_EQ(h.bytes,
              "TABLE\r\n0,1\r\n\"t\"\r\nTUPLES\r\n0,0         \r\n\"\"\r\nDATA\r\n0,0\r\n\"\"\r\n");
    EXPECT_EQ(h.bytes.substr(h.countOffset, kDifCountWidth), DifCountField(0));
    EXPECT_EQ(h.lineEnd, "\r\n");
    EXPECT_EQ(DifCountField(1234567), "1234567   ");

    // A header without TUPLES gets one before DATA; the other items stay as they are.
    const DifRejectsHeader added =
        DifHeaderFor("\xEF\xBB\xBFTABLE\n0,1\n\"t\"\nLABEL\n1,0\n\"TUPLES\"\n\nDATA\n0,0\n\"\"\n");
    EXPECT_EQ(added.bytes,
              "\xEF\xBB\xBFTABLE\n0,1\n\"t\"\nLABEL\n1,0\n\"TUPLES\"\n\nTUPLES\n0,0         "
              "\n\"\"\nDATA\n0,0\n\"\"\n");
    EXPECT_EQ(added.bytes.substr(added.countOffset, kDifCountWidth), DifCountField(0));
    EXPECT_EQ(added.lineEnd, "\n");
}

// The rejected entries of an import as the reader writes them: the header, the tuples copied
// (a line end after one the end of the file cut off), the end of the data, the count set.
std::string RejectsFile(const TempDir& dir, std::string_view import, std::vector<int> rejected) {
    InputFile file;
    Status status = 0;
    file.Open(dir.write("import.dif", import), status);
    DifRecords records(file, Charset::kUtf8);
    std::string out;
    DifRejectsHeader header;
    int count = 0;
    auto write = [&](std::string_view b) { out.append(b); };
    while (true) {
        records.Next(status);
        if (status != 0) break;
        if (std::find(rejected.begin(), rejected.end(), records.line()) == rejected.end()) continue;
        Status read = 0;
        if (count++ == 0) {
            std::string items;
            records.Bytes(
                records.headerStart(), records.headerEnd(),
                [&](std::string_view b) { items.append(b); }, read);
            header = DifHeaderFor(items);
            out += header.bytes;
        }
        records.Bytes(records.start(), records.end(), write, read);
        EXPECT_EQ(read, 0);
        if (!records.endsWithLineEnd()) out += header.lineEnd;
    }
    EXPECT_EQ(status, st::kNotFound) << records.error();
    out += DifRejectsEnd(header.lineEnd);
    out.replace(header.countOffset, kDifCountWidth, DifCountField(count));
    return out;
}

// A header row, a text with doubled quotes and letters beyond ASCII, a text over two lines, and
// a last tuple that the end of the file cuts off without EOD and without a line end.
const std::string kSample =
    WithLineEnds(kHeader + Tuple("1,0\n\"Item ID\"\n1,0\n\"Description\"\n1,0\n\"Unit Cost\"\n") +
                     Tuple("1,0\n\"HT 1\"\n1,0\n\"Caf\xC3\xA9 \"\"Corner\"\"\"\n0,12.5\nV\n") +
                     Tuple("1,0\n\"HT 2\"\n1,0\n\"Tape measure\n5 m\"\n0,3\nV\n") +
                     Tuple("1,0\n\"HT 3\"\n1,0\n\"Hinge pair\"\n0,0.1\nV"),
                 "\r\n");

TEST(DifRejects, ARejectsFileReadsBackToTheSameRows) {
    TempDir dir;
    const Result import = ReadAll(dir, kSample);
    ASSERT_EQ(import.tuples.size(), 4u);
    EXPECT_FALSE(import.tuples[3].endsWithLineEnd);
    const std::string rejects = RejectsFile(dir, kSample, {1, 3, 4});
    EXPECT_NE(rejects.find("TUPLES\r\n0,3         \r\n"), std::string::npos) << rejects;
    EXPECT_TRUE(rejects.ends_with("0,0.1\r\nV\r\n-1,0\r\nEOD\r\n")) << rejects;
    const Result back = ReadAll(dir, rejects);
    ASSERT_EQ(back.tuples.size(), 3u) << rejects;
    const int from[] = {0, 2, 3};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(back.tuples[i].row.cells, import.tuples[from[i]].row.cells) << i;
        EXPECT_FALSE(back.tuples[i].row.unreadable) << i;
        EXPECT_EQ(back.tuples[i].bytes.substr(0, import.tuples[from[i]].bytes.size()),
                  import.tuples[from[i]].bytes)
            << i;
    }
}

bool OnPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

bool Run(const TempDir& dir, const std::string& command) {
    const int status = std::system((command + " >'" + dir.file("log") + "' 2>&1").c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A spreadsheet's conversion of a file, with a profile of its own (others may run it at the
// same time).
std::string Convert(const TempDir& dir, const std::string& program, const std::string& from,
                    const std::string& extension) {
    const std::string out = dir.makeDirectory(program + "-" + extension);
    const std::string stem = std::filesystem::path(from).stem().string();
    std::string command;
    // Calc reads a CSV file as UTF-8 with its dates recognised, as the fixtures were made.
    if (program == "soffice")
        command = "soffice -env:UserInstallation=file://" + dir.file("profile") +
                  " --headless --infilter=CSV:44,34,76,1,,0,false,true --convert-to " + extension +
                  " --outdir '" + out + "' '" + from + "'";
    else
        command = "ssconvert '" + from + "' '" + out + "/" + stem + "." + extension + "'";
    EXPECT_TRUE(Run(dir, command)) << command << "\n" << dir.read("log");
    return out + "/" + stem + "." + extension;
}

// The values of a CSV file, row by row.
std::vector<std::vector<std::string>> CsvValues(const std::string& path) {
    InputFile file;
    Status status = 0;
    file.Open(path, status);
    EXPECT_EQ(status, 0) << path;
    CsvRecords records(file, ',');
    std::vector<std::vector<std::string>> rows;
    while (true) {
        records.Next(status);
        if (status != 0) break;
        std::vector<std::string> row;
        for (const auto& f : records.fields()) row.emplace_back(records.value(f));
        rows.push_back(row);
    }
    return rows;
}

TEST(DifRejects, SpreadsheetsOpenTheRejectsFile) {
    const bool calc = OnPath("soffice"), gnumeric = OnPath("ssconvert");
    if (!calc && !gnumeric) GTEST_SKIP() << "neither soffice nor ssconvert is on this machine";
    TempDir dir;
    const std::vector<std::vector<std::string>> rows = {{"Item ID", "Description", "Unit Cost"},
                                                        {"HT 1", "Caf\xC3\xA9 \"Corner\"", "12.5"},
                                                        {"HT 2", "Tape measure\n5 m", "3"},
                                                        {"HT 3", "Hinge pair", "0.1"}};
    if (calc) {
        const std::string path = dir.write("calc.dif", RejectsFile(dir, kSample, {1, 2, 3, 4}));
        std::vector<std::vector<std::string>> got = CsvValues(Convert(dir, "soffice", path, "csv"));
        for (auto& row : got)
            for (std::string& v : row) std::erase(v, '\r');
        EXPECT_EQ(got, rows);
    }
    if (gnumeric) {
        // Gnumeric reads a DIF text as one line of Latin-1 and takes doubled quotes as they stand:
        // the tuples it is given are those it reads as written.
        const std::string path = dir.write("gnumeric.dif", RejectsFile(dir, kSample, {1, 4}));
        EXPECT_EQ(CsvValues(Convert(dir, "ssconvert", path, "csv")),
                  (std::vector<std::vector<std::string>>{rows[0], rows[3]}));
    }
}

// The day a spreadsheet's serial number stands for, as YYYY-MM-DD.
std::string SerialDay(std::string_view number) {
    return IsoDateText(std::stoi(std::string(number)) + 59);
}

TEST(DifInterop, SpreadsheetExportsOfTheItemsReadAsTheCsvTable) {
    const std::string workbooks = ITPOST_SOURCE_DIR "/tests/fixtures/workbooks/";
    const std::vector<std::vector<std::string>> csv = CsvValues(workbooks + "items.csv");
    ASSERT_GT(csv.size(), 10u);
    TempDir dir;
    int read = 0;
    for (const auto& [fixture, program] :
         {std::pair<std::string, std::string>{"items-calc.dif", "soffice"},
          {"items-gnumeric.dif", "ssconvert"}}) {
        std::string path = workbooks + fixture;
        if (!std::filesystem::exists(path)) {
            // Until the exports are committed, made here by the program.
            if (!OnPath(program)) continue;
            path = Convert(dir, program, workbooks + "items.csv", "dif");
        }
        ++read;
        const Result got = ReadPath(path);
        ASSERT_EQ(got.status, st::kNotFound) << fixture << ": " << got.error;
        ASSERT_EQ(got.tuples.size(), csv.size()) << fixture;
        for (std::size_t r = 0; r < csv.size(); ++r) {
            const std::vector<Cell>& cells = got.tuples[r].row.cells;
            ASSERT_EQ(cells.size(), csv[r].size()) << fixture << " tuple " << r + 1;
            for (std::size_t c = 0; c < cells.size(); ++c) {
                const std::string& value = csv[r][c];
                const Cell& cell = cells[c];
                const std::string where =
                    fixture + " tuple " + std::to_string(r + 1) + " column " + std::to_string(c);
                if (value.empty()) {
                    EXPECT_EQ(cell, kNone) << where;
                } else if (cell.kind == TableCell::kNumber && ParseIsoDate(value)) {
                    // A date as its serial day number.
                    EXPECT_EQ(SerialDay(cell.text), value) << where;
                } else {
                    EXPECT_TRUE(cell.kind == TableCell::kNumber || cell.kind == TableCell::kText)
                        << where;
                    EXPECT_EQ(cell.text, value) << where;
                }
            }
        }
    }
    if (read == 0) GTEST_SKIP() << "no DIF export of items.csv, and neither program to make one";
}

}  // namespace
}  // namespace itpost::testing
