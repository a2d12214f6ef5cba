// The CSV layout: its records (quotes, line breaks, blanks, delimiters, unclosed quotes, a byte
// order mark), the field table from its header row, and its values read as written.
#include <string>
#include <vector>

#include "import/layouts/csv_records.h"
#include "import_fixture.h"

namespace itpost::testing {
namespace {

struct Record {
    std::int32_t line;
    std::vector<std::string> fields;
    bool unclosed = false;
};

std::vector<Record> ReadAll(const TempDir& dir, std::string_view bytes, char delimiter,
                            std::vector<std::pair<std::int64_t, std::int64_t>>* places = nullptr) {
    const std::string path = dir.write("records.csv", bytes);
    InputFile file;
    Status status = 0;
    file.Open(path, status);
    EXPECT_EQ(status, 0);
    CsvRecords records(file, delimiter);
    std::vector<Record> out;
    while (true) {
        records.Next(status);
        if (status != 0) break;
        Record r{records.line(), {}, records.unclosed()};
        for (const auto& f : records.fields()) r.fields.emplace_back(records.value(f));
        out.push_back(r);
        if (places) places->emplace_back(records.start(), records.end());
    }
    EXPECT_EQ(status, st::kNotFound);
    return out;
}

TEST(CsvRecords, QuotingRules) {
    struct Case {
        const char* name;
        std::string bytes;
        char delimiter;
        std::vector<Record> records;
    } cases[] = {
        {"plain, CR LF", "a,b,c\r\nd,e,f\r\n", ',', {{1, {"a", "b", "c"}}, {2, {"d", "e", "f"}}}},
        {"doubled quotes",
         "\"Mug \"\"Corner\"\" logo\",\"12\"\" pipe\"\n",
         ',',
         {{1, {"Mug \"Corner\" logo", "12\" pipe"}}}},
        {"apostrophes are ordinary",
         "'Classic' mug,'a,b'\n",
         ',',
         {{1, {"'Classic' mug", "'a", "b'"}}}},
        {"a quoted line break, its record named by its first line",
         "\"two\r\nlines\",x\nnext\n",
         ',',
         {{1, {"two\r\nlines", "x"}}, {3, {"next"}}}},
        {"blanks: trimmed outside quotes, kept inside",
         "  a b  ,  \" c \"  ,d\n",
         ',',
         {{1, {"a b", " c ", "d"}}}},
        {"CR alone and LF alone end records", "a\rb\nc", ',', {{1, {"a"}}, {2, {"b"}}, {3, {"c"}}}},
        {"empty fields", "a,,\n,\n", ',', {{1, {"a", "", ""}}, {2, {"", ""}}}},
        {"text after a closing quote joins the value",
         "\"abc\"def,g\n",
         ',',
         {{1, {"abcdef", "g"}}}},
        {"semicolons", "a;\"b;c\";d,e\n", ';', {{1, {"a", "b;c", "d,e"}}}},
        {"tabs", "a\t b \t\"c\td\"\n", '\t', {{1, {"a", "b", "c\td"}}}},
        {"bars", "a|b,c\n", '|', {{1, {"a", "b,c"}}}},
        {"an unclosed quote takes its first line only",
         "x,\"open\nnext,1\nlast,2\n",
         ',',
         {{1, {}, true}, {2, {"next", "1"}}, {3, {"last", "2"}}}},
        {"an unclosed quote on the last line", "a\n\"b,c", ',', {{1, {"a"}}, {2, {"b,c"}, true}}},
        {"a byte order mark is dropped",
         "\xEF\xBB\xBF"
         "a,b\n",
         ',',
         {{1, {"a", "b"}}}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::vector<Record> got = ReadAll(dir, c.bytes, c.delimiter);
        ASSERT_EQ(got.size(), c.records.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].line, c.records[i].line) << c.name << " record " << i;
            EXPECT_EQ(got[i].unclosed, c.records[i].unclosed) << c.name << " record " << i;
            if (!c.records[i].unclosed || !c.records[i].fields.empty()) {
                EXPECT_EQ(got[i].fields, c.records[i].fields) << c.name << " record " << i;
            }
        }
    }
}

TEST(CsvRecords, PlacesAreThoseOfTheFileAndAValueIsCountedWhole) {
    TempDir dir;
    std::vector<std::pair<std::int64_t, std::int64_t>> places;
    const std::string longValue(CsvRecords::kValueKept + 100, 'x');
    ReadAll(dir,
            "\xEF\xBB\xBF"
            "a,\"b\r\nc\"\r\nd\r\n" +
                longValue + ",e\n",
            ',', &places);
    // The byte order mark counts; a record's end is before the line end that closes it.
    ASSERT_EQ(places.size(), 3u);
    EXPECT_EQ(places[0], std::make_pair(std::int64_t{3}, std::int64_t{11}));
    EXPECT_EQ(places[1], std::make_pair(std::int64_t{13}, std::int64_t{14}));

    const std::string path = dir.write("long.csv", longValue + ",e\n");
    InputFile file;
    Status status = 0;
    file.Open(path, status);
    CsvRecords records(file, ',');
    records.Next(status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(records.fields().size(), 2u);
    EXPECT_EQ(records.fields()[0].kept, CsvRecords::kValueKept);
    EXPECT_EQ(records.fields()[0].total, static_cast<std::int64_t>(longValue.size()));
    EXPECT_EQ(records.value(1), "e");
    // The whole record can be had back, however long, and reading goes on after it.
    std::string raw;
    records.Bytes(
        records.start(), records.end(), [&](std::string_view p) { raw += p; }, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(raw, longValue + ",e");
    records.Next(status);
    EXPECT_EQ(status, st::kNotFound);
}

// A file is read 64 KiB at a time: a record reads the same wherever in it the end of what was
// read falls, blanks held back, quotes and line breaks included.
TEST(CsvRecords, ARecordReadsTheSameWhereverTheReadBufferEnds) {
    const std::string record = "  ab  cd  ,\" q\"\"r \"tail x  ,,\"two\r\nlines\"\r\n";
    const std::vector<std::string> fields = {"ab  cd", " q\"r tail x", "", "two\r\nlines"};
    constexpr std::size_t kRead = 1 << 16;
    for (std::size_t at = 0; at <= record.size(); ++at) {
        TempDir dir;
        // A first line that ends at bytes - at of the buffer: the record after it is cut at.
        const std::string first = std::string(kRead - at - 1, 'p') + "\n";
        const std::vector<Record> got = ReadAll(dir, first + record + record, ',');
        ASSERT_EQ(got.size(), 3u) << at;
        EXPECT_EQ(got[1].fields, fields) << at;
        EXPECT_EQ(got[2].fields, fields) << at;
        EXPECT_EQ(got[1].line, 2) << at;
        EXPECT_EQ(got[2].line, 4) << at;
    }
    // A long value across the buffer's end: kept to its bound, counted whole.
    for (const bool quoted : {false, true}) {
        TempDir dir;
        std::string value(CsvRecords::kValueKept + 100, 'v');
        value[10] = value[CsvRecords::kValueKept] = ' ';
        const std::string first = std::string(kRead - 100, 'p') + "\n";
        const std::string path =
            dir.write("long.csv", first + (quoted ? "\"" + value + "\"" : value) + ",e\n");
        InputFile file;
        Status status = 0;
        file.Open(path, status);
        CsvRecords records(file, ',');
        records.Next(status);
        records.Next(status);
        ASSERT_EQ(status, 0);
        ASSERT_EQ(records.fields().size(), 2u);
        EXPECT_EQ(records.value(0), value.substr(0, CsvRecords::kValueKept)) << quoted;
        EXPECT_EQ(records.fields()[0].total, static_cast<std::int64_t>(value.size())) << quoted;
        EXPECT_EQ(records.value(1), "e");
    }
}

class CsvImportTest : public ImportTest {
  protected:
    Status OpenCsv(std::string_view description, std::string_view bytes,
                   CsvOptions options = CsvOptions{}) {
        reader->SetCsvOptions(options);
        importPath = dir.write("import.csv", bytes);
        descPath = description.empty() ? std::string() : dir.write("fields.txt", description);
        return OpenPaths(kLayoutCSV);
    }
    std::vector<int> Ids() const {
        std::vector<int> ids;
        for (int i = 0; i < reader->FieldCount(); ++i) {
            ids.push_back(reader->CurrentFieldId());
            reader->SkipField();
        }
        return ids;
    }
};

TEST_F(CsvImportTest, TheHeaderNamesTheColumns) {
    struct Case {
        const char* description;
        const char* header;
        std::vector<int> ids;
        std::vector<std::string> skipped;
    } cases[] = {
        {"",
         "Item ID,description,UNIT-COST,Date Added,Colour\n",
         {1, 2, 4, 0, 0},
         {"Date Added", "Colour"}},
        {"", "itemid,Buyer_ID,Receive Serial Numbers,,x\n", {1, 20, 31, 0, 0}, {"(column 4)", "x"}},
        // The description chooses the columns read; the others are skipped, and said so.
        {"UnitCost,0\nItemID,0\n", "ItemID,Description,Unit Cost\n", {1, 0, 4}, {"Description"}},
        // Its lines may name a field alone: the header gives the columns.
        {"UnitCost\nItem ID\n", "ItemID,Description,Cost\n", {1, 0, 4}, {"Description"}},
    };
    for (const Case& c : cases) {
        NewHost();
        ASSERT_EQ(OpenCsv(c.description, c.header), 0) << c.header;
        EXPECT_EQ(Ids(), c.ids) << c.header;
        EXPECT_EQ(reader->SkippedColumns(), c.skipped) << c.header;
        EXPECT_TRUE(Messages().empty()) << c.header;
    }
}

TEST_F(CsvImportTest, HeadersThatCannotBeReadAreRefusedBeforeAnyEntry) {
    struct Case {
        const char* description;
        std::string bytes;
        bool header;
        int message;
        std::string parameter;
    } cases[] = {
        {"ItemID,0\nBarCode,0\n", "ItemID,Description\nA,b\n", true,
         importmsg::kCsvFieldNotInHeader, "BarCode"},
        {"", "ItemID,Description,Item ID\n", true, importmsg::kFieldOfTwoColumns, "ItemID"},
        {"", "", true, importmsg::kCsvNoHeader, ""},
        {"", "\r\n,,\r\n", true, importmsg::kCsvNoHeader, ""},
        {"", "ItemID,\"Description\nA,b\n", true, importmsg::kCsvNoHeader, ""},
        {"", "ItemID\nA\n", false, importmsg::kCsvNoColumns, ""},
        // What the header's names mean is settled before any entry: a typo of a field's name
        // would post the field's default into every item.
        {"", "ItemID,Unit Csot\nA,1\n", true, importmsg::kNearColumnName, "Unit Csot"},
        {"", "Price list 2027\n\nItemID,Description,Cost\nA,b,1\n", true, importmsg::kHeaderRowHint,
         "3"},
        {"", "Colour,Size\nred,L\n", true, importmsg::kNoColumnNamesAField, ""},
    };
    for (const Case& c : cases) {
        NewHost();
        CsvOptions options;
        options.header = c.header;
        EXPECT_NE(OpenCsv(c.description, c.bytes, options), 0) << c.bytes;
        ASSERT_EQ(host->shownMessages().size(), 1u) << c.bytes;
        const ShownMessage& m = host->shownMessages()[0];
        EXPECT_EQ(m.number, c.message) << c.bytes;
        if (!c.parameter.empty()) {
            EXPECT_EQ(MessageParameter(m.params, 1), c.parameter);
        }
        EXPECT_FALSE(reader->IsOpen());
    }
}

TEST_F(CsvImportTest, WithoutAHeaderTheDescriptionNamesTheColumnsInOrder) {
    CsvOptions options;
    options.header = false;
    ASSERT_EQ(OpenCsv("ItemID,21\nDescription,40\n", "\"A,1\", Blue \n", options), 0);
    EXPECT_EQ(NextFields(), (std::vector<std::string>{"A,1", "Blue"}));
    EXPECT_EQ(reader->RecordLineNumber(), 1);
}

// The header is no entry; lines and offsets stay the file's.
TEST_F(CsvImportTest, RecordsKeepTheirPlacesAndEmptyRowsAreNoEntries) {
    ASSERT_EQ(OpenCsv("", "ItemID,Description\r\n\r\nA,\"x\r\ny\"\r\n,\r\nB,z\r\n"), 0);
    Status status = 0;
    reader->NextImportRecord(status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(reader->RecordLineNumber(), 3);
    EXPECT_EQ(reader->RecordStartPosition(), 22);
    reader->NextImportRecord(status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(reader->RecordLineNumber(), 6);
    reader->NextImportRecord(status);
    EXPECT_EQ(status, st::kNotFound);
}

// Every value kind read as written; the column names the value in every message.
TEST_F(CsvImportTest, ValuesAreReadAsWritten) {
    enum Kind { kAmount, kInteger, kLong, kYesNo, kString };
    struct Case {
        Kind kind;
        std::string text;
        std::string expected;  // the value read, or empty when refused
        int message;           // the message of the field (a note when the value was read)
    } cases[] = {
        {kAmount, "4", "4.00", 0},
        {kAmount, "12.5", "12.50", 0},
        {kAmount, "1.5E3", "1500.00", 0},
        {kAmount, "$1,234.50-", "-1234.50", 0},
        {kAmount, "2000", "2000.00", 0},
        {kAmount, "1.005", "1.01", importmsg::kCsvRounded},
        {kAmount, "-1.005", "-1.01", importmsg::kCsvRounded},
        {kAmount, "1.2300", "1.23", 0},
        {kAmount, "abc", "", importmsg::kCsvNotANumber},
        {kAmount, "1-2", "", importmsg::kCsvNotANumber},
        {kAmount, "99999999999999999999", "", importmsg::kCsvOutOfRange},
        {kInteger, "12", "12", 0},
        {kInteger, "12.0", "12", 0},
        {kInteger, "12.5", "", importmsg::kCsvNotWhole},
        {kInteger, "70000", "", importmsg::kCsvOutOfRange},
        {kLong, "1,000", "1000", 0},
        {kYesNo, "Yes", "1", 0},
        {kYesNo, "false", "0", 0},
        {kYesNo, "?", "", importmsg::kCsvNotYesNo},
        {kString, "  spaced  ", "  spaced  ", 0},  // inside quotes, blanks are the value's
    };
    for (const Case& c : cases) {
        NewHost();
        ASSERT_EQ(OpenCsv("", "Unit Cost\n\"" + c.text + "\"\n"), 0);
        Status status = 0;
        reader->NextImportRecord(status);
        ASSERT_EQ(status, 0);
        std::string value;
        if (c.kind == kAmount) {
            Decimal d{};
            reader->ReadAmount(d, 2, status);
            value = DecimalToText(d);
        } else if (c.kind == kInteger) {
            std::int16_t v = 0;
            reader->ReadInteger(v, status);
            value = std::to_string(v);
        } else if (c.kind == kLong) {
            std::int32_t v = 0;
            reader->ReadLongInteger(v, status);
            value = std::to_string(v);
        } else if (c.kind == kYesNo) {
            std::uint8_t v = 0;
            reader->ReadYesNo(v, status);
            value = std::to_string(v);
        } else {
            value = std::string(reader->ReadString(40, 40, status));
        }
        const ImportReader::FieldReport& report = reader->LastFieldReport();
        EXPECT_EQ(report.message, c.message) << c.text;
        if (c.expected.empty()) {
            EXPECT_EQ(status, st::kNotFound) << c.text;
            EXPECT_EQ(report.p2, c.text) << c.text;
        } else {
            EXPECT_EQ(status, 0) << c.text;
            EXPECT_EQ(value, c.expected) << c.text;
        }
        if (c.message != 0) {
            EXPECT_EQ(report.column, "Unit Cost") << c.text;
        }
    }
}

TEST_F(CsvImportTest, DecimalCommasAndSemicolons) {
    CsvOptions options;
    options.delimiter = ';';
    options.decimalComma = true;
    ASSERT_EQ(OpenCsv("", "UnitCost;SuggestedRetail\n12,50;1.234,5\n", options), 0);
    Status status = 0;
    reader->NextImportRecord(status);
    Decimal a{}, b{};
    reader->ReadAmount(a, 2, status);
    EXPECT_EQ(status, 0);
    reader->ReadAmount(b, 2, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(DecimalToText(a), "12.50");
    EXPECT_EQ(DecimalToText(b), "1234.50");
}

// Texts are converted from the file's encoding into the code page of the company's records
// (Latin-1 here); what cannot be converted, or is longer than its field, is an error of the
// field, never a stand-in character or a silent cut.
TEST_F(CsvImportTest, TextsAreConvertedAndCheckedAgainstTheirField) {
    struct Case {
        Charset encoding;
        bool cutLongTexts;
        std::size_t capacity;
        std::string text;
        std::string stored;  // in Latin-1; empty when refused
        int message;
        std::string p2, p3;
    } cases[] = {
        {Charset::kUtf8, false, 20, "Caf\xC3\xA9 cr\xC3\xA8me", "Caf\xE9 cr\xE8me", 0, "", ""},
        {Charset::kWindows1252, false, 20, "Caf\xE9 \x93ok\x94", "", importmsg::kCsvNotInCodePage,
         "\xE2\x80\x9C", "latin1"},
        {Charset::kCp850, false, 20, "Caf\x82", "Caf\xE9", 0, "", ""},
        {Charset::kUtf8, false, 20, "snow \xE2\x98\x83", "", importmsg::kCsvNotInCodePage,
         "\xE2\x98\x83", "latin1"},
        {Charset::kUtf8, false, 20, "bad \xC3(", "", importmsg::kCsvBadBytes, "utf-8", ""},
        {Charset::kUtf8, false, 4, "abcdef", "", importmsg::kCsvTooLong, "6", "4"},
        // Characters count, not bytes: four two-byte letters fill a field of four.
        {Charset::kUtf8, false, 4, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "\xE9\xE9\xE9\xE9", 0, "",
         ""},
        {Charset::kUtf8, true, 4, "abcdef", "abcd", 0, "", ""},
        {Charset::kUtf8, false, 20, "a\nb", "", importmsg::kCsvLineBreak, "", ""},
    };
    for (const Case& c : cases) {
        NewHost();
        CsvOptions options;
        options.encoding = c.encoding;
        options.cutLongTexts = c.cutLongTexts;
        ASSERT_EQ(OpenCsv("", "Description\n\"" + c.text + "\"\n", options), 0);
        Status status = 0;
        reader->NextImportRecord(status);
        const std::string value(reader->ReadString(c.capacity, c.capacity, status));
        const ImportReader::FieldReport& report = reader->LastFieldReport();
        EXPECT_EQ(report.message, c.message) << c.text;
        EXPECT_EQ(report.p2, c.p2) << c.text;
        EXPECT_EQ(report.p3, c.p3) << c.text;
        if (c.message == 0) {
            EXPECT_EQ(status, 0) << c.text;
            EXPECT_EQ(value, c.stored) << c.text;
        } else {
            EXPECT_EQ(status, st::kNotFound) << c.text;
        }
    }
}

// --transliterate stores what the code page lacks as its nearest plain form, with a note; a
// character that has none is still refused. --line-breaks space joins a text's lines.
TEST_F(CsvImportTest, NearestCharactersAndLineBreaksAsBlanks) {
    struct Case {
        std::string text;
        bool transliterate, lineBreaks;
        std::string stored;  // in Latin-1; empty when refused
        int message;
    } cases[] = {
        {"Mug \xE2\x80\x9CHarbour\xE2\x80\x9D \xE2\x80\x93 blue\xE2\x80\xA6", true, false,
         "Mug \"Harbour\" - blue...", importmsg::kTransliterated},
        {"Caf\xC3\xA9\xC2\xA0"
         "bar",
         true, false,
         "Caf\xE9\xA0"
         "bar",
         0},
        {"snow \xE2\x98\x83", true, false, "", importmsg::kCsvNotInCodePage},
        {"two\r\nlines\nthree", false, true, "two lines three", 0},
        {"two\r\nlines", false, false, "", importmsg::kCsvLineBreak},
    };
    for (const Case& c : cases) {
        NewHost();
        CsvOptions options;
        options.transliterate = c.transliterate;
        options.lineBreaksAsBlanks = c.lineBreaks;
        ASSERT_EQ(OpenCsv("", "Description\n\"" + c.text + "\"\n", options), 0);
        Status status = 0;
        reader->NextImportRecord(status);
        const std::string value(reader->ReadString(40, 40, status));
        EXPECT_EQ(reader->LastFieldReport().message, c.message) << c.text;
        if (c.stored.empty()) {
            EXPECT_EQ(status, st::kNotFound) << c.text;
        } else {
            EXPECT_EQ(status, 0) << c.text;
            EXPECT_EQ(value, c.stored) << c.text;
        }
    }
}

// The rejected entries file holds whole records only: a failed write is taken back whole, the
// header row with the record it came with, and the next record brings the header again.
TEST_F(CsvImportTest, AFailedWriteOfARejectedRecordLeavesNoPartOfIt) {
    for (int failAt : {1, 2}) {
        NewHost();
        FailingWriter writer(failAt, ENOSPC);
        reader->UseWriter(writer);
        ASSERT_EQ(OpenCsv("", "\xEF\xBB\xBFItemID,Description\nA1,\"one\ntwo\"\nA2,x\nA3,y\n"), 0);
        std::vector<Status> copies;
        for (int i = 0; i < 3; ++i) {
            Status status = 0;
            reader->NextImportRecord(status);
            ASSERT_EQ(status, 0);
            reader->CopyRejectedEntry(status);
            copies.push_back(status);
        }
        Status closed = 0;
        reader->CloseImport(closed);
        const std::string filed = dir.read("data/EXC.CSV");
        const std::string header = "\xEF\xBB\xBFItemID,Description\r\n";
        if (failAt == 1) {
            EXPECT_NE(copies[0], 0);
            EXPECT_EQ(filed, header + "A2,x\r\nA3,y\r\n");
        } else {
            EXPECT_NE(copies[1], 0);
            EXPECT_EQ(filed, header + "A1,\"one\ntwo\"\r\nA3,y\r\n");
        }
    }
}

}  // namespace
}  // namespace itpost::testing
