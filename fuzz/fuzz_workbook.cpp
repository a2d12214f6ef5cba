// Workbooks read through WorkbookRows as XLSX and as ODS, to the end of the sheet or the first
// failure. The input is <flags byte> <bytes>. Flags: bit 0 clear, the bytes are the workbook file
// itself; set, they are its parts, name NUL content NUL name NUL content ..., put into a ZIP
// archive uncompressed here, so that the fuzzer changes the XML itself rather than deflated bytes.
// Bits 1-2: the sheet asked for ("", "1", "2", "Items").
//
// What must hold: a workbook that opens reads to its end without a failure (Open checked the whole
// sheet), in as many rows as rowCount() said, on lines that grow; every row holds something and
// ends with a cell that is not empty; every cell is of its kind's form; a text is never longer
// than what is kept nor than its whole length. A workbook that does not open says why.
#include <zip.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host/codepage.h"
#include "host/dates.h"
#include "import/layouts/workbook.h"
#include "support/temp_dir.h"

using namespace itpost;

namespace {

const char* const kSheets[4] = {"", "1", "2", "Items"};

// The parts of the input in a ZIP archive at path, stored; false when libzip refuses a name.
bool WriteParts(const std::string& path, std::string_view bytes) {
    int code = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (z == nullptr) return false;
    std::vector<std::string> pieces;
    while (!bytes.empty()) {
        const std::size_t nul = bytes.find('\0');
        pieces.emplace_back(bytes.substr(0, nul));
        bytes = nul == std::string_view::npos ? std::string_view() : bytes.substr(nul + 1);
    }
    for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
        const std::string& content = pieces[i + 1];
        zip_source_t* source = zip_source_buffer(z, content.data(), content.size(), 0);
        if (source == nullptr) continue;
        const zip_int64_t index = zip_file_add(z, pieces[i].c_str(), source, ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(source);
            continue;
        }
        zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    if (zip_close(z) != 0) {
        zip_discard(z);
        return false;
    }
    return true;
}

void CheckCell(const TableCell& c) {
    fuzz::Require(c.text.size() <= TableRows::kValueKept, "a text longer than what is kept");
    fuzz::Require(c.total >= static_cast<std::int64_t>(c.text.size()),
                  "a text longer than its whole length");
    fuzz::Require(c.total == static_cast<std::int64_t>(c.text.size()) ||
                      c.text.size() + 4 > TableRows::kValueKept,
                  "a text cut short before the limit");
    switch (c.kind) {
        case TableCell::kEmpty:
        case TableCell::kNoValue:
            fuzz::Require(c.text.empty(), "an empty cell with a text");
            break;
        case TableCell::kText:
            fuzz::Require(c.total > 0, "an empty text that is not an empty cell");
            fuzz::Require(IsValidUtf8(c.text), "a text that is not UTF-8");
            fuzz::Require(c.lineBreak || c.text.find_first_of("\r\n") == std::string_view::npos,
                          "a line break not marked");
            break;
        case TableCell::kNumber: {
            fuzz::Require(IsAscii(c.text) && !c.text.empty(), "a number that is not ASCII");
            break;
        }
        case TableCell::kBoolean:
            fuzz::Require(c.text == "TRUE" || c.text == "FALSE", "a boolean not TRUE or FALSE");
            break;
        case TableCell::kDate:
            fuzz::Require(ParseIsoDate(c.text).has_value(), "a date not YYYY-MM-DD");
            break;
        case TableCell::kError:
            fuzz::Require(IsAscii(c.text) && !c.text.empty(), "an error that is not ASCII");
            break;
        default:
            fuzz::Require(false, "a cell of no kind");
    }
}

void Read(WorkbookKind kind, const std::string& path, const std::string& sheet) {
    Status status = 0;
    std::string error;
    auto rows = WorkbookRows::Open(kind, path, sheet, status, error);
    if (rows == nullptr) {
        fuzz::Require(status != st::kOk, "a workbook refused with status 0");
        fuzz::Require(!error.empty(), "a workbook refused without saying why");
        return;
    }
    fuzz::Require(status == st::kOk, "a workbook opened with a failing status");
    fuzz::Require(!rows->sheetNames().empty(), "a workbook opened without sheets");
    std::int64_t count = 0;
    std::int32_t lastLine = 0;
    while (true) {
        rows->Next(status);
        if (status != st::kOk) break;
        ++count;
        fuzz::Require(rows->line() > lastLine, "line numbers went back");
        lastLine = rows->line();
        const std::size_t size = rows->size();
        fuzz::Require(size > 0 && size <= WorkbookRows::kMaxColumns, "a row's size");
        fuzz::Require(rows->cell(size - 1).kind != TableCell::kEmpty,
                      "a row that ends with an empty cell");
        fuzz::Require(rows->cell(size).kind == TableCell::kEmpty, "a cell past the row's end");
        // Rows repeated a million times are all counted, but their cells checked only at first.
        if (count <= 200)
            for (std::size_t i = 0; i < size && i < 300; ++i) CheckCell(rows->cell(i));
        CheckCell(rows->cell(size - 1));
    }
    fuzz::Require(status == st::kNotFound,
                  "a workbook that opened failed while read: " + rows->error());
    fuzz::Require(count == rows->rowCount(), "rowCount() is not the number of rows read");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static testing::TempDir dir;
    if (size == 0) return 0;
    const std::uint8_t flags = data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string path = dir.file("workbook");
    if (flags & 1) {
        if (!WriteParts(path, bytes)) return 0;
    } else {
        fuzz::WriteFile(path, bytes);
    }
    const std::string sheet = kSheets[(flags >> 1) & 3];
    Read(WorkbookKind::kXlsx, path, sheet);
    Read(WorkbookKind::kOds, path, sheet);
    return 0;
}
