// Writes the seed corpora of the fuzz targets: make_seeds <corpus root>. Each target gets a
// folder of its own (fieldtable, records, csv, sheet, run, exceptions, setup) with inputs in its
// format, taken from the sample files of examples/, from the files a run of the sample imports
// leaves and from the kinds of entry, description and worksheet the tests use. Existing files of
// the folders (inputs the fuzzers found) are kept.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host/real_host.h"
#include "host/startup.h"
#include "ic/company.h"
#include "posting/module.h"
#include "support/company_fixture.h"
#include "support/sheet_writer.h"
#include "support/temp_dir.h"
#include "workbook_checks.h"

using namespace itpost;
namespace fs = std::filesystem;
using testing::Date;
using testing::Number;
using testing::SheetWriter;
using testing::Skip;
using testing::Value;

namespace {

// main sets this before its first Seed call. While it is empty, Seed would build paths such as
// "/fieldtable" at the top of the file system.
std::string root;
// Runs on through all targets rather than starting again in each folder: fieldtable takes seed-1
// to seed-9, so records begins at seed-10. A Seed call added or removed in the middle renumbers
// every seed after it, and a rerun over an old corpus then writes different bytes under known
// names and leaves surplus old seeds behind.
int counter = 0;

// Making the folder again on each call does no harm, since create_directories accepts one that
// exists. It throws when it cannot make the folder, and as main catches nothing, the program then
// ends with the seeds written so far left in place. Only the file of the same number is replaced,
// so inputs with names of another form stay.
void Seed(const std::string& target, std::string_view bytes) {
    fs::create_directories(root + "/" + target);
    fuzz::WriteFile(root + "/" + target + "/seed-" + std::to_string(++counter), bytes);
}

// Builds the <first byte> <description> NUL <import> form that the run target takes apart. The
// description must hold no NUL of its own, because the separator could then not be told from it.
// The import may hold NULs, as binary worksheets can: it is appended by its length, not up to a
// terminator.
std::string Joined(char first, std::string_view description, std::string_view import) {
    std::string s(1, first);
    s.append(description);
    s.push_back('\0');
    s.append(import);
    return s;
}

// ITPOST_SOURCE_DIR has to be a string literal, since it is pasted to the next one at compile
// time. The samples are therefore looked up where the sources were at build time, not under the
// corpus root.
std::string Example(const std::string& name) {
    return fuzz::ReadFile(ITPOST_SOURCE_DIR "/examples/" + name);
}

// The order matters: these eleven fields line up one by one with the eleven values of the first
// entry in kDelEntries.
const std::string kDelFields =
    "ItemID,21\nDescription,40\nItemType,1\nDepartmentID,4\n"
    "BuyerID,1\nUnitCost,12\nSuggestedRetail,12\nTaxable,1\n"
    "VendorID,8\nSellingMultiple,6\nReceiveSerialNumbers,1\n";

// The entries differ in their line ends as well as their values: CR LF, a bare LF, an empty line,
// a lone CR, and at last no line end but the byte 0x1A, the old DOS end-of-file mark. In the
// second entry the unquoted $1,234.50 has a comma that also separates values, so splitting at
// commas gives twelve values for eleven fields. In the fourth, 70000 is too large for a 16-bit
// integer and 12- carries its sign at the end.
const std::string kDelEntries =
    "\"HT 2001\",\"Widget, large\",\"\",10,\"J\",\"12.50\",\"19.99\",\"Y\",4410,1,\"N\"\r\n"
    "\"HT 2002\",'Quote \"inside\"',T,10,M,1234,$1,234.50,n,0,12,?\r\n"
    "\"SV 120\",\"Service\",\"I\",40,\"\",\"0\",\"6.00\",\"Y\",,1,\r\n"
    "\"ZZ 1\",\"Bad department\",\"\",99,\"Q\",\"-1\",\"1.5E2\",\"X\",12-,70000,1\r\n"
    "\"HT 1001\",\"Existing item, updated\",\"\",10,\"J\",\"2.00E+001\",\"5E-1\",\"T\",1,1,\"Y\"\n"
    "\r\n"
    "\"HT 2003\",\"Short\"\r"
    "HT 2004,unquoted,,20,W,.5,1.,F,+7,3,0\x1A";

// The widths add up to 57 characters (10+20+4+2+10+10+1), the length of a full line in
// kSdfEntries. A changed width shifts every later field, so the entries must then be laid out
// anew.
const std::string kSdfFields =
    "ItemID,10\nDescription,20\nDepartmentID,4\nBuyerID,2\n"
    "UnitCost,10\nSuggestedRetail,10\nTaxable,1\n";

// Values are found by position alone: DepartmentID begins at offset 30, BuyerID at 34, UnitCost at
// 36, SuggestedRetail at 46 and Taxable at 56. The blanks are therefore part of the data. The line
// "short" ends inside the first field, and the empty line after it has no field at all.
const std::string kSdfEntries =
    "HT 2101   Hammer              10  J 12.50     19.99     Y\r\n"
    "HT 2102   Saw                 20  M 1,234.50  -5        N\r\n"
    "  HT 2103 Leading blanks      30  R 1E2       12-       ?\r\n"
    "short\r\n"
    "\r\n"
    "SV 130    Service line        40    0         6         T\r\n";

// Without the header, row 0 is missing and the entries still begin at row 1, so the reader meets
// data where it could expect column names.
std::string Sheet(bool header = true) {
    SheetWriter sheet;
    if (header) sheet.row(0, {"ItemID", "Description", "UnitCost", "Taxable", "DepartmentID"});
    // Row 5 is written cell by cell with column 3 before column 1, so that its columns run
    // backwards. Row 3 holds both kinds of quote in one text, which leaves neither free to enclose
    // it plainly.
    sheet.row(1, {"HT 2201", "Sheet item", Number(12.5), "Y", Number(10)})
        .row(2, {"HT 2202", "Text, with comma", Number(-3.25), "N", Number(20)})
        .row(3, {"HT 2203", "\"quoted\" and 'apostrophes', both", Number(1e20), "T", Skip()})
        .row(4, {"HT 2204", Date(2026, 3, 16), Value(7, 5), Skip(), Number(30)})
        .cell(5, 3, "late cell")
        .cell(5, 1, "earlier column");
    return sheet.bytes();
}

// The files a posting run of an import into the sample company leaves under the exceptions name
// EXC, as an input of fuzz_exceptions: the flags byte naming the rejected entries file's layout,
// then the report, the rejects file and the rejected entries file, NUL between them.
std::string RunFiles(const std::string& import, const std::string& fields, std::uint16_t layout,
                     std::uint8_t layoutFlags) {
    // The scratch directory lives as long as this call, so the files of the run have to be copied
    // into the returned string before it ends.
    testing::TempDir dir;
    const std::string data = dir.file("company");
    std::string error;
    // Without a company there is no run to take files from, so the whole program stops with status
    // 1. Seeds written before this point stay, and std::exit does not run the destructors of
    // locals such as dir.
    if (SetupCompany(Example("company.json"), data, error) != 0) {
        std::fprintf(stderr, "make_seeds: set-up: %s\n", error.c_str());
        std::exit(1);
    }
    RealHostOptions options;
    options.dataDirectory = data;
    // A fixed date and time, the same as the run target uses, keep the run from depending on the
    // day the seeds are made.
    options.fixedDate = testing::DefaultRunDate();
    options.fixedTime = ClockTime{10, 30};
    options.presenter = PresenterMode::kOff;
    RunRequest& request = options.request;
    request.importPath = ITPOST_SOURCE_DIR "/examples/" + import;
    // An empty name has to stay an empty path. Joined to the folder, it would name the examples
    // directory itself as the description file.
    request.descriptionPath = fields.empty() ? "" : ITPOST_SOURCE_DIR "/examples/" + fields;
    request.record.ImportFileName.assign(request.importPath);
    request.record.DescriptionFileName.assign(request.descriptionPath);
    request.record.ExceptionsFileName.assign("EXC");
    request.record.LayoutCode = layout;
    {
        // The inner block ends the host's life before any file is read below, so its destructor
        // has already run by then. The posting result is dropped on purpose: the files a run
        // leaves are wanted whether or not it reports a failure.
        RealHost host(options);
        StartModule(host, [&] { (void)RunItemPosting(host); });
    }
    // Indexed by the low two bits of the flags. Flags of 2 | 16 make 18, and 18 & 3 is 2, which
    // picks EXC.SDF. Nothing compares these bits with the layout argument, so a caller must pass a
    // pair that agrees.
    static constexpr const char* kExtensions[] = {"", ".DEL", ".SDF", ".CSV"};
    std::string s(1, static_cast<char>(layoutFlags));
    s += fuzz::ReadFile(data + "/EXC.RPT");
    s.push_back('\0');
    s += fuzz::ReadFile(data + "/EXC.ERR.jsonl");
    s.push_back('\0');
    // With both low bits clear, as for a worksheet run, which writes no rejected entries file,
    // nothing is added. The input then ends at the second NUL and its third part is empty.
    if (layoutFlags & 3) s += fuzz::ReadFile(data + "/EXC" + kExtensions[layoutFlags & 3]);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds CORPUS-ROOT\n");
        return 2;
    }
    root = argv[1];

