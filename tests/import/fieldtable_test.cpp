// The field table: description records, building it from the file, the bad-record window, the
// name matching and the walk through the table.
#include <sys/stat.h>

#include "host/forwarding_host.h"
#include "import_fixture.h"

namespace itpost::testing {
namespace {

struct RecordCase {
    std::string record;
    bool valid;
    std::string name;  // upper case
    int width;
    std::string pattern;  // the date pattern afterwards ("" : unchanged)
};

class FieldDescription : public ImportTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(FieldDescription, ParsesOrRefuses) {
    const RecordCase& c = GetParam();
    ImportReader::FieldEntry entry{};
    Status status = 99;
    reader->ParseFieldDescription(entry, c.record, status);
    if (!c.valid) {
        EXPECT_EQ(status, st::kNotFound) << c.record;
        EXPECT_TRUE(reader->DatePattern().empty());
        return;
    }
    EXPECT_EQ(status, 0) << c.record;
    EXPECT_EQ(entry.name.str(), c.name);
    EXPECT_EQ(entry.width, c.width);
    EXPECT_EQ(reader->DatePattern().str(), c.pattern);
}

INSTANTIATE_TEST_SUITE_P(
    Records, FieldDescription,
    ::testing::Values(
        RecordCase{"ItemID,21", true, "ITEMID", 21, ""},
        RecordCase{"itemid , 21 ; the key", true, "ITEMID", 21, ""},
        RecordCase{"Notes,30,", true, "NOTES", 30, ""},
        RecordCase{"Price,10,DD.MM.YYYY", true, "PRICE", 10, "DD.MM.YYYY"},
        RecordCase{"Price,10,mm-dd-yy", true, "PRICE", 10, "mm-dd-yy"},
        RecordCase{"Price,10,MMDDYYYY,anything after a third comma", true, "PRICE", 10, "MMDDYYYY"},
        RecordCase{"Price,0", true, "PRICE", 0, ""},
        RecordCase{" ;not a comment", false, "", 0, ""},
        RecordCase{"Price,10,MM/DD", false, "", 0, ""},
        RecordCase{"Price,10,M/D/YY", false, "", 0, ""},
        RecordCase{"Price,10,MM/DD/YYY", false, "", 0, ""}, RecordCase{"Qty,1O", false, "", 0, ""},
        RecordCase{"Qty,-1", false, "", 0, ""}, RecordCase{"Qty", false, "", 0, ""},
        RecordCase{"Qty,", false, "", 0, ""}, RecordCase{",5", false, "", 0, ""},
        RecordCase{"", false, "", 0, ""},
        RecordCase{"Qty,99999", false, "", 0, ""},  // beyond a 16-bit width
        // Lengths: the record before its comment at most 81, a name at most 32, a
        // pattern at most 20; a comment of any length.
        RecordCase{"A,1" + std::string(78, ' '), true, "A", 1, ""},
        RecordCase{"A,1" + std::string(79, ' '), false, "", 0, ""},
        RecordCase{"A,1;" + std::string(500, 'c'), true, "A", 1, ""},
        RecordCase{std::string(32, 'N') + ",1", true, std::string(32, 'N'), 1, ""},
        RecordCase{std::string(33, 'N') + ",1", false, "", 0, ""},
        RecordCase{"D,8,MM-DD-YYYY" + std::string(11, '-'), false, "", 0, ""},  // 21 characters
        RecordCase{"D,8,MM-DD-YYYY" + std::string(10, '-'), true, "D", 8,
                   "MM-DD-YYYY" + std::string(10, '-')}));

TEST_F(ImportTest, CommentsAndEmptyLinesAreSkippedAndTheCountIsTheRecords) {
    ASSERT_EQ(Open("; fields of the test\r\n"
                   "\r\n"
                   "ItemID,21\r\n"
                   ";" +
                       std::string(5000, 'x') +
                       "\r\n"  // a comment longer than any buffer
                       "Description, 40 ; the text\r\n"
                       "Notes,30,\r\n",
                   "", kLayoutDEL),
              0);
    EXPECT_EQ(fieldCount, 3);
    EXPECT_EQ(reader->FieldCount(), 3);
    EXPECT_EQ(reader->FieldWidth(1), 40);
    EXPECT_EQ(reader->DatePattern().str(), "MM/DD/YY");  // the default
    EXPECT_TRUE(Messages().empty());
}

TEST_F(ImportTest, TheLastValidDatePatternWinsAndIsKeptInUpperCase) {
    ASSERT_EQ(Open("A,1,mm/dd/yy\nB,1,dd.mm.yyyy\nC,1\n", "", kLayoutDEL), 0);
    EXPECT_EQ(reader->DatePattern().str(), "DD.MM.YYYY");
}

// The window of a bad record, read off the screen while it is up (when the plain text is shown).
class WindowSnapshotHost : public ForwardingHost {
  public:
    WindowSnapshotHost(RealHost& real) : ForwardingHost(real), real_(real) {}
    void showText(std::string_view text) override {
        rows.clear();
        for (int r = 1; r <= 25; ++r) rows.push_back(real_.screen().rowText(r));
        depth = real_.screen().windowDepth();
        ForwardingHost::showText(text);
    }
    std::vector<std::string> rows;
    int depth = 0;

