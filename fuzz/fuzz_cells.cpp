// The cell readers of both workbook kinds, fed the XML of a sheet inside a fixed, sound workbook,
// so that every mutation lands in the rows and cells. The input is <flags byte> <bytes>. Flags:
// bit 0 clear, XLSX: the bytes are the <sheetData> of the sheet, and after a NUL the <si> items of
// the shared texts; set, ODS: the bytes are the tables of the content (inside
// <office:spreadsheet>). Bits 1-2: the sheet asked for ("", "1", "2", "Items"). What must hold is
// in workbook_checks.h.
#include <string>

#include "support/temp_dir.h"
#include "workbook_checks.h"

using namespace itpost;

namespace {

const char* const kSheets[4] = {"", "1", "2", "Items"};

const char kSml[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char kRel[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

std::string Xlsx(std::string_view bytes) {
    const std::size_t nul = bytes.find('\0');
    const std::string_view rows = bytes.substr(0, nul);
    const std::string_view shared =
        nul == std::string_view::npos ? std::string_view() : bytes.substr(nul + 1);
    const std::string relation = std::string("<Relationship Id=\"rId1\" Type=\"") + kRel +
                                 "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                                 "<Relationship Id=\"rId2\" Type=\"" +
                                 kRel + "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
    return fuzz::Parts(
        {{"xl/workbook.xml", std::string("<workbook xmlns=\"") + kSml + "\" xmlns:r=\"" + kRel +
                                 "\"><sheets><sheet name=\"Items\" r:id=\"rId1\"/>"
                                 "</sheets></workbook>"},
         {"xl/_rels/workbook.xml.rels", "<Relationships>" + relation + "</Relationships>"},
         {"xl/sharedStrings.xml",
          std::string("<sst xmlns=\"") + kSml + "\">" + std::string(shared) + "</sst>"},
         {"xl/worksheets/sheet1.xml", std::string("<worksheet xmlns=\"") + kSml + "\"><sheetData>" +
                                          std::string(rows) + "</sheetData></worksheet>"}});
}

std::string Ods(std::string_view tables) {
    return fuzz::Parts(
        {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
         {"content.xml",
          "<office:document-content "
          "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
          "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
          "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
          "xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\">"
          "<office:body><office:spreadsheet>" +
              std::string(tables) +
              "</office:spreadsheet></office:body></office:document-content>"}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static testing::TempDir dir;
    if (size == 0) return 0;
    const std::uint8_t flags = data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const bool ods = (flags & 1) != 0;
    const std::string parts = ods ? Ods(bytes) : Xlsx(bytes);
    const std::string path = dir.file("cells");
    if (!fuzz::WriteParts(path, parts)) return 0;
    // The parts are stored as they are: the sheets' XML is no larger than all of them.
    fuzz::ReadWorkbook(ods ? WorkbookKind::kOds : WorkbookKind::kXlsx, path,
                       kSheets[(flags >> 1) & 3], static_cast<std::int64_t>(parts.size()));
    return 0;
}
