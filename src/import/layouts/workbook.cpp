#include "import/layouts/workbook.h"

#include <sys/stat.h>

#include <algorithm>
#include <new>

#include "import/layouts/ods_content.h"
#include "import/layouts/workbook_parts.h"
#include "import/layouts/xlsx_sheet.h"

namespace itpost {

using namespace workbook_detail;

WorkbookRows::WorkbookRows() = default;
WorkbookRows::~WorkbookRows() = default;

namespace {

// An ODS workbook names its sheets only in the content that holds them, so ChosenSheetName opens
// it whole. The workbook so opened is kept for the Open of the same file and sheet that follows
// (the run's), so that the content is not parsed a second time; it is given only while the file
// is the one that was opened (the same file, size and times), else Open reads the file anew.
// One is kept at a time.
struct KeptBook {
    WorkbookKind kind = WorkbookKind::kOds;
    std::string path;
    std::string sheet;
    struct stat file {};
    std::unique_ptr<WorkbookRows> rows;
};

KeptBook& Kept() {
    static KeptBook kept;
    return kept;
}

bool FileOf(const std::string& path, struct stat& st) {
    return ::stat(path.c_str(), &st) == 0;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

std::unique_ptr<WorkbookRows> WorkbookRows::Open(WorkbookKind kind, const std::string& path,
                                                 const std::string& sheet, Status& status,
                                                 std::string& error) {
    KeptBook& kept = Kept();
    if (kept.rows) {
        std::unique_ptr<WorkbookRows> rows = std::move(kept.rows);
        struct stat now {};
        if (kept.kind == kind && kept.path == path && kept.sheet == sheet && FileOf(path, now) &&
            SameFile(now, kept.file)) {
            status = st::kOk;
            error.clear();
            return rows;
        }
    }
    return OpenSheet(kind, path, sheet, status, error, nullptr);
}

std::unique_ptr<WorkbookRows> WorkbookRows::OpenSheet(WorkbookKind kind, const std::string& path,
                                                      const std::string& sheet, Status& status,
                                                      std::string& error, bool* named) {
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
    if (!ok) {
        // The sheets were named, and none is the one asked for.
        if (named) *named = !opened.names.empty();
        return nullptr;
    }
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
    Status status = st::kOk;
    if (kind == WorkbookKind::kOds) {
        Kept().rows.reset();
        struct stat before {};
        const bool known = FileOf(path, before);
        bool named = false;
        std::unique_ptr<WorkbookRows> rows = OpenSheet(kind, path, sheet, status, error, &named);
        if (!rows) {
            noSuchSheet = named;
            return false;
        }
        name = rows->sheetName();
        struct stat after {};
        if (known && FileOf(path, after) && SameFile(before, after))
            Kept() = KeptBook{kind, path, sheet, after, std::move(rows)};
        return true;
    }
    Archive archive;
    if (!archive.Open(path, status, error)) return false;
    // The first sheet is opened for the names of them all; the one asked for is chosen here.
    OpenedSheet opened;
    if (!OpenXlsxSheet(archive, "", opened, error, true)) return false;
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