    // Field description files.
    for (const char* name : {"items-del.fld", "items-sdf.fld", "items-tbx.fld"})
        Seed("fieldtable", Example(name));
    Seed("fieldtable", kDelFields);
    Seed("fieldtable", fuzz::EveryFieldDescription(12, "MM/DD/YYYY"));
    // A description with lines but without a single field.
    Seed("fieldtable", "; comment only\n\n;\n");
    // Mixes forms within one short file: a date pattern followed by a comment, blanks around the
    // comma, a lone CR as a line end and a width of zero.
    Seed("fieldtable", "ItemID,21,DD-MM-YY ; trailing comment\r\nDescription , 40\rFoo,0\n");
    // The same name four times, each line odd in another way: no width, a width that is no number,
    // one beyond a 16-bit integer (at most 32767) and an irregular date pattern.
    Seed("fieldtable", "ItemID\nItemID,abc\nItemID,99999\nItemID,21,MMDDD\n");
    // The 5000-character comment makes a very long line. The field after it shows whether the
    // reader finds its place again at the next line.
    Seed("fieldtable", "ItemID,21;" + std::string(5000, 'c') + "\nDescription,40\n");

    // Records, DEL (flags odd) and SDF (flags even).
    const std::string delExample = Example("items.del"), sdfExample = Example("items.sdf");
    Seed("records", Joined(1, Example("items-del.fld"), delExample));
    Seed("records", Joined(0, Example("items-sdf.fld"), sdfExample));
    Seed("records", Joined(3, kDelFields, kDelEntries));
    Seed("records", Joined(4, kSdfFields, kSdfEntries));
    // An overlong record followed by an ordinary one, to exercise how reading goes on after a line
    // of 5000 characters.
    Seed("records", Joined(5, kDelFields, std::string(5000, 'x') + "\r\n\"HT 1\",\"after\"\r\n"));
    // Joined is left out on purpose: with no NUL, these bytes have the form that Split takes as an
    // import alone, under the default description.
    Seed("records", std::string(1, 7) + kDelEntries);

