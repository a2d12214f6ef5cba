/*
 * Writes a paged text report one line at a time and formats values for it. text, centred and right
 * put strings at columns of line_; endLine trims it and passes it to emit, which gathers bytes in
 * buffer_ and writes them in large pieces. The form feed after a full page waits until another
 * line comes or the report ends. The first failure stays in status_ and stops later output, and
 * flush and end return it. flush also fills a Place, from which resume can cut the file back and
 * go on.
 */
#include "host/printer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/codepage.h"

namespace itpost {

namespace {
constexpr std::size_t kBufferSize = 64 * 1024;
constexpr char kFormFeed = '\f';

// The bytes of the character at s[i]: a UTF-8 sequence, or one byte where none begins.
std::size_t CharacterAt(std::string_view s, std::size_t i) {
    // The floor of 1 keeps the loops that step by this length moving forward.
    return std::max<std::size_t>(Utf8CharacterLength(s, i), 1);
}

// Counts one column per character, so a two-byte letter is one column.
std::size_t Columns(std::string_view s) {
    if (IsAscii(s)) return s.size();
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); i += CharacterAt(s, i)) ++n;
    return n;
}

// The byte offset of the character at 0-based column of s, or s.size() when s is shorter;
// columns, when given, receives the columns before that offset.
std::size_t OffsetOfColumn(std::string_view s, std::size_t column, std::size_t* columns = nullptr) {
    // In "aéb", column 2 is at byte 3, because the é takes two bytes. Column 5 gives byte 4, the
    // end, with 3 columns counted.
    std::size_t i = 0, c = 0;
    for (; i < s.size() && c < column; ++c) i += CharacterAt(s, i);
    if (columns) *columns = c;
    return i;
}
}  // namespace

std::string FormatReportNumber(std::int32_t value) {
    return std::to_string(value);
}

std::string FormatReportDecimal(const Decimal& value, bool thousands) {
    std::string text = DecimalToText(value);
    if (!thousands) return text;
    const std::size_t begin = text.front() == '-' ? 1 : 0;
    std::size_t point = text.find('.');
    if (point == std::string::npos) point = text.size();
    // Works leftwards from the point, so an insertion does not shift the places still to come:
    // -1234567.89 becomes -1234,567.89 and then -1,234,567.89. The sign is not counted as a digit,
    // so -123 gets no comma.
    for (std::size_t i = point; i > begin + 3; i -= 3) text.insert(i - 3, 1, ',');
    return text;
}

std::string FormatReportYesNo(std::int16_t flag) {
    // Negative flags count as yes too.
    return flag != 0 ? "Y" : "N";
}

// Reads six bytes, the lowest first, so value must point to at least that many: 1, 2, 0, 0, 0, 0
// gives 513.
std::string FormatReportBytes6(const std::uint8_t* value) {
    std::uint64_t v = 0;
    for (int i = 5; i >= 0; --i) v = (v << 8) | value[i];
    return std::to_string(v);
}

ReportPrinter::~ReportPrinter() {
    // The status is dropped here; a caller who needs it calls end() first.
    if (isOpen()) end();
}

Status ReportPrinter::start(const std::string& path, int pageLength) {
    // The status of a report ended this way is not returned.
    if (isOpen()) end();
    path_ = path;
    line_.clear();
    lineAscii_ = true;
    buffer_.clear();
    pageLength_ = pageLength;
    pageNumber_ = 1;
    lineOnPage_ = 0;
    breakPending_ = false;
    linesWritten_ = 0;
    flushed_ = 0;
    status_ = st::kOk;
    // Never through a link: one put in the report's place could point at any file.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        status_ = errno ? StatusFromErrno(errno) : st::kGeneralFailure;
        return status_;
    }
    fd_ = fd;
    buffer_.reserve(kBufferSize);
    return st::kOk;
}

Status ReportPrinter::flush(Place& place) {
    if (!isOpen()) return status_;
    // Comes before the length is read, since flushed_ grows as bytes are written. A line not yet
    // ended is not part of the place.
    flushBuffer();
    place.length = flushed_;
    place.pageNumber = pageNumber_;
    place.lineOnPage = lineOnPage_;
    // A form feed still owed is not in the file, so the place has to carry it.
    place.breakPending = breakPending_;
    return status_;
}

// Goes on with an existing file, which is not created when absent. What was written after the
// place is cut off, and linesWritten_ counts from zero again.
Status ReportPrinter::resume(const std::string& path, int pageLength, const Place& place) {
    if (isOpen()) end();
    path_ = path;
    line_.clear();
    lineAscii_ = true;
    buffer_.clear();
    pageLength_ = pageLength;
    pageNumber_ = place.pageNumber;
    lineOnPage_ = place.lineOnPage;
    breakPending_ = place.breakPending;
    linesWritten_ = 0;
    flushed_ = place.length;
    status_ = st::kOk;
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat sb {};
    // The size is checked before the cut, because ftruncate would lengthen a shorter file with
    // zero bytes.
    if (fd < 0 || ::fstat(fd, &sb) != 0 || sb.st_size < place.length ||
        ::ftruncate(fd, place.length) != 0 || ::lseek(fd, place.length, SEEK_SET) < 0) {
        // errno is used for a failed open alone; a file that is too short sets none.
        status_ = fd < 0 && errno ? StatusFromErrno(errno) : st::kGeneralFailure;
        if (fd >= 0) ::close(fd);
        return status_;
    }
    fd_ = fd;
    buffer_.reserve(kBufferSize);
    return st::kOk;
}

