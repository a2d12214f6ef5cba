#include "import/layouts/xlsx_rejects.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace itpost {

namespace {

constexpr std::string_view kErrorsColumn = "Errors";
// Rows beyond the last a sheet holds are not written (the report and the rejects file keep them).
constexpr unsigned kMaxRows = 1048576;

// A number as the workbook stores it: a double, from the text the import held.
bool NumberOf(std::string_view text, double& value) {
    // The whole text has to be a number: "12.5" gives 12.5, while "12,5" stops at the comma and
    // fails. Write then stores the text as it stands.
    const char* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, value);
    return r.ec == std::errc() && r.ptr == end;
}

// "YYYY-MM-DD" into the writer's date.
bool DateOf(std::string_view text, lxw_datetime& date) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    auto field = [&](std::size_t at, std::size_t n, int& out) {
        const auto r = std::from_chars(text.data() + at, text.data() + at + n, out);
        return r.ec == std::errc() && r.ptr == text.data() + at + n;
    };
    // The reset leaves the time of day at zero; "2024-03-07" then fills in 2024, 3 and 7.
    date = lxw_datetime{};
    return field(0, 4, date.year) && field(5, 2, date.month) && field(8, 2, date.day);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

XlsxRejects::~XlsxRejects() {
    Discard();
}

void XlsxRejects::Discard() {
    if (book_) {
        // The library writes the archive when the workbook is closed: the temporary file gets
        // it, and goes.
        workbook_close(book_);
        book_ = nullptr;
        if (!temp_.empty()) ::unlink(temp_.c_str());
    }
    if (file_ >= 0) ::close(file_);
    file_ = -1;
    if (rows_ >= 0) ::close(rows_);
    rows_ = -1;
    rowsLength_ = -1;
}