    // CSV: flags byte, then the file (bits 0-1 delimiter, 2 no header, 3-4 encoding, 5 decimal
    // commas, 6 long texts cut).
    Seed("csv", std::string(1, 0) + Example("items.csv"));
    // The third line has six values under five headings, the fourth is made of empty values, and
    // the quote opened in HT 3 is never closed, so the text can run on over the line end into HT
    // 4.
    Seed("csv", std::string(1, 0) +
                    "\xEF\xBB\xBFItem ID,Description,Unit Cost,Taxable,Colour\r\n"
                    "HT 1,\"Mug \"\"Corner\"\", \nlogo\",1.005,Y,red\r\n"
                    "HT 2,'Classic',12.5,?,x,extra\r\n,,,,\r\nHT 3,\"open,1,N\r\nHT 4,ok,4,N\r\n");
    // The flags 1 | 32 choose delimiter 1 and decimal commas, under which 1.234,50 stands for
    // 1234.50. The single byte E9 is not valid UTF-8 here.
    Seed("csv", std::string(1, 1 | 32) + "ItemID;Description;UnitCost\nHT 5;Caf\xE9;1.234,50\n");
    // The flags 4 | 8 mean no header and encoding 1. The text has one character that Western code
    // pages hold and one, U+2603, that windows-1252 does not.
    Seed("csv", std::string(1, 4 | 8) + "HT 6,Caf\xC3\xA9 \xE2\x98\x83,1,2\n");