void ReportPrinter::place(long start, std::string_view text) {
    if (!isOpen()) return;  // lines sent while no report is started go nowhere
    // centred and right can arrive at a start below 1; such a text begins at column 1.
    start = std::max(1L, start);
    if (start > kMaxColumns || text.empty()) return;
    const std::size_t from = static_cast<std::size_t>(start - 1);
    const std::size_t room = static_cast<std::size_t>(kMaxColumns) - from;
    if (lineAscii_ && IsAscii(text)) {
        // Every byte a column: the report of plain texts, placed as directly as it can be.
        const std::size_t n = std::min(text.size(), room);
        if (line_.size() < from + n) line_.resize(from + n, ' ');
        line_.replace(from, n, text.substr(0, n));
        return;
    }
    // Once false, this stays so until the line is ended, because byte offsets no longer match
    // columns.
    lineAscii_ = lineAscii_ && IsAscii(text);
    const std::string_view placed = text.substr(0, OffsetOfColumn(text, room));
    std::size_t before = 0;
    std::size_t begin = OffsetOfColumn(line_, from, &before);
    // The line ends before the wanted column, so spaces fill the gap and the text goes at the end.
    if (before < from) {
        line_.append(from - before, ' ');
        begin = line_.size();
    }
    // As many columns are replaced as the text has, whatever their bytes: an é over an e takes out
    // one byte and puts in two, and the columns after it stay in place.
    const std::size_t end =
        begin + OffsetOfColumn(std::string_view(line_).substr(begin), Columns(placed));
    line_.replace(begin, end - begin, placed);
}

void ReportPrinter::text(int column, std::string_view text) {
    place(column, text);
}

void ReportPrinter::centred(int column, std::string_view text) {
    // A text of 5 columns centred on 40 covers 38 to 42, and one of 4 covers 38 to 41.
    place(static_cast<long>(column) - static_cast<long>(Columns(text) / 2), text);
}

void ReportPrinter::right(int endColumn, std::string_view text) {
    // A text of 5 columns ending at 20 starts at 16. One wider than endColumn starts at column 1
    // and runs past it.
    place(static_cast<long>(endColumn) - static_cast<long>(Columns(text)) + 1, text);
}

void ReportPrinter::breakIfPending() {
    if (!breakPending_) return;
    emit(std::string_view(&kFormFeed, 1));
    breakPending_ = false;
    lineOnPage_ = 0;
    ++pageNumber_;
}

void ReportPrinter::endLine() {
    if (!isOpen()) return;
    // The form feed must go out before the line that opens the new page.
    breakIfPending();
    const std::size_t e = line_.find_last_not_of(' ');
    line_.resize(e == std::string::npos ? 0 : e + 1);
    line_.push_back('\n');
    emit(line_);
    line_.clear();
    lineAscii_ = true;
    ++lineOnPage_;
    ++linesWritten_;
    // With a page length of 60 the 60th line sets this and the 61st writes the form feed. A length
    // of 0 or less gives no automatic breaks.
    if (pageLength_ > 0 && lineOnPage_ >= pageLength_) breakPending_ = true;
}

void ReportPrinter::newPage() {
    if (!isOpen()) return;
    if (!line_.empty()) endLine();
    if (breakPending_ || lineOnPage_ == 0) return;  // a full page breaks anyway; never a blank one
    // Set so that breakIfPending acts at once: the page number moves now, not with the next line.
    breakPending_ = true;
    breakIfPending();
}

Status ReportPrinter::end() {
    if (!isOpen()) return status_;
    if (!line_.empty()) endLine();
    // The last page is closed by one form feed, whether it is full or not. A report without lines
    // gets none, nor does one whose last act was a new page.
    if (breakPending_ || lineOnPage_ > 0) {
        emit(std::string_view(&kFormFeed, 1));
        breakPending_ = false;
        lineOnPage_ = 0;
    }
    flushBuffer();
    // An error of close is kept when nothing failed before it, so the first failure is the one
    // returned.
    if (::close(fd_) != 0 && status_ == st::kOk) status_ = StatusFromErrno(errno);
    fd_ = -1;
    buffer_.clear();
    buffer_.shrink_to_fit();
    return status_;
}

void ReportPrinter::emit(std::string_view bytes) {
    if (status_ != st::kOk) return;  // after a failure the rest of the report is dropped
    buffer_.append(bytes);
    if (buffer_.size() >= kBufferSize) flushBuffer();
}

void ReportPrinter::flushBuffer() {
    std::size_t done = 0;
    while (status_ == st::kOk && done < buffer_.size()) {
        // write may take fewer bytes than offered, so the loop goes on from done.
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            status_ = StatusFromErrno(errno);
            // Makes sure that a failed write leaves a status other than kOk, which would keep the
            // loop going.
            if (status_ == st::kOk) status_ = st::kWriteFault;
        } else if (n == 0) {
            status_ = st::kShortWrite;
        } else {
            done += static_cast<std::size_t>(n);
            flushed_ += n;
        }
    }
    // Cleared after a failure too, so unwritten bytes are dropped; flushed_ counts those that were
    // written.
    buffer_.clear();
}

}  // namespace itpost