void XlsxRejects::Open(const std::string& path, const Row& header, Status& status) {
    Start(path, header, status);
    if (status != st::kOk) return;
    // The rows file of an earlier run of the name is started afresh; never through a link.
    const std::string rows = RowsPath(path);
    rows_ = ::open(rows.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (rows_ < 0) {
        error_ = rows + ": " + std::strerror(errno);
        status = StatusFromErrno(errno);
        Discard();
        return;
    }
    rowsLength_ = 0;
}

void XlsxRejects::GoOn(const std::string& path, const Row& header, std::int64_t length,
                       Status& status) {
    const std::string rows = RowsPath(path);
    // Read line by line, so that a long file is not held whole.
    std::ifstream in(rows, std::ios::binary | std::ios::ate);
    if (!in || length < 0 || static_cast<std::int64_t>(in.tellg()) < length) {
        error_ = rows + " is shorter than that run left it";
        status = st::kInvalidParameter;
        return;
    }
    in.seekg(0);
    Start(path, header, status);
    if (status != st::kOk) return;
    // Each line: {"c": [[kind, text], ...], "e": [message, ...]}.
    std::string text;
    for (std::int64_t at = 0; at < length;) {
        Row row;
        std::vector<std::string> errors;
        try {
            if (!std::getline(in, text)) throw std::invalid_argument("the file ends early");
            at += static_cast<std::int64_t>(text.size()) + 1;
            if (at > length) throw std::invalid_argument("a line without its end");
            const nlohmann::json line = nlohmann::json::parse(text);
            for (const auto& c : line.at("c")) {
                const int kind = c.at(0).get<int>();
                if (kind < TableCell::kEmpty || kind > TableCell::kNoValue)
                    throw std::invalid_argument("a cell of no kind");
                row.push_back(Cell{static_cast<TableCell::Kind>(kind), c.at(1).get<std::string>(),
                                   c.size() > 2 ? c.at(2).get<std::string>() : std::string()});
            }
            for (const auto& e : line.at("e")) errors.push_back(e.get<std::string>());
        } catch (const std::exception&) {
            error_ = rows + " does not hold the rows that run kept";
            status = st::kInvalidParameter;
            Discard();
            return;
        }
        Write(row, errors, status);
        if (status != st::kOk) {
            Discard();
            return;
        }
    }
    in.close();
    rows_ = ::open(rows.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (rows_ < 0 || ::ftruncate(rows_, static_cast<off_t>(length)) != 0 ||
        ::lseek(rows_, static_cast<off_t>(length), SEEK_SET) != static_cast<off_t>(length)) {
        error_ = rows + ": " + std::strerror(errno);
        status = StatusFromErrno(errno);
        Discard();
        return;
    }
    rowsLength_ = length;
}

void XlsxRejects::Start(const std::string& path, const Row& header, Status& status) {
    status = st::kOk;
    error_.clear();
    path_ = path;
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;  // rows go to a temporary file as they come
    // The workbook is written into a file of no name beside its place, which the library opens
    // through this process's own descriptor of it and which takes its name by that descriptor at
    // Close: no name of the directory is ever opened to write it, so a link planted under any
    // name is never written through.
    const std::string directory = std::filesystem::path(path).parent_path().string();
    file_ =
        ::open(directory.empty() ? "." : directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644);
    if (file_ >= 0) {
        temp_.clear();
        book_ = workbook_new_opt(fmt::format("/proc/self/fd/{}", file_).c_str(), &options);
        if (!book_) {
            ::close(file_);
            file_ = -1;
        }
    }
    if (!book_) StartNamed(options, status);
    if (!book_) return;
    StartSheet(header, status);
}

// Where the file system has no files of no name: a temporary name taken with O_EXCL, so that it
// is this run's own file.
void XlsxRejects::StartNamed(lxw_workbook_options& options, Status& status) {
    const std::string& path = path_;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp_ = fmt::format("{}.tmp{}{}", path, ::getpid(),
                            attempt == 0 ? std::string() : fmt::format(".{}", attempt));
        fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error_ = std::strerror(errno);
        status = StatusFromErrno(errno);
        return;
    }
    ::close(fd);
    book_ = workbook_new_opt(temp_.c_str(), &options);
    if (!book_) {
        ::unlink(temp_.c_str());
        error_ = "the workbook could not be started";
        status = st::kAccessDenied;
    }
}

void XlsxRejects::StartSheet(const Row& header, Status& status) {
    sheet_ = workbook_add_worksheet(book_, "Rejected");
    numberFormats_.clear();
    widths_.clear();
    date_ = workbook_add_format(book_);
    format_set_num_format(date_, "yyyy-mm-dd");
    wrap_ = workbook_add_format(book_);
    format_set_text_wrap(wrap_);
    // A workbook of rejected rows posted again has its Errors column already: the new messages
    // take its place rather than a second one.
    errorsColumn_ = header.size();
    for (std::size_t c = 0; c < header.size(); ++c)
        if (EqualsIgnoringCase(header[c].text, kErrorsColumn)) errorsColumn_ = c;
    row_ = 0;
    Row named = header;
    if (errorsColumn_ == header.size())
        named.push_back(Cell{TableCell::kText, std::string(kErrorsColumn)});
    Write(named, {}, status);
}

// Write comes first, so a row it fails on is not kept. Past the sheet's limit Write returns kOk
// without writing, and the row is still kept.
void XlsxRejects::Add(const Row& row, const std::vector<std::string>& errors, Status& status) {
    Write(row, errors, status);
    if (status == st::kOk) Keep(row, errors, status);
}

// The row as one line of the rows file, written whole with one call.
void XlsxRejects::Keep(const Row& row, const std::vector<std::string>& errors, Status& status) {
    if (rows_ < 0) return;
    nlohmann::json cells = nlohmann::json::array();
    for (const Cell& c : row) {
        if (c.format.empty())
            cells.push_back({static_cast<int>(c.kind), c.text});
        else
            cells.push_back({static_cast<int>(c.kind), c.text, c.format});
    }
    nlohmann::json line = {{"c", std::move(cells)}, {"e", errors}};
    const std::string text =
        line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(rows_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error_ = RowsPath(path_) + ": " + std::strerror(n < 0 ? errno : ENOSPC);
            status = StatusFromErrno(n < 0 ? errno : ENOSPC);
            // What was written of the line is taken back, so that the file holds whole rows.
            if (::ftruncate(rows_, static_cast<off_t>(rowsLength_)) == 0)
                ::lseek(rows_, static_cast<off_t>(rowsLength_), SEEK_SET);
            return;
        }
        done += static_cast<std::size_t>(n);
    }
    rowsLength_ += static_cast<std::int64_t>(text.size());
}