    // Worksheets.
    Seed("sheet", Example("items.tbx"));
    Seed("sheet", Sheet());
    Seed("sheet", Sheet(false));
    {
        SheetWriter bad;
        // A worksheet that stops after its last cell without the closing mark.
        bad.row(0, {"ItemID"}).row(1, {"HT 2301"}).endMark(false);
        Seed("sheet", bad.bytes());
        SheetWriter big;
        testing::SheetCell wide = Number(1);
        wide.extraGroups = 40;
        big.row(1, {"HT 2302", wide}).rowLimit(3);
        Seed("sheet", big.bytes());
    }

    // DIF files: the spreadsheets' exports of the items table, and the forms they write by hand:
    // doubled and plain inner quotes, texts over lines, indicators, CR LF, a damaged tuple, no
    // EOD.
    for (const char* name : {"items-calc.dif", "items-gnumeric.dif"}) {
        const std::string dif =
            fuzz::ReadFile(ITPOST_SOURCE_DIR "/tests/fixtures/workbooks/" + std::string(name));
        // A fixture that reads as empty is passed over rather than seeded as an empty input. The
        // counter then does not advance, so the numbers of later seeds move down.
        if (!dif.empty()) Seed("dif", dif);
    }
    // Stops just after the DATA heading, so that a body can be appended. It announces 3 vectors
    // and 3 tuples, which suits the body below: a heading row and two entries of three cells each.
    const std::string difHeader =
        "TABLE\n0,1\n\"items\"\nVECTORS\n0,3\n\"\"\nTUPLES\n0,3\n\"\"\nDATA\n0,0\n\"\"\n";
    // The last cell of HT 2 has a date where a numeric cell carries its number.
    Seed("dif", difHeader +
                    "-1,0\nBOT\n1,0\n\"Item ID\"\n1,0\n\"Description\"\n1,0\n\"Unit Cost\"\n"
                    "-1,0\nBOT\n1,0\n\"HT 1\"\n1,0\n\"Mug \"\"Corner\"\" logo\"\n0,12.5\nV\n"
                    "-1,0\nBOT\n1,0\n\"HT 2\"\n1,0\n\"Tape \"slim\"\n5 m\"\n0,2026-03-01\nV\n"
                    "-1,0\nEOD\n");
    // Keywords in lower and mixed case, a numeric cell with nothing after its comma, a text
    // without quotes, and a -1 record that is neither BOT nor EOD. One text is opened and never
    // closed, and the file ends on a bare V without a line end.
    Seed("dif",
         "\xEF\xBB\xBFtable\r\n0,1\r\n\"\"\r\nLABEL\r\n1,0\r\n\"x\"\r\nData\r\n0,0\r\n\"\"\r\n"
         "-1,0\r\nBOT\r\n0,1\r\nTRUE\r\n0,0\r\nNA\r\n0,0\r\nERROR\r\n0,\r\nV\r\n1,0\r\nplain\r\n"
         "-1,0\r\nBOT\r\n0,5\r\nVALID\r\n-1,0\r\nXYZ\r\n-1,0\r\nBOT\r\n1,0\r\n\"open\r\n"
         "-1,0\r\nBOT\r\n1,0\r\n\"\"\"\"\r\n0,1.5E-3\r\nV");
    // Not DIF at all but comma-separated text, for the path where the expected heading is missing.
    Seed("dif", "Item ID,Description\nHT 1,Mug\n");

