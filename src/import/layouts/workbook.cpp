#include "import/layouts/workbook.h"

#include <algorithm>
#include <new>

#include "import/layouts/ods_content.h"
#include "import/layouts/workbook_parts.h"
#include "import/layouts/xlsx_sheet.h"

namespace itpost {

using namespace workbook_detail;

WorkbookRows::WorkbookRows() = default;
WorkbookRows::~WorkbookRows() = default;

std::unique_ptr<WorkbookRows> WorkbookRows::Open(WorkbookKind kind, const std::string& path,
                                                 const std::string& sheet, Status& status,
                                                 std::string& error) {
    status = st::kOk;
    error.clear();
    std::unique_ptr<WorkbookRows> rows(new WorkbookRows());
    rows->archive_ = std::make_unique<Archive>();
    Archive& archive = *rows->archive_;
    if (!archive.Open(path, status, error)) return nullptr;
    status = st::kInvalidParameter;  // every failure from here on is a refusal

    OpenedSheet opened;
    bool ok = false;
    try {
        ok = kind == WorkbookKind::kXlsx ? OpenXlsxSheet(archive, sheet, opened, error)
                                         : OpenOdsSheet(archive, sheet, opened, error);
    } catch (const std::bad_alloc&) {
        status = st::kNoMemory;
        error = "there is not enough memory to read the workbook";
        return nullptr;
    }
    if (!ok) return nullptr;
    rows->sheetNames_ = std::move(opened.names);
    rows->sheetIndex_ = opened.index;
    rows->rowCount_ = static_cast<std::int32_t>(opened.rows);
    rows->table_ = opened.table;
    rows->reader_ = std::move(opened.reader);
    rows->sharedPool_ = rows->reader_->sharedPool();
    rows->formats_ = &rows->reader_->formats();
    status = st::kOk;
    return rows;
}

bool WorkbookRows::ChosenSheetName(WorkbookKind kind, const std::string& path,
                                   const std::string& sheet, std::string& name, std::string& error,
                                   bool& noSuchSheet) {
    noSuchSheet = false;
    Archive archive;
    Status status = st::kOk;
    if (!archive.Open(path, status, error)) return false;
    // The first sheet is opened for the names of them all; the one asked for is chosen here.
    OpenedSheet opened;
    const bool ok = kind == WorkbookKind::kXlsx ? OpenXlsxSheet(archive, "", opened, error, true)
                                                : OpenOdsSheet(archive, "", opened, error);
    if (!ok) return false;
    const auto chosen = ChooseSheet(opened.names, sheet, error);
    if (!chosen) {
        noSuchSheet = true;
        return false;
    }
    name = opened.names[*chosen];
    return true;
}

void WorkbookRows::Next(Status& status) {
    if (failed_) {
        status = st::kInvalidParameter;
        return;
    }
    if (haveCurrent_ && current_.repeat > 1) {
        --current_.repeat;
        ++line_;
        status = st::kOk;
        return;
    }
    haveCurrent_ = false;
    for (;;) {
        std::int64_t table = 0;
        std::string error;
        bool got = false;
        try {
            got = reader_->NextRow(current_, table, error);
        } catch (const std::bad_alloc&) {
            error = "there is not enough memory to read the workbook";
        }
        if (!got) {
            if (error.empty()) {
                status = st::kNotFound;
            } else {
                error_ = std::move(error);
                failed_ = true;
                status = st::kInvalidParameter;
            }
            return;
        }
        if (table == table_) break;
    }
    haveCurrent_ = true;
    line_ = static_cast<std::int32_t>(current_.line);
    status = st::kOk;
}

std::size_t WorkbookRows::size() const {
    if (!haveCurrent_ || current_.runs.empty()) return 0;
    const Run& last = current_.runs.back();
    return std::size_t{last.column} + last.count;
}

TableCell WorkbookRows::cell(std::size_t column) const {
    TableCell c;
    if (!haveCurrent_) return c;
    const auto& runs = current_.runs;
    auto it = std::upper_bound(runs.begin(), runs.end(), column,
                               [](std::size_t col, const Run& r) { return col < r.column; });
    if (it == runs.begin()) return c;
    const Run& run = *(it - 1);
    if (column >= std::size_t{run.column} + run.count) return c;
    c.kind = run.kind;
    const std::string_view texts = run.shared ? sharedPool_ : std::string_view(current_.texts);
    c.text = texts.substr(run.offset, run.kept);
    c.total = run.total;
    c.lineBreak = run.lineBreak;
    if (run.format != 0 && formats_ && run.format < formats_->size())
        c.format = (*formats_)[run.format];
    return c;
}

}  // namespace itpost