void XlsxRejects::Write(const Row& row, const std::vector<std::string>& errors, Status& status) {
    status = st::kOk;
    if (!book_) {
        status = st::kNoImport;
        return;
    }
    if (row_ >= kMaxRows) return;
    lxw_error e = LXW_NO_ERROR;
    for (std::size_t c = 0; c < row.size() && e == LXW_NO_ERROR; ++c) {
        if (c == errorsColumn_ && row_ > 0) continue;  // the messages of this run go there
        const Cell& cell = row[c];
        const auto col = static_cast<lxw_col_t>(c);
        if (cell.kind != TableCell::kEmpty) Fit(c, cell.text, cell.format.size() / 2);
        double number = 0;
        lxw_datetime date{};
        switch (cell.kind) {
            case TableCell::kEmpty:
            case TableCell::kNoValue:
                break;
            case TableCell::kNumber:
                if (NumberOf(cell.text, number))
                    e = worksheet_write_number(sheet_, row_, col, number, FormatOf(cell.format));
                else
                    e = worksheet_write_string(sheet_, row_, col, cell.text.c_str(), nullptr);
                break;
            case TableCell::kBoolean:
                e = worksheet_write_boolean(sheet_, row_, col, cell.text == "TRUE", nullptr);
                break;
            case TableCell::kDate:
                if (DateOf(cell.text, date))
                    e = worksheet_write_datetime(
                        sheet_, row_, col, &date,
                        cell.format.empty() ? date_ : FormatOf(cell.format));
                else
                    e = worksheet_write_string(sheet_, row_, col, cell.text.c_str(), nullptr);
                break;
            case TableCell::kText:
            case TableCell::kError:
                e = worksheet_write_string(sheet_, row_, col, cell.text.c_str(), nullptr);
                break;
        }
    }
    if (e == LXW_NO_ERROR && !errors.empty()) {
        std::string joined;
        for (const std::string& m : errors) {
            if (!joined.empty()) joined += '\n';
            joined += m;
        }
        e = worksheet_write_string(sheet_, row_, static_cast<lxw_col_t>(errorsColumn_),
                                   joined.c_str(), wrap_);
        Fit(errorsColumn_, joined, 0);
    }
    if (e != LXW_NO_ERROR) {
        error_ = lxw_strerror(e);
        status = st::kWriteFault;
        return;
    }
    ++row_;
}

lxw_format* XlsxRejects::FormatOf(const std::string& code) {
    if (code.empty()) return nullptr;
    const auto it = numberFormats_.find(code);
    if (it != numberFormats_.end()) return it->second;
    lxw_format* format = workbook_add_format(book_);
    format_set_num_format(format, code.c_str());
    numberFormats_.emplace(code, format);
    return format;
}

void XlsxRejects::Fit(std::size_t column, std::string_view text, std::size_t extra) {
    // Characters of the longest line (a UTF-8 character is one, whatever its bytes).
    std::size_t longest = 0, line = 0;
    for (char c : text) {
        if (c == '\n') {
            longest = std::max(longest, line);
            line = 0;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++line;
        }
    }
    longest = std::max(longest, line) + extra;
    if (widths_.size() <= column) widths_.resize(column + 1, 0);
    widths_[column] = std::max(widths_[column], longest);
}

void XlsxRejects::Close(Status& status, bool ended) {
    status = st::kOk;
    if (rows_ >= 0) ::close(rows_);
    rows_ = -1;
    rowsLength_ = -1;
    if (!book_) return;
    // Each column as wide as its longest value (a line of it), within reason; Errors wider.
    for (std::size_t c = 0; c < widths_.size(); ++c) {
        const double most = c == errorsColumn_ ? 100 : 60;
        const double width = std::min(most, std::max(8.0, static_cast<double>(widths_[c]) + 2));
        worksheet_set_column(sheet_, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), width,
                             c == errorsColumn_ ? wrap_ : nullptr);
    }
    errno = 0;
    const lxw_error e = workbook_close(book_);
    const int failure = errno;
    book_ = nullptr;
    if (e != LXW_NO_ERROR) {
        error_ = lxw_strerror(e);
        if (!temp_.empty()) ::unlink(temp_.c_str());
        if (file_ >= 0) ::close(file_);
        file_ = -1;
        // The library's own error names no cause; a full disk is said as one.
        status = failure == ENOSPC || failure == EFBIG || failure == EDQUOT
                     ? StatusFromErrno(failure)
                     : st::kWriteFault;
        return;
    }
    if (file_ >= 0) {
        // The file gets a name by its descriptor (a new link, which follows nothing), and that
        // name is put in place of the workbook's (a rename, which replaces a link rather than
        // writing through it).
        temp_ = fmt::format("{}.tmp{}", path_, ::getpid());
        const std::string self = fmt::format("/proc/self/fd/{}", file_);
        auto link = [&] {
            return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp_.c_str(), AT_SYMLINK_FOLLOW) ==
                   0;
        };
        bool linked = ::fsync(file_) == 0 && link();
        if (!linked && errno == EEXIST) {
            ::unlink(temp_.c_str());  // left by a killed run of the same process number
            linked = link();
        }
        const int failure = errno;
        ::close(file_);
        file_ = -1;
        if (!linked) {
            error_ = std::strerror(failure);
            status = StatusFromErrno(failure);
            return;
        }
    }
    if (std::rename(temp_.c_str(), path_.c_str()) != 0) {
        error_ = std::strerror(errno);
        status = StatusFromErrno(errno);
        ::unlink(temp_.c_str());
        return;
    }
    if (ended) ::unlink(RowsPath(path_).c_str());  // the workbook holds every row now
}

}  // namespace itpost