  private:
    RealHost& real_;
};

TEST_F(ImportTest, ABadRecordShowsItsWindowAndTheImportIsRefused) {
    WindowSnapshotHost snap(*host);
    ImportReader r(snap);
    descPath = dir.write("fields.txt", "ItemID,21\r\nPrice,1O  ; width with a letter\r\nX,1\r\n");
    importPath = dir.write("import.dat", "A001,5\r\n");
    Status status = 0;
    std::int16_t count = 0;
    r.OpenImport(importPath, descPath, Text<9>::From("EXC"), kLayoutDEL, count, status);
    EXPECT_EQ(status, st::kNotFound);
    EXPECT_EQ(count, 3);  // left as counted
    EXPECT_FALSE(r.IsOpen());
    ASSERT_EQ(snap.rows.size(), 25u);
    EXPECT_EQ(snap.depth, 1);
    // Window 2,6 - 79,12: inside positions (c, r) are absolute (2 + c, 6 + r).
    EXPECT_EQ(snap.rows[8 - 1].substr(3 - 1, 34), "Bad field table description record");
    EXPECT_EQ(snap.rows[9 - 1].substr(3 - 1, 5), "\x19 \x19 \x19");
    EXPECT_EQ(snap.rows[11 - 1].substr(3 - 1, 33), "Price,1O  ; width with a letter  ");
    ASSERT_EQ(host->shownTexts().size(), 1u);
    EXPECT_EQ(host->shownTexts()[0], "Import request will be aborted");
    EXPECT_EQ(host->screen().windowDepth(), 0);  // closed again
    ASSERT_EQ(host->shownMessages().size(), 1u);
    EXPECT_EQ(host->shownMessages()[0].number, importmsg::kBadDescription);
    EXPECT_EQ(host->shownMessages()[0].group, 8);
    EXPECT_EQ(host->shownMessages()[0].label, "OpenImport");
    EXPECT_EQ(MessageParameter(host->shownMessages()[0].params, 1), descPath);
}

TEST_F(ImportTest, TheWindowOfABadRecordNamesItsLineAsAnEditorCountsIt) {
    // The line reader takes two line ends in a row for one; the user's editor does not.
    struct Case {
        const char* what;
        std::string description;
        int line;
    };
    const Case cases[] = {
        {"LF lines, a comment and an empty line",
         "ItemID,21\n; a comment\n\nDescription,40\nDescripton40\n", 5},
        {"CR LF lines, two empty ones", "ItemID,21\r\n\r\n\r\nDescripton40\r\n", 4},
        {"CR lines", "ItemID,21\r\rDescripton40\r", 3},
        {"the first line", "Descripton40\nItemID,21\n", 1},
        {"the last line without its line end", "ItemID,21\nDescripton40", 2},
        {"after a comment longer than a buffer", ";" + std::string(9000, 'c') + "\nX\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NewHost();
        WindowSnapshotHost snap(*host);
        ImportReader r(snap);
        descPath = dir.write("fields.txt", c.description);
        importPath = dir.write("import.dat", "A001\r\n");
        Status status = 0;
        std::int16_t count = 0;
        r.OpenImport(importPath, descPath, Text<9>::From("EXC"), kLayoutDEL, count, status);
        EXPECT_EQ(status, st::kNotFound);
        ASSERT_EQ(snap.rows.size(), 25u);
        // Beside the arrows, which stay as they are.
        EXPECT_EQ(snap.rows[9 - 1].substr(3 - 1, 5), "\x19 \x19 \x19");
        EXPECT_EQ(snap.rows[9 - 1].substr(3 - 1 + 5, 50),
                  "  line " + std::to_string(c.line) + " of the field description file" +
                      std::string(50 - 37 - std::to_string(c.line).size(), ' '));
    }
}

TEST(FieldNames, TheNearestFieldNameIsOneSlipOfTheKeysAway) {
    const std::pair<const char*, const char*> cases[] = {
        {"Descripton", "Description"},    // a letter missing
        {"Descriptionn", "Description"},  // one more
        {"Taxble", "Taxable"},
        {"UnitCots", "UnitCost"},  // two swapped
        {"SuggestedRetial", "SuggestedRetail"},
        {"Item ID", "ItemID"},  // blanks, '_' and '-' and case do not count
        {"unit_cost", "UnitCost"},
        {"vendor-part", "VendorPart"},
        {"PhysicalCuontGrup", "PhysicalCountGroup"},  // a long name allows more slips
        {"Price", ""},                                // no field's name
        {"Notes", ""},
        {"Tax", ""},  // Taxable is four letters away
        {"", ""},
        {"  ", ""},
    };
    for (const auto& [given, nearest] : cases) EXPECT_EQ(NearestFieldName(given), nearest) << given;
}

TEST_F(ImportTest, NamesSkippedByTheFieldTableAreListedOnceEachWithTheirLines) {
    ASSERT_EQ(Open("; the fields\n"
                   "ItemID,21\n"
                   "Descripton,40\n"
                   "taxable,1\n"
                   "Notes,30\n"
                   "\n"
                   "TAXABLE,1\n"
                   "notes,5\n"
                   "Taxable,1\n"
                   "Item ID,21\n",
                   "", kLayoutSDF),
              0);
    reader->MatchFieldNames(kItemFieldNames);
    const std::vector<ImportReader::SkippedFieldName> skipped = reader->SkippedFieldNames();
    ASSERT_EQ(skipped.size(), 4u);
    EXPECT_EQ(skipped[0].given, "Descripton");
    EXPECT_EQ(skipped[0].nearest, "Description");
    EXPECT_FALSE(skipped[0].repeated);
    EXPECT_EQ(skipped[0].lines, (std::vector<std::int32_t>{3}));
    // An unknown name given twice is one note, with both its lines.
    EXPECT_EQ(skipped[1].given, "Notes");
    EXPECT_EQ(skipped[1].nearest, "");
    EXPECT_EQ(skipped[1].lines, (std::vector<std::int32_t>{5, 8}));
    // A field named three times: read at its first line, skipped at the others.
    EXPECT_EQ(skipped[2].given, "taxable");
    EXPECT_TRUE(skipped[2].repeated);
    EXPECT_EQ(skipped[2].lines, (std::vector<std::int32_t>{4, 7, 9}));
    // Near a field that is read already: no name is suggested.
    EXPECT_EQ(skipped[3].given, "Item ID");
    EXPECT_EQ(skipped[3].nearest, "");
    EXPECT_EQ(skipped[3].lines, (std::vector<std::int32_t>{10}));
}

TEST_F(ImportTest, AFieldTableWithoutSkippedNamesListsNone) {
    ASSERT_EQ(Open("ItemID,21\nDescription,40\n", "", kLayoutDEL), 0);
    reader->MatchFieldNames(kItemFieldNames);
    EXPECT_TRUE(reader->SkippedFieldNames().empty());
}

TEST_F(ImportTest, TheWindowCutsALongRecordAndNamesAnEmptyOne) {
    WindowSnapshotHost snap(*host);
    ImportReader r(snap);
    std::string record = "Name," + std::string(70, '9');
    r.ShowBadDescription(record);
    EXPECT_EQ(snap.rows[11 - 1].substr(2, 60), record.substr(0, 60));
    EXPECT_EQ(snap.rows[11 - 1].substr(62, 2), "  ");
    r.ShowBadDescription("");
    EXPECT_EQ(snap.rows[11 - 1].substr(2, 20), "<Empty Input Record>");
}

TEST_F(ImportTest, ADescriptionWithoutRecordsIsAMemoryRefusalThenTheImportMessage) {
    EXPECT_EQ(Open("; only comments\r\n\r\n", "x\r\n", kLayoutDEL), 1);
    ASSERT_EQ(Messages(), (std::vector<std::pair<int, int>>{{13, 0}, {67, 8}}));
    EXPECT_EQ(host->shownMessages()[0].label, "BuildFT");
    EXPECT_FALSE(reader->IsOpen());
}

TEST_F(ImportTest, AMissingDescriptionFileIsItsErrorAndTheImportMessage) {
    importPath = dir.write("import.dat", "x\r\n");
    descPath = dir.file("none.txt");
    EXPECT_EQ(OpenPaths(kLayoutDEL), st::kFileNotFound);
    EXPECT_EQ(Messages(), (std::vector<std::pair<int, int>>{{67, 8}}));
}

// A read error while the description is read ends the build with that error (a directory opens
// for reading but every read fails) instead of reading on for ever.
TEST_F(ImportTest, AReadErrorOfTheDescriptionEndsTheBuild) {
    importPath = dir.write("import.dat", "x\r\n");
    descPath = dir.makeDirectory("fields.dir");
    Status status = OpenPaths(kLayoutDEL);
    EXPECT_NE(status, 0);
    EXPECT_NE(status, st::kNotFound);
    EXPECT_EQ(Messages(), (std::vector<std::pair<int, int>>{{67, 8}}));
}

TEST_F(ImportTest, NamesMatchOnceAndUnknownNamesKeepIdZero) {
    ASSERT_EQ(
        Open("taxable,1\nNotes,30\nTAXABLE,1\nItemID,21\nReceiveSerialNumbers,1\n", "", kLayoutSDF),
        0);
    std::vector<int> ids;
    for (int i = 0; i < 5; ++i) {
        ids.push_back(reader->CurrentFieldId());
        reader->SkipField();
    }
    EXPECT_EQ(ids, (std::vector<int>{6, 0, 0, 1, 31}));
    EXPECT_EQ(reader->CurrentFieldIndex(), 0);  // back to the first entry after the last
    EXPECT_EQ(reader->FieldNameOf(6), "TAXABLE");
    EXPECT_EQ(reader->FieldNameOf(31), "RECEIVESERIALNUMBERS");
    EXPECT_EQ(reader->FieldNameOf(7), "7");  // no entry has VendorID
}

TEST(FieldNames, TheBuiltInListHas31NamesIn385Characters) {
    EXPECT_EQ(kItemFieldNames.size(), 385u);
    EXPECT_EQ(std::count(kItemFieldNames.begin(), kItemFieldNames.end(), ','), 30);
    EXPECT_EQ(kItemFieldNames.substr(0, 7), "ItemID,");
}

TEST_F(ImportTest, ClosingReleasesTheTable) {
    ASSERT_EQ(Open("ItemID,21\n", "A\r\n", kLayoutDEL), 0);
    Status status = 1;
    reader->CloseImport(status);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(reader->IsOpen());
    EXPECT_EQ(reader->FieldCount(), 0);
}

}  // namespace
}  // namespace itpost::testing
