// What the workbook targets share: the parts of an input put into a ZIP archive, and the reading
// of a workbook to the end of its sheet with every promise of the reader checked: a workbook that
// opens reads to its end without a failure (Open checked the whole sheet), in as many rows as
// rowCount() said, on lines that grow; every row holds something and ends with a cell that is not
// empty; every cell is of its kind's form; a text is never longer than what is kept nor than its
// whole length; repeats never spread out past what the reader allows. A workbook that does not
// open says why.
#pragma once
#include <zip.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "host/codepage.h"
#include "host/dates.h"
#include "import/layouts/workbook.h"

namespace itpost::fuzz {

// The parts of the input in a ZIP archive at path, stored; false when libzip refuses a name.
// Parts as WriteParts takes them: name NUL content NUL ...
inline std::string Parts(std::initializer_list<std::pair<const char*, std::string>> list) {
    std::string s;
    for (const auto& [name, content] : list) {
        s += name;
        s.push_back('\0');
        s += content;
        s.push_back('\0');
    }
    return s;
}

inline bool WriteParts(const std::string& path, std::string_view bytes) {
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

inline void CheckCell(const TableCell& c) {
    Require(c.text.size() <= TableRows::kValueKept, "a text longer than what is kept");
    Require(c.total >= static_cast<std::int64_t>(c.text.size()),
            "a text longer than its whole length");
    Require(c.total == static_cast<std::int64_t>(c.text.size()) ||
                c.text.size() + 4 > TableRows::kValueKept,
            "a text cut short before the limit");
    switch (c.kind) {
        case TableCell::kEmpty:
        case TableCell::kNoValue:
            Require(c.text.empty(), "an empty cell with a text");
            break;
        case TableCell::kText:
            Require(c.total > 0, "an empty text that is not an empty cell");
            Require(IsValidUtf8(c.text), "a text that is not UTF-8");
            Require(c.lineBreak || c.text.find_first_of("\r\n") == std::string_view::npos,
                    "a line break not marked");
            break;
        case TableCell::kNumber: {
            Require(IsAscii(c.text) && !c.text.empty(), "a number that is not ASCII");
            break;
        }
        case TableCell::kBoolean:
            Require(c.text == "TRUE" || c.text == "FALSE", "a boolean not TRUE or FALSE");
            break;
        case TableCell::kDate:
            Require(ParseIsoDate(c.text).has_value(), "a date not YYYY-MM-DD");
            break;
        case TableCell::kError:
            Require(IsAscii(c.text) && !c.text.empty(), "an error that is not ASCII");
            break;
        default:
            Require(false, "a cell of no kind");
    }
}

// xmlBytes, when known, bounds the XML of the workbook's sheets.
inline void ReadWorkbook(WorkbookKind kind, const std::string& path, const std::string& sheet,
                         std::int64_t xmlBytes = -1) {
    Status status = 0;
    std::string error;
    auto rows = WorkbookRows::Open(kind, path, sheet, status, error);
    if (rows == nullptr) {
        Require(status != st::kOk, "a workbook refused with status 0");
        Require(!error.empty(), "a workbook refused without saying why");
        return;
    }
    Require(status == st::kOk, "a workbook opened with a failing status");
    Require(!rows->sheetNames().empty(), "a workbook opened without sheets");
    std::int64_t count = 0;
    std::int32_t lastLine = 0;
    while (true) {
        rows->Next(status);
        if (status != st::kOk) break;
        ++count;
        Require(rows->line() > lastLine, "line numbers went back");
        lastLine = rows->line();
        const std::size_t size = rows->size();
        Require(size > 0 && size <= WorkbookRows::kMaxColumns, "a row's size");
        Require(rows->cell(size - 1).kind != TableCell::kEmpty,
                "a row that ends with an empty cell");
        Require(rows->cell(size).kind == TableCell::kEmpty, "a cell past the row's end");
        // Rows repeated a million times are all counted, but their cells checked only at first.
        if (count <= 200)
            for (std::size_t i = 0; i < size && i < 300; ++i) CheckCell(rows->cell(i));
        CheckCell(rows->cell(size - 1));
    }
    Require(status == st::kNotFound, "a workbook that opened failed while read: " + rows->error());
    Require(count == rows->rowCount(), "rowCount() is not the number of rows read");
    Require(xmlBytes < 0 || count <= WorkbookRows::kFreeCells + xmlBytes,
            "repeated rows spread out past what the XML holds");
}

}  // namespace itpost::fuzz