    // Workbooks: flags byte (bit 0 the input is the parts of the archive, name NUL content NUL
    // ..., not the file; bits 1-2 the sheet asked for), then the file or the parts. The files
    // the spreadsheet programs made of the items table and hostile ones, and parts that hold
    // every kind of cell.
    for (const char* name :
         {"items-calc.xlsx", "items-gnumeric.xlsx", "items-gnumeric.ods", "column-1000000.ods",
          "column-1000000.xlsx", "doctype-entities.xlsx", "missing-sheet-part.xlsx",
          "truncated.xlsx", "text-document.ods", "bomb-repeated-rows.ods",
          "bomb-repeated-cells.ods", "bomb-nesting.ods", "bomb-nesting.xlsx"})
        Seed("workbook",
             std::string(1, '\0') + fuzz::ReadFile(ITPOST_SOURCE_DIR "/tests/fixtures/workbooks/" +
                                                   std::string(name)));
    // The flags passed here must have bit 0 set. Otherwise the target would write the list of
    // parts to disk as if it were the workbook file itself.
    const auto parts = [](char flags,
                          std::initializer_list<std::pair<const char*, std::string>> list) {
        return std::string(1, flags) + fuzz::Parts(list);
    };
    // No blank at the front, unlike odsNs below: the places that use this one write the blank
    // after the element name themselves.
    const std::string sml = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
    // The type is only the last segment of the relationship address. The target is used as given,
    // which lets the workbook below mix relative paths with one that starts at the archive's root.
    const auto relation = [](const char* id, const char* type, const char* target) {
        return "<Relationship Id=\"" + std::string(id) +
               "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" +
               type + "\" Target=\"" + target + "\"/>";
    };
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    // The second sheet points to a chart part that the archive does not contain. In row 3 most
    // cells have no reference, so their column follows from their order, until XFD3 jumps to the
    // last column, 16384. A cell's s attribute counts into cellXfs: s="1" leads to format 14, a
    // date. As date1904 is set, 46037.5 there is noon on 16 January 2030; in the 1900 system it
    // would be 15 January 2026.
    Seed(
        "workbook",
        parts(1,
              {{"[Content_Types].xml",
                "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
                "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/></Types>"},
               {"xl/workbook.xml", "<workbook " + sml + " xmlns:r=\"" + rel +
                                       "\"><workbookPr date1904=\"1\"/><sheets><sheet "
                                       "name=\"Items\" r:id=\"rId1\"/><sheet name=\"Chart\" "
                                       "r:id=\"rId4\"/></sheets></workbook>"},
               {"xl/_rels/workbook.xml.rels",
                "<Relationships>" + relation("rId1", "worksheet", "worksheets/sheet1.xml") +
                    relation("rId2", "sharedStrings", "/xl/sharedStrings.xml") +
                    relation("rId3", "styles", "styles.xml") +
                    relation("rId4", "chartsheet", "charts/c.xml") + "</Relationships>"},
               {"xl/sharedStrings.xml",
                "<sst " + sml +
                    "><si><t>Item ID</t></si><si><r><t>Caf\xC3\xA9 </t></r><r><t>"
                    "cr_x000D_\n</t></r><rPh><t>x</t></rPh></si></sst>"},
               {"xl/styles.xml",
                "<styleSheet " + sml +
                    "><numFmts><numFmt numFmtId=\"164\" formatCode=\""
                    "[Red]&quot;d&quot;yyyy\\-mm\"/></numFmts><cellXfs><xf numFmtId=\"0\"/><xf "
                    "numFmtId=\"14\"/><xf numFmtId=\"164\"/><xf numFmtId=\"20\"/></cellXfs>"
                    "</styleSheet>"},
               {"xl/worksheets/sheet1.xml",
                "<worksheet " + sml +
                    "><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v>"
                    "</c><c r=\"C1\" t=\"s\"><v>1</v></c></row><row r=\"3\"><c t=\"inlineStr\">"
                    "<is><r><t>HT 1</t></r></is></c><c s=\"1\"><v>46037.5</v></c><c s=\"2\"><v>"
                    "60</v></c><c s=\"3\"><v>0.5</v></c><c t=\"b\"><v>1</v></c><c t=\"e\"><v>#N/A"
                    "</v></c><c><f>A1</f></c><c t=\"d\"><v>2026-03-16T00:00:00</v></c><c t=\"str\">"
                    "<v>x</v></c><c r=\"XFD3\"><v>1.5E-3</v></c></row></sheetData></worksheet>"}}));
    // The blank at the front is needed, because the text is joined straight to the element name.
    // The root element has to bind each prefix that the content uses.
    const std::string odsNs =
        " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" xmlns:table=\"urn:"
        "oasis:names:tc:opendocument:xmlns:table:1.0\" xmlns:text=\"urn:oasis:names:tc:"
        "opendocument:xmlns:text:1.0\" xmlns:calcext=\"urn:org:documentfoundation:names:"
        "experimental:calc:xmlns:calcext:1.0\"";
    // The flags 1 | 4 make 5: bit 0 says parts, and (5 >> 1) & 3 is 2, which asks for sheet "2",
    // here the table Items after the empty Old. Its rows come to 1 + 3 + 1048572 = 1048576, a full
    // sheet, though the last 1048572 are one empty row repeated. This tries whether blank repeats
    // are handled without being spelled out.
    Seed("workbook",
         parts(1 | 4, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                       {"content.xml",
                        "<office:document-content" + odsNs +
                            "><office:body><office:spreadsheet><table:table table:name=\"Old\"/>"
                            "<table:table table:name=\"Items\"><table:table-header-rows>"
                            "<table:table-row><table:table-cell office:value-type=\"string\">"
                            "<text:p>Item<text:s text:c=\"2\"/>ID</text:p><text:p>2</text:p>"
                            "</table:table-cell><table:covered-table-cell office:value-type="
                            "\"float\" office:value=\"19.99\"/></table:table-row>"
                            "</table:table-header-rows><table:table-row table:number-rows-repeated="
                            "\"3\"><table:table-cell table:number-columns-repeated=\"2\"/>"
                            "<table:table-cell office:value-type=\"date\" office:date-value="
                            "\"2026-01-15T10:00:00\"/><table:table-cell office:value-type="
                            "\"boolean\" office:boolean-value=\"true\"/><table:table-cell "
                            "table:formula=\"of:=1/0\" calcext:value-type=\"error\"><text:p>"
                            "#DIV/0!</text:p></table:table-cell><table:table-cell table:formula="
                            "\"of:=A1\"/><table:table-cell office:value-type=\"time\"><text:p>"
                            "10:30<text:tab/><text:line-break/></text:p></table:table-cell>"
                            "</table:table-row><table:table-row table:number-rows-repeated="
                            "\"1048572\"><table:table-cell table:number-columns-repeated="
                            "\"16384\"/></table:table-row></table:table></office:spreadsheet>"
                            "</office:body></office:document-content>"}}));

    // The cell readers: flags byte (bit 0 ODS, else XLSX; bits 1-2 the sheet asked for), then
    // the XLSX sheet's rows (and after a NUL its shared texts) or the ODS content's tables: cells
    // of every kind, and the damage and the repeats that are refused.
    for (const std::string& rows :
         {std::string("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"inlineStr\">"
                      "<is><r><t>in</t></r><rPh><t>x</t></rPh></is></c><c r=\"C1\" t=\"b\"><v>1"
                      "</v></c><c r=\"D1\" t=\"e\"><v>#N/A</v></c><c r=\"E1\"><f>A1</f></c><c "
                      "r=\"F1\" t=\"d\"><v>2026-03-16</v></c><c r=\"XFD1\"><v>1.5E-3</v></c>"
                      "</row><row><c><v>2</v></c><c t=\"str\"><v>a_x000D_b</v></c></row>"),
          std::string("<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"A2\"><v>2</v></c></row>"),
          std::string("<row r=\"2\"><c r=\"C2\"><v>3</v></c><c r=\"A2\"><v>1</v></c></row>"),
          std::string("<row r=\"1\"><c r=\"A0\"><v>1</v></c></row>"),
          std::string("<row r=\"1\"><c r=\"B7\"><v>1</v></c></row><row r=\"1048577\"/>"),
          std::string("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><r><r><r><t>deep</t></r>"
                      "</r></r></is></c></row>")})
        Seed("cells", std::string(1, '\0') + rows + '\0' +
                          "<si><t>Item ID</t></si><si><r><t>Caf\xC3\xA9</t></r></si>");
    // Deliberately unfinished: it breaks off after the equals sign, so each use must add the
    // quoted value and close the element.
    const std::string cell = "<table:table-cell office:value-type=\"float\" office:value=";
    // The vector type is spelled out because the list mixes literals with joined strings, from
    // which a plain braced list could not deduce one type. After the ordinary table come a number
    // with a decimal comma, a currency cell without a value, one filled row repeated 1000000
    // times, 9 rows of 8000 filled cells (72000 in all) and spans nested three deep.
    for (const std::string& tables : std::vector<std::string>{
             "<table:table table:name=\"Items\"><table:table-row><table:table-cell "
             "office:value-type=\"string\"><text:p>Item<text:s text:c=\"2\"/>ID</text:p>"
             "</table:table-cell>" +
                 cell +
                 "\"19.99\"/><table:table-cell office:value-type=\"date\" office:date-value="
                 "\"2026-01-15T10:00:00\"/><table:table-cell table:formula=\"of:=1/0\" "
                 "calcext:value-type=\"error\"><text:p>#DIV/0!</text:p></table:table-cell>"
                 "</table:table-row><table:table-row table:number-rows-repeated=\"3\">"
                 "<table:table-cell table:number-columns-repeated=\"2\"/>" +
                 cell +
                 "\"7\" table:number-columns-repeated=\"2\"/></table:table-row>"
                 "<table:table-row table:number-rows-repeated=\"1048572\"><table:table-cell "
                 "table:number-columns-repeated=\"16384\"/></table:table-row></table:table>",
             "<table:table table:name=\"S\"><table:table-row>" + cell +
                 "\"12,5\"/></table:table-row></table:table>",
             "<table:table table:name=\"S\"><table:table-row><table:table-cell "
             "office:value-type=\"currency\"/></table:table-row></table:table>",
             "<table:table table:name=\"S\"><table:table-row table:number-rows-repeated="
             "\"1000000\">" +
                 cell + "\"1\"/></table:table-row></table:table>",
             "<table:table table:name=\"S\"><table:table-row table:number-rows-repeated=\"9\">" +
                 cell +
                 "\"1\" table:number-columns-repeated=\"8000\"/></table:table-row>"
                 "</table:table><table:table table:name=\"Items\"/>",
             "<table:table table:name=\"S\"><table:table-row><table:table-cell><text:p>"
             "<text:span><text:span><text:span>deep</text:span></text:span></text:span></text:p>"
             "</table:table-cell></table:table-row></table:table>"})
        Seed("cells", std::string(1, '\1') + tables);

    // Whole runs: layout byte 0 SDF, 1 DEL, 2 TBX.
    Seed("run", Joined(1, Example("items-del.fld"), delExample));
    Seed("run", Joined(0, Example("items-sdf.fld"), sdfExample));
    Seed("run", Joined(1, kDelFields, kDelEntries));
    Seed("run", Joined(0, kSdfFields, kSdfEntries));
    Seed("run", Joined(2, Example("items-tbx.fld"), Example("items.tbx")));
    // The description names every known field while the sheet heads only five columns, so most
    // fields find no column of their name. The next seed names just those five.
    Seed("run", Joined(2, fuzz::EveryFieldDescription(10), Sheet()));
    Seed("run",
         Joined(2, "ItemID,21\nDescription,40\nUnitCost,12\nTaxable,1\nDepartmentID,4\n", Sheet()));

    // The files of a run for itpost exceptions: flags bits 0-1 the rejected entries file (none,
    // DEL, SDF, CSV), bits 4-5 the data directory.
    const std::string del = RunFiles("items.del", "items-del.fld", kLayoutDEL, 1);
    Seed("exceptions", del);
    // Together with the seeds beside it, this gives both pairs of bits each of their values once:
    // the low pair runs 1, 2, 3, 0 and the upper pair 0, 1, 2, 3.
    Seed("exceptions", RunFiles("items.sdf", "items-sdf.fld", kLayoutSDF, 2 | 16));
    // No description is named for the CSV run, so RunFiles passes an empty description path.
    Seed("exceptions", RunFiles("items.csv", "", kLayoutCSV, 3 | 32));
    Seed("exceptions", RunFiles("items.tbx", "items-tbx.fld", kLayoutTBX, 0 | 48));
    // A report of an earlier version (record texts in the code page, not UTF-8) shown on a
    // terminal, a rejects file with a line of a kind this version does not know and a message
    // the catalogue does not know.
    Seed("exceptions",
         std::string(1, 1 | 16 | 64) + "Caf\xE9 cr\xE8me\fpage 2\f" + std::string(1, '\0') +
             "{\"type\":\"header\",\"import\":\"x.del\"}\n{\"type\":\"note\"}\n"
             "{\"type\":\"error\",\"entry\":1,\"group\":99,\"number\":7,\"message\":\"m\"}\n"
             "{\"type\":\"error\",\"entry\":1,\"group\":3,\"number\":31,\"message\":\"\"}\n" +
             std::string(1, '\0') + "\"HT 1\",\"Caf\xE9\"\r\n");
    // Numbers a run never writes: a fraction, one out of every range, a code beyond an int.
    Seed("exceptions",
         std::string(1, 0) + "report" + std::string(1, '\0') +
             "{\"type\":\"header\"}\n{\"type\":\"error\",\"entry\":1.5,\"group\":3,\"number\":31}\n"
             "{\"type\":\"error\",\"entry\":1e300,\"group\":4294967299,\"number\":-1e40}\n");

    // Company descriptions for itpost setup: the sample, the sample in another code page with
    // texts only that code page holds, the least a description gives, and refused ones.
    const std::string company = Example("company.json");
    Seed("setup", company);
    // Puts codePage first by cutting off the sample's opening brace and writing a new one. This
    // relies on the sample starting with the brace as its very first byte and having at least one
    // member after it; on an empty sample substr(1) would throw.
    Seed("setup", "{\"codePage\": \"windows-1252\"," + company.substr(1));
    // The company name pairs a letter that cp850 has with the euro sign, which it lacks. The
    // calendar starts in the middle of a month and has 13 periods instead of twelve.
    Seed("setup",
         "{\"codePage\": \"cp850\", \"glStatus\": {\"companyName\": \"Caf\xC3\xA9 \xE2\x82\xAC\"},"
         "\"fiscalCalendar\": {\"firstYearStart\": \"2025-04-06\", \"periodsPerYear\": 13,"
         "\"numbering\": \"perYear\"}, \"icStatus\": {\"itemIdPrefixWidth\": 0}}");
    // Spells the calendar out instead of having it derived: three years of one period each, every
    // one starting the day after the one before ends. Only the first period gives a state, and the
    // buyer's name is present but empty.
    Seed("setup",
         "{\"glStatus\": {}, \"fiscalCalendar\": {\"lastPeriod\": 1, \"years\": ["
         "{\"periods\": [{\"start\": \"2025-01-01\", \"end\": \"2025-12-31\", "
         "\"glPeriod\": 1, \"state\": 2}]},"
         "{\"periods\": [{\"start\": \"2026-01-01\", \"end\": \"2026-12-31\", \"glPeriod\": 2}]},"
         "{\"periods\": [{\"start\": \"2027-01-01\", \"end\": \"2027-12-31\", \"glPeriod\": 3}]}"
         "]}, \"icStatus\": {}, \"buyers\": [{\"id\": \"J\", \"name\": \"\"}]}");
    // From here on, three kinds of refusal: a value of the wrong type, an unknown key and text
    // that breaks off before it is complete JSON. For each refusal the setup target expects the
    // same message from reading and from set-up, and no files left behind.
    Seed("setup", "{\"glStatus\": {\"companyName\": 5}}");
    Seed("setup", "{\"unknown\": true}");
    Seed("setup", "[1, 2");
    std::printf("seeds written under %s\n", root.c_str());
    return 0;
}
