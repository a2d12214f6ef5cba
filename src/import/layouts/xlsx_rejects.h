// The rejected rows of a workbook import, written as a workbook of their own (NAME.xlsx): the
// header row, then each rejected row with its cells as they were read (numbers as numbers, dates
// as dates, booleans as booleans), and one last column, Errors, with the entry's messages. Every
// spreadsheet opens it; corrected, it can be posted again (Errors names no item field, so it is
// passed over, and the rejected rows of that run have their messages in the same column).
//
// A workbook is an archive that is whole only once it is closed: it is written into a file of no
// name beside it (O_TMPFILE), through this process's descriptor, and takes its name at Close, so
// that no half-written NAME.xlsx is ever left, and a link planted under any name is replaced,
// never written through.
//
// So that a run that stopped can go on, each rejected row is also kept as it is added, as one
// line of JSON, in the rows file beside the workbook (NAME.xlsx.rows): its length is the
// rejected entries' length of the run's point, and GoOn starts the workbook again from the rows
// the file holds up to such a length. The rows file goes once the import was read to its end.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/status.h"
#include "import/layouts/table_rows.h"

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;
struct lxw_workbook_options;

namespace itpost {

class XlsxRejects {
  public:
    // One cell as read; text in UTF-8.
    struct Cell {
        Cell() = default;
        Cell(TableCell::Kind k, std::string t, std::string f = {})
            : kind(k), text(std::move(t)), format(std::move(f)) {}
        TableCell::Kind kind = TableCell::kEmpty;
        std::string text;
        std::string format;  // the number format it had (empty: the general one)
    };
    using Row = std::vector<Cell>;

    XlsxRejects() = default;
    ~XlsxRejects();  // a workbook never closed is removed
    XlsxRejects(const XlsxRejects&) = delete;
    XlsxRejects& operator=(const XlsxRejects&) = delete;

    // Starts the workbook for path with its header row (the names of the import's columns).
    void Open(const std::string& path, const Row& header, Status& status);
    // Starts it again with the rows an earlier run kept in the rows file up to length bytes (the
    // file cut back there): 87 when the file is shorter or not its rows.
    void GoOn(const std::string& path, const Row& header, std::int64_t length, Status& status);
    // The rows file of the workbook at path.
    static std::string RowsPath(const std::string& path) { return path + ".rows"; }
    // Bytes of the rows file so far (-1: not open).
    std::int64_t length() const { return rowsLength_; }
    bool IsOpen() const { return book_ != nullptr; }
    // A rejected row and its messages (joined by line breaks in the Errors cell).
    void Add(const Row& row, const std::vector<std::string>& errors, Status& status);
    // Writes the workbook and gives it its name; with ended (the import was read to its end),
    // the rows file goes too.
    void Close(Status& status, bool ended = false);
    // What made the last failing call fail.
    const std::string& error() const { return error_; }

  private:
    void Discard();
    void Start(const std::string& path, const Row& header, Status& status);
    void StartNamed(lxw_workbook_options& options, Status& status);
    void StartSheet(const Row& header, Status& status);
    void Write(const Row& row, const std::vector<std::string>& errors, Status& status);
    void Keep(const Row& row, const std::vector<std::string>& errors, Status& status);
    // The workbook's format of a number format code, made once per code.
    lxw_format* FormatOf(const std::string& code);
    // A value of column: its width grows to fit it.
    void Fit(std::size_t column, std::string_view text, std::size_t extra);

    std::string path_, temp_;
    lxw_workbook* book_ = nullptr;
    lxw_worksheet* sheet_ = nullptr;
    lxw_format* date_ = nullptr;
    lxw_format* wrap_ = nullptr;
    std::map<std::string, lxw_format*> numberFormats_;
    std::vector<std::size_t> widths_;  // characters, per column
    std::size_t errorsColumn_ = 0;     // the column of the messages
    unsigned row_ = 0;
    int file_ = -1;  // the workbook's file of no name, while it is written
    int rows_ = -1;  // the rows file
    std::int64_t rowsLength_ = -1;
    std::string error_;
};

}  // namespace itpost
