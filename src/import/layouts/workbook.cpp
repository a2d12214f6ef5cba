#include "import/layouts/workbook.h"

#include <algorithm>
#include <new>

#include "import/layouts/ods_content.h"
#include "import/layouts/workbook_parts.h"
#include "import/layouts/xlsx_sheet.h"

namespace itpost {

using namespace workbook_detail;

WorkbookRows::WorkbookRows() = default;

WorkbookRows::~WorkbookRows() {
    if (!producer_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    producer_.join();
}

void WorkbookRows::Produce() {
    std::string error;
    bool failed = false;
    try {
        for (;;) {
            {
                // Once as far ahead as it may be, the pass waits until half of it was taken.
                std::unique_lock<std::mutex> lock(mutex_);
                if (ready_.size() >= kRowsAhead) {
                    producerWaits_ = true;
                    changed_.wait(lock,
                                  [this] { return stop_ || ready_.size() <= kRowsAhead / 2; });
                    producerWaits_ = false;
                }
                if (stop_) return;
            }
            if (!reader_->Fill(error)) {
                failed = true;  // the rows of the failed chunk are not handed out
                break;
            }
            if (queue_.empty()) break;  // the sheet ended
            bool wake = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                for (Row& row : queue_) ready_.push_back(std::move(row));
                wake = callerWaits_;
            }
            queue_.clear();
            if (wake) changed_.notify_all();
        }
    } catch (const std::bad_alloc&) {
        failed = true;
        error = "there is not enough memory to read the workbook";
    } catch (const std::exception& e) {
        failed = true;
        error = e.what();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        produced_ = true;
        produceFailed_ = failed;
        produceError_ = std::move(error);
    }
    changed_.notify_all();
}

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
    const bool ok = kind == WorkbookKind::kXlsx ? OpenXlsxSheet(archive, sheet, opened, error)
                                                : OpenOdsSheet(archive, sheet, opened, error);
    if (!ok) return nullptr;
    rows->sheetNames_ = std::move(opened.names);
    rows->sheetIndex_ = opened.index;
    rows->rowCount_ = static_cast<std::int32_t>(opened.rows);
    rows->reader_ = std::move(opened.reader);
    rows->sharedPool_ = rows->reader_->sharedPool();
    if (!rows->reader_->Restart(rows->queue_, error)) return nullptr;
    WorkbookRows* self = rows.get();
    rows->producer_ = std::thread([self] { self->Produce(); });
    status = st::kOk;
    return rows;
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
    bool wake = false;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (ready_.empty() && !produced_) {
            callerWaits_ = true;
            changed_.wait(lock, [this] { return !ready_.empty() || produced_; });
            callerWaits_ = false;
        }
        if (ready_.empty()) {
            if (produceFailed_) {
                error_ = produceError_;
                failed_ = true;
                status = st::kInvalidParameter;
            } else {
                status = st::kNotFound;
            }
            return;
        }
        current_ = std::move(ready_.front());
        ready_.pop_front();
        wake = producerWaits_ && ready_.size() <= kRowsAhead / 2;
    }
    if (wake) changed_.notify_all();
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
    return c;
}

}  // namespace itpost