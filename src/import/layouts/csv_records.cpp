#include "import/layouts/csv_records.h"

namespace itpost {

namespace {

constexpr char kQuote = '"';
constexpr char kBlankChar = ' ';
constexpr char kCR = '\r';
constexpr char kLF = '\n';

}  // namespace

int CsvRecords::Peek(Status& status) {
    status = st::kOk;
    if (next_ < have_) return static_cast<unsigned char>(buffer_[next_]);
    if (eof_) return -1;
    bufferOffset_ += static_cast<std::int64_t>(have_);
    have_ = 0;
    next_ = 0;
    std::size_t n = buffer_.size();
    file_.Read(buffer_.data(), n, status);
    if (status == st::kNotFound) {
        status = st::kOk;
        eof_ = true;
        return -1;
    }
    if (status != st::kOk) return -1;
    have_ = n;
    return static_cast<unsigned char>(buffer_[0]);
}

void CsvRecords::Advance() {
    const char c = buffer_[next_++];
    // Lines as an editor counts them: LF, or a CR not followed by LF (counted at the CR).
    if (c == kCR) {
        ++nextLine_;
        lastWasCR_ = true;
    } else {
        if (c == kLF && !lastWasCR_) ++nextLine_;
        lastWasCR_ = false;
    }
}

void CsvRecords::Restart(std::int64_t offset, std::int32_t line, Status& status) {
    status = st::kOk;
    nextLine_ = line;
    lastWasCR_ = false;
    if (offset >= bufferOffset_ && offset <= bufferOffset_ + static_cast<std::int64_t>(have_)) {
        next_ = static_cast<std::size_t>(offset - bufferOffset_);
        return;
    }
    file_.Seek(offset, status);
    bufferOffset_ = offset;
    have_ = 0;
    next_ = 0;
    eof_ = false;
}

void CsvRecords::BeginField() {
    pendingBlanks_ = 0;
    if (fields_.size() >= kMaxFields) {
        overflow_ = true;
        return;
    }
    Field f;
    f.start = values_.size();
    fields_.push_back(f);
}

void CsvRecords::AppendToValue(char c) {
    if (overflow_) return;
    Field& f = fields_.back();
    for (; pendingBlanks_ > 0; --pendingBlanks_) {
        if (f.kept < kValueKept) {
            values_.push_back(kBlankChar);
            ++f.kept;
        }
        ++f.total;
    }
    if (f.kept < kValueKept) {
        values_.push_back(c);
        ++f.kept;
    }
    ++f.total;
}

void CsvRecords::AppendRun(const char* bytes, std::size_t n) {
    if (overflow_) return;
    if (pendingBlanks_ > 0) {
        // The blanks held back go in before the first byte.
        AppendToValue(*bytes);
        ++bytes;
        --n;
    }
    Field& f = fields_.back();
    const std::size_t take = f.kept < kValueKept ? std::min(n, kValueKept - f.kept) : 0;
    values_.append(bytes, take);
    f.kept += take;
    f.total += static_cast<std::int64_t>(n);
}

void CsvRecords::TakeRun(char a, char b) {
    std::size_t end = next_ + 1;
    for (; end < have_; ++end) {
        const char c = buffer_[end];
        if (c == kCR || c == kLF || c == a || c == b) break;
    }
    AppendRun(buffer_.data() + next_, end - next_);
    next_ = end;
    lastWasCR_ = false;
}

TableCell CsvRecords::cell(std::size_t column) const {
    TableCell c;
    if (column >= fields_.size() || fields_[column].total == 0) return c;
    const Field& f = fields_[column];
    c.kind = TableCell::kText;
    c.text = value(f);
    c.total = f.total;
    c.lineBreak = f.lineBreak;
    return c;
}

bool CsvRecords::blank() const {
    for (const Field& f : fields_)
        if (f.total > 0) return false;
    return !overflow_;
}

void CsvRecords::Next(Status& status) {
    status = st::kOk;
    fields_.clear();
    values_.clear();
    unclosed_ = false;
    noLineEnd_ = false;
    overflow_ = false;
    pendingBlanks_ = 0;

    if (!started_) {
        started_ = true;
        // A byte order mark: three bytes EF BB BF before anything else.
        static constexpr unsigned char kBom[3] = {0xEF, 0xBB, 0xBF};
        int c = Peek(status);
        if (status != st::kOk) return;
        if (c == kBom[0] && have_ >= 3 && static_cast<unsigned char>(buffer_[1]) == kBom[1] &&
            static_cast<unsigned char>(buffer_[2]) == kBom[2]) {
            next_ = 3;
            bom_ = true;
        }
    }

    int c = Peek(status);
    if (status != st::kOk) return;
    if (c < 0) {
        status = st::kNotFound;
        return;
    }
    start_ = bufferOffset_ + static_cast<std::int64_t>(next_);
    line_ = nextLine_;
    std::int64_t firstLineEnd = -1;  // offset of the first line break inside quotes

    enum State { kFieldStart, kUnquoted, kQuoted, kAfterQuote } state = kFieldStart;
    BeginField();
    while (true) {
        c = Peek(status);
        if (status != st::kOk) return;
        const std::int64_t here = bufferOffset_ + static_cast<std::int64_t>(next_);
        if (c < 0) {
            if (state == kQuoted && firstLineEnd >= 0) {
                // The record is its first line only; the lines after it are read again.
                unclosed_ = true;
                end_ = firstLineEnd;
                fields_.clear();
                values_.clear();
                Restart(firstLineEnd, line_, status);
                if (status != st::kOk) return;
                c = Peek(status);
                if (status != st::kOk) return;
                if (c == kCR) {
                    Advance();
                    if (Peek(status) == kLF && status == st::kOk) Advance();
                } else if (c == kLF) {
                    Advance();
                }
                return;
            }
            // A quote open on the last line alone: the record is that line, unclosed.
            if (state == kQuoted) unclosed_ = true;
            noLineEnd_ = true;
            end_ = here;
            return;
        }
        const char ch = static_cast<char>(c);
        switch (state) {
            case kFieldStart:
                if (ch == kBlankChar && delimiter_ != kBlankChar) {
                    Advance();
                    continue;
                }
                if (ch == kQuote) {
                    if (!overflow_) fields_.back().quoted = true;
                    state = kQuoted;
                    Advance();
                    continue;
                }
                state = kUnquoted;
                continue;  // the same byte, read as a part of an unquoted value
            case kUnquoted:
            case kAfterQuote:
                if (ch == delimiter_) {
                    Advance();
                    BeginField();
                    state = kFieldStart;
                } else if (ch == kCR || ch == kLF) {
                    end_ = here;
                    Advance();
                    if (ch == kCR && Peek(status) == kLF && status == st::kOk) Advance();
                    return;
                } else if (ch == kBlankChar) {
                    ++pendingBlanks_;  // kept only when the value goes on after it
                    Advance();
                } else {
                    // After a closing quote, text up to the delimiter joins the value.
                    TakeRun(delimiter_, kBlankChar);
                }
                continue;
            case kQuoted:
                if (ch == kQuote) {
                    Advance();
                    const int after = Peek(status);
                    if (status != st::kOk) return;
                    if (after == kQuote) {
                        AppendToValue(kQuote);
                        Advance();
                    } else {
                        state = kAfterQuote;
                        pendingBlanks_ = 0;
                    }
                    continue;
                }
                if (ch == kCR || ch == kLF) {
                    if (firstLineEnd < 0) firstLineEnd = here;
                    if (!overflow_) fields_.back().lineBreak = true;
                    AppendToValue(ch);
                    Advance();
                    continue;
                }
                TakeRun(kQuote, kQuote);
                continue;
        }
    }
}

}  // namespace itpost
