// The rows of a table import: the common ground of the layouts whose records are rows of values
// with a header row naming the columns (CSV, DIF, XLSX and ODS workbooks). Each layout has its
// own source of rows (csv_records.h, dif_records.h, workbook.h); the import reader takes the
// header, the field table, the values and the rejected entries from any of them alike.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/codepage.h"
#include "host/status.h"

namespace itpost {

// One cell of a row, as its source holds it.
struct TableCell {
    enum Kind : std::uint8_t {
        kEmpty,    // no cell there, or a cell without a value
        kText,     // a text, in the source's encoding (TableRows::encoding())
        kNumber,   // a number: text is the number as the file writes it ("12.5", "-3",
                   // "1.5E-3", "19.9899999999999999998"), ASCII
        kBoolean,  // text "TRUE" or "FALSE"
        kDate,     // a date: text "YYYY-MM-DD" (a time of day is dropped)
        kError,    // an error value: text what the cell shows ("#N/A", "#DIV/0!"), ASCII
        kNoValue,  // a formula whose result was never saved in the file
    };
    Kind kind = kEmpty;
    std::string_view text;  // valid until the next row is read
    // Bytes of the whole text: more than text.size() when the source kept only the start of a
    // long one (at most kValueKept bytes are kept).
    std::int64_t total = 0;
    bool lineBreak = false;  // the text holds a line break (CR, LF, or paragraphs of a cell)
    // A workbook cell's number format as the spreadsheet writes its codes ("0.00%",
    // "[$£-809]#,##0.00"); empty for the general one and for the other layouts.
    std::string_view format;
};

class TableRows {
  public:
    // The most of one text that a source keeps: longer than every field's capacity, so that a
    // longer text is still told by its length, which is counted whole.
    static constexpr std::size_t kValueKept = 4096;

    virtual ~TableRows() = default;

    // Reads the next row: status 0, st::kNotFound (101) past the last row, else the failure,
    // with error() saying what it was in plain words.
    virtual void Next(Status& status) = 0;
    // Cells of the row: at least one past its last cell that is not empty.
    virtual std::size_t size() const = 0;
    // A cell of the row by its 0-based column; kEmpty at and past size().
    virtual TableCell cell(std::size_t column) const = 0;
    // The number of the row as the user finds it: CSV the line the record begins on, DIF the
    // tuple's number, a workbook the sheet's row number (1 = the first row).
    virtual std::int32_t line() const = 0;
    // The encoding of the texts: the file's for CSV and DIF, UTF-8 for workbooks.
    virtual Charset encoding() const = 0;
    // What made the last failing call fail (a damaged archive, a part that is missing, ...).
    virtual const std::string& error() const = 0;

    // Every cell of the row is empty.
    bool blank() const {
        for (std::size_t i = 0; i < size(); ++i)
            if (cell(i).kind != TableCell::kEmpty) return false;
        return true;
    }
};

}  // namespace itpost
