#include "import/layouts/dif_records.h"

#include <cstring>

namespace itpost {

namespace {

constexpr char kQuote = '"';
constexpr char kCR = '\r';
constexpr char kLF = '\n';
constexpr int kCtrlZ = 0x1A;
// How far ahead a line is looked at before it is read (its blanks included).
constexpr std::size_t kLookAhead = 64;

bool IsBlank(int c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// A keyword of the file (an item name, BOT, EOD, an indicator), in any case, blanks around it.
bool IsWord(std::string_view line, std::string_view word) {
    line = Trim(line);
    if (line.size() != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = line[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != word[i]) return false;
    }
    return true;
}

// "T,V": the two parts, blanks around them dropped.
bool SplitPair(std::string_view line, std::string_view& type, std::string_view& value) {
    const std::size_t comma = line.find(',');
    if (comma == std::string_view::npos) return false;
    type = Trim(line.substr(0, comma));
    value = Trim(line.substr(comma + 1));
    return true;
}

bool IsInteger(std::string_view s) {
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A directive: -1 and a number that is not looked at; BOT or EOD on the next line says which.
bool IsMinusOne(const std::string& line) {
    std::string_view type, value;
    return SplitPair(line, type, value) && type == "-1";
}

// A decimal number as programs write them: 46082, -12.5, .5, 1., 1.5E-3, 1.23456789012346E+019.
bool LooksLikeNumber(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        std::size_t exponent = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exponent;
        if (exponent == 0) return false;
    }
    return i == s.size();
}

std::string AtLine(std::int32_t line) {
    return "line " + std::to_string(line) + ": ";
}

}  // namespace

int DifRecords::PeekAt(std::size_t ahead, Status& status) {
    status = st::kOk;
    while (next_ + ahead >= have_) {
        if (eof_) return -1;
        if (next_ > 0) {
            // The bytes read are let go; those ahead move to the front.
            std::memmove(buffer_.data(), buffer_.data() + next_, have_ - next_);
            bufferOffset_ += static_cast<std::int64_t>(next_);
            have_ -= next_;
            next_ = 0;
        }
        std::size_t n = buffer_.size() - have_;
        file_.Read(buffer_.data() + have_, n, status);
        if (status == st::kNotFound) {
            status = st::kOk;
            eof_ = true;
            return -1;
        }
        if (status != st::kOk) return -1;
        have_ += n;
    }
    return static_cast<unsigned char>(buffer_[next_ + ahead]);
}

void DifRecords::Advance() {
    const char c = buffer_[next_++];
    lastByte_ = static_cast<unsigned char>(c);
    // Lines as an editor counts them: LF, or a CR not followed by LF (counted at the CR).
    if (c == kCR) {
        ++nextLine_;
        lastWasCR_ = true;
    } else {
        if (c == kLF && !lastWasCR_) ++nextLine_;
        lastWasCR_ = false;
    }
}

std::string_view DifRecords::RunAhead(char stop) const {
    std::size_t end = next_ + 1;
    for (; end < have_; ++end) {
        const char c = buffer_[end];
        if (c == kCR || c == kLF || c == stop) break;
    }
    return std::string_view(buffer_.data() + next_, end - next_);
}

void DifRecords::AdvanceRun(std::size_t n) {
    next_ += n;
    lastByte_ = static_cast<unsigned char>(buffer_[next_ - 1]);
    lastWasCR_ = false;
}

void DifRecords::ReadLine(Line& line, Status& status) {
    line.present = false;
    line.start = Offset();
    line.number = nextLine_;
    line.text.clear();
    line.total = 0;
    line.trimmed = 0;
    int c = Peek(status);
    if (status != st::kOk || c < 0 || c == kCtrlZ) return;
    line.present = true;
    while (true) {
        c = Peek(status);
        if (status != st::kOk) return;
        if (c < 0) return;
        if (c == kCR || c == kLF) {
            Advance();
            std::string_view end = "\n";
            if (c == kCR) {
                end = "\r";
                if (Peek(status) == kLF && status == st::kOk) {
                    Advance();
                    end = "\r\n";
                }
            }
            if (!lineEndSeen_) {
                lineEndSeen_ = true;
                lineEnd_ = end;
            }
            return;
        }
        const std::string_view run = RunAhead(kLF);
        if (line.text.size() < kLineKept)
            line.text.append(run.substr(0, kLineKept - line.text.size()));
        for (std::size_t i = run.size(); i > 0; --i) {
            if (!IsBlank(run[i - 1])) {
                line.trimmed = line.total + static_cast<std::int64_t>(i);
                break;
            }
        }
        line.total += static_cast<std::int64_t>(run.size());
        AdvanceRun(run.size());
    }
}

bool DifRecords::AtMinusOneLine(Status& status) {
    // Blanks, -1, blanks and a comma.
    std::size_t i = 0;
    int c = PeekAt(i, status);
    while (status == st::kOk && i < kLookAhead && IsBlank(c)) c = PeekAt(++i, status);
    if (status != st::kOk || c != '-' || PeekAt(++i, status) != '1') return false;
    c = PeekAt(++i, status);
    while (status == st::kOk && i < kLookAhead && IsBlank(c)) c = PeekAt(++i, status);
    return status == st::kOk && c == ',';
}

bool DifRecords::AtValueOrEnd(Status& status) {
    // The end of the file, or blanks and empty lines, then 0, 1 or -1, blanks and a comma.
    std::size_t i = 0;
    int c = PeekAt(i, status);
    while (status == st::kOk && i < kLookAhead && (IsBlank(c) || c == kCR || c == kLF))
        c = PeekAt(++i, status);
    if (status != st::kOk) return false;
    if (c < 0 || c == kCtrlZ) return true;
    if (c == '-') {
        c = PeekAt(++i, status);
        if (c != '1') return false;
    } else if (c != '0' && c != '1') {
        return false;
    }
    c = PeekAt(++i, status);
    while (status == st::kOk && i < kLookAhead && IsBlank(c)) c = PeekAt(++i, status);
    return status == st::kOk && c == ',';
}

void DifRecords::Fail(Status& status, Status failure, std::string what) {
    status = failure;
    failed_ = failure;
    error_ = std::move(what);
}

void DifRecords::ReadHeader(Status& status) {
    // A byte order mark: three bytes EF BB BF before anything else.
    if (Peek(status) == 0xEF && PeekAt(1, status) == 0xBB && PeekAt(2, status) == 0xBF &&
        status == st::kOk) {
        for (int i = 0; i < 3; ++i) Advance();
        bom_ = true;
    }
    Line name, numbers, string;
    for (bool first = true;; first = false) {
        ReadLine(name, status);
        // Empty lines between items are passed over.
        while (!first && status == st::kOk && name.present && Trim(name.text).empty())
            ReadLine(name, status);
        if (status != st::kOk) break;
        if (!name.present || IsMinusOne(name.text)) {
            Fail(status, st::kUnreadable,
                 first ? "not a DIF file: it is empty"
                       : "not a DIF file: its header ends before a DATA item");
            return;
        }
        if (first && !IsWord(name.text, "TABLE")) {
            Fail(status, st::kUnreadable, "not a DIF file: it does not begin with a TABLE item");
            return;
        }
        ReadLine(numbers, status);
        if (status != st::kOk) break;
        std::string_view a, b;
        if (!numbers.present || !SplitPair(numbers.text, a, b) || !IsInteger(a) || !IsInteger(b)) {
            Fail(status, st::kUnreadable,
                 "not a DIF file: " + AtLine(name.number + 1) +
                     "a header item without its pair of numbers");
            return;
        }
        ReadLine(string, status);
        if (status != st::kOk) break;
        if (!string.present) {
            Fail(status, st::kUnreadable,
                 "not a DIF file: " + AtLine(name.number + 2) + "a header item without its string");
            return;
        }
        if (IsWord(name.text, "DATA")) {
            headerEnd_ = Offset();
            return;
        }
    }
    Fail(status, status, "the DIF file could not be read");
}

void DifRecords::Damage(const std::string& what, std::int32_t atLine) {
    if (unreadable_) return;
    unreadable_ = true;
    reason_ = AtLine(atLine) + what;
    cells_.clear();
    values_.clear();
}

void DifRecords::EndAtFileEnd() {
    end_ = Offset();
    ended_ = true;
    endsWithLineEnd_ = end_ == start_ || lastByte_ == kCR || lastByte_ == kLF;
}

bool DifRecords::AtBoundary(const Line& l, Line& after, Status& status) {
    ReadLine(after, status);
    if (status != st::kOk) return false;
    if (!after.present) {
        // A -1,0 that the end of the file cuts off ends the data where it begins.
        end_ = l.start;
        ended_ = true;
        return true;
    }
    if (IsWord(after.text, "BOT")) {
        end_ = l.start;
        nextReady_ = true;
        nextStart_ = l.start;
        nextFirstLine_ = l.number;
        return true;
    }
    if (IsWord(after.text, "EOD")) {
        end_ = l.start;
        ended_ = true;
        return true;
    }
    return false;
}

void DifRecords::SkipToBoundary(Line* pending, Status& status) {
    Line l, after;
    bool held = pending != nullptr;
    if (held) l = *pending;
    while (true) {
        if (!held) ReadLine(l, status);
        held = false;
        if (status != st::kOk) return;
        if (!l.present) {
            EndAtFileEnd();
            return;
        }
        if (!IsMinusOne(l.text)) continue;
        if (AtBoundary(l, after, status) || status != st::kOk) return;
        // The line after a -1,0 that is no boundary may be a -1,0 itself.
        l = after;
        held = true;
    }
}

void DifRecords::AddCell(TableCell::Kind kind, std::string_view text, std::int64_t total,
                         bool lineBreak) {
    Cell c;
    c.kind = kind;
    c.start = values_.size();
    c.kept = std::min(text.size(), kValueKept);
    c.total = total;
    c.lineBreak = lineBreak;
    values_.append(text.substr(0, c.kept));
    cells_.push_back(c);
}

TableCell DifRecords::cell(std::size_t column) const {
    TableCell out;
    if (column >= cells_.size()) return out;
    const Cell& c = cells_[column];
    out.kind = c.kind;
    out.text = std::string_view(values_).substr(c.start, c.kept);
    out.total = c.total;
    out.lineBreak = c.lineBreak;
    return out;
}

bool DifRecords::ReadNumber(const Line& pair, Status& status) {
    std::string_view type, value;
    SplitPair(pair.text, type, value);
    // The value's whole length: up to its last byte that is not a blank, however long.
    const std::size_t at = value.empty()
                               ? pair.text.size()
                               : static_cast<std::size_t>(value.data() - pair.text.data());
    const std::int64_t total =
        std::max<std::int64_t>(0, pair.trimmed - static_cast<std::int64_t>(at));
    Line indicator;
    ReadLine(indicator, status);
    if (status != st::kOk) return false;
    if (!indicator.present) {
        Damage("a number without its indicator line (V, NA, ERROR, TRUE or FALSE)", pair.number);
        EndAtFileEnd();
        return false;
    }
    if (IsWord(indicator.text, "V")) {
        if (total == 0)
            AddCell(TableCell::kEmpty, {}, 0);
        else if (total == static_cast<std::int64_t>(value.size()) && LooksLikeNumber(value))
            AddCell(TableCell::kNumber, value, total);
        else
            AddCell(TableCell::kText, value, total);
    } else if (IsWord(indicator.text, "TRUE")) {
        AddCell(TableCell::kBoolean, "TRUE", 4);
    } else if (IsWord(indicator.text, "FALSE")) {
        AddCell(TableCell::kBoolean, "FALSE", 5);
    } else if (IsWord(indicator.text, "NA")) {
        AddCell(TableCell::kError, "#N/A", 4);
    } else if (IsWord(indicator.text, "ERROR")) {
        AddCell(TableCell::kError, "#VALUE!", 7);
    } else {
        Damage("a number whose indicator line is not V, NA, ERROR, TRUE or FALSE",
               indicator.number);
        // The line may begin the next value or tuple: it is read again.
        SkipToBoundary(&indicator, status);
        return false;
    }
    return true;
}

bool DifRecords::ReadText(Status& status) {
    const std::int32_t textLine = nextLine_;
    raw_.clear();
    halved_.clear();
    std::int64_t rawTotal = 0, halvedTotal = 0;
    bool allDoubled = true, lineBreak = false;
    auto append = [&](char c) {
        if (raw_.size() < kValueKept) raw_.push_back(c);
        if (halved_.size() < kValueKept) halved_.push_back(c);
        ++rawTotal;
        ++halvedTotal;
    };
    // The bytes ahead up to the next CR, LF or stop, appended and read past.
    auto appendRun = [&](char stop) {
        const std::string_view run = RunAhead(stop);
        if (raw_.size() < kValueKept) raw_.append(run.substr(0, kValueKept - raw_.size()));
        if (halved_.size() < kValueKept) halved_.append(run.substr(0, kValueKept - halved_.size()));
        rawTotal += static_cast<std::int64_t>(run.size());
        halvedTotal += static_cast<std::int64_t>(run.size());
        AdvanceRun(run.size());
    };
    // A run of quotes inside the text: doubled quotes when its length is even.
    auto appendQuotes = [&](std::int64_t n) {
        if (n % 2 != 0) allDoubled = false;
        for (std::int64_t i = 0; i < n; ++i) {
            if (raw_.size() < kValueKept) raw_.push_back(kQuote);
            if (i % 2 == 0 && halved_.size() < kValueKept) halved_.push_back(kQuote);
        }
        rawTotal += n;
        halvedTotal += n / 2;
    };
    if (AtMinusOneLine(status) || status != st::kOk) {
        if (status == st::kOk) Damage("a text value without its text line", textLine - 1);
        return false;
    }
    int c = Peek(status);
    if (status != st::kOk) return false;
    if (c < 0) {
        Damage("a text value without its text line", textLine - 1);
        EndAtFileEnd();
        return false;
    }
    // Blanks before the text: dropped before a quote, a part of a text without quotes.
    while (IsBlank(c)) {
        append(static_cast<char>(c));
        Advance();
        c = Peek(status);
        if (status != st::kOk) return false;
    }
    if (c != kQuote) {
        // Without quotes the line is the text, whole.
        while (c >= 0 && c != kCR && c != kLF) {
            appendRun(kLF);
            c = Peek(status);
            if (status != st::kOk) return false;
        }
        if (c == kCR) {
            Advance();
            if (Peek(status) == kLF && status == st::kOk) Advance();
        } else if (c == kLF) {
            Advance();
        }
        if (status != st::kOk) return false;
        AddCell(rawTotal == 0 ? TableCell::kEmpty : TableCell::kText, raw_, rawTotal);
        return true;
    }
    raw_.clear();
    halved_.clear();
    rawTotal = halvedTotal = 0;
    Advance();  // the opening quote
    // The last run of quotes of the line, and the bytes after it (kept in part, counted whole):
    // a part of the text unless that run closes it.
    std::int64_t run = 0, tailTotal = 0;
    tail_.clear();
    auto flush = [&] {
        appendQuotes(run);
        for (char t : tail_) append(t);
        // Bytes of the tail past those kept count, though only the start of the text is kept.
        rawTotal += tailTotal - static_cast<std::int64_t>(tail_.size());
        halvedTotal += tailTotal - static_cast<std::int64_t>(tail_.size());
        run = 0;
        tailTotal = 0;
        tail_.clear();
    };
    auto close = [&] {
        // The last quote of the run closes the text; the bytes after it are not a part of it.
        appendQuotes(run - 1);
        const std::string& text = allDoubled ? halved_ : raw_;
        const std::int64_t total = allDoubled ? halvedTotal : rawTotal;
        AddCell(total == 0 ? TableCell::kEmpty : TableCell::kText, text, total, lineBreak);
        return true;
    };
    while (true) {
        c = Peek(status);
        if (status != st::kOk) return false;
        if (c < 0) {
            if (run > 0) return close();
            Damage("a text whose closing quote never comes", textLine);
            EndAtFileEnd();
            return false;
        }
        if (c == kCR || c == kLF) {
            std::string lineEnd(1, static_cast<char>(c));
            Advance();
            if (c == kCR && Peek(status) == kLF && status == st::kOk) {
                Advance();
                lineEnd.push_back(kLF);
            }
            if (status != st::kOk) return false;
            if (run > 0) {
                const bool closes = AtValueOrEnd(status);
                if (status != st::kOk) return false;
                if (closes) return close();
            }
            // The text goes on on the next line, unless that line ends a tuple.
            const bool tupleEnds = AtMinusOneLine(status);
            if (status != st::kOk) return false;
            if (tupleEnds) {
                Damage("a text whose closing quote never comes", textLine);
                return false;
            }
            flush();
            for (char e : lineEnd) append(e);
            lineBreak = true;
            continue;
        }
        if (c == kQuote) {
            if (tailTotal > 0) flush();
            ++run;
        } else if (run > 0) {
            if (tail_.size() < kValueKept) tail_.push_back(static_cast<char>(c));
            ++tailTotal;
        } else {
            appendRun(kQuote);
            continue;
        }
        Advance();
    }
}

void DifRecords::ReadTuple(Status& status) {
    Line l;
    while (true) {
        ReadLine(l, status);
        if (status != st::kOk) return;
        if (!l.present) {
            // The data ends with the end of the file: its EOD is missing.
            EndAtFileEnd();
            return;
        }
        if (Trim(l.text).empty()) continue;
        std::string_view type, value;
        if (!SplitPair(l.text, type, value)) {
            Damage("not a value (0,number or 1,0) nor the end of the tuple (-1,0)", l.number);
            SkipToBoundary(nullptr, status);
            return;
        }
        if (type == "-1") {
            Line after;
            if (AtBoundary(l, after, status) || status != st::kOk) return;
            Damage("-1,0 followed by neither BOT nor EOD", after.number);
            SkipToBoundary(&after, status);
            return;
        }
        if (cells_.size() >= kMaxCells) {
            Damage("more than " + std::to_string(kMaxCells) + " values in one tuple", l.number);
            SkipToBoundary(nullptr, status);
            return;
        }
        if (type == "0") {
            if (!ReadNumber(l, status)) return;
        } else if (type == "1") {
            if (!ReadText(status)) {
                if (status == st::kOk && !ended_) SkipToBoundary(nullptr, status);
                return;
            }
        } else {
            Damage("not a value (0,number or 1,0) nor the end of the tuple (-1,0)", l.number);
            SkipToBoundary(nullptr, status);
            return;
        }
    }
}

void DifRecords::Next(Status& status) {
    status = st::kOk;
    cells_.clear();
    values_.clear();
    unreadable_ = false;
    reason_.clear();
    endsWithLineEnd_ = true;
    if (failed_ != st::kOk) {
        status = failed_;
        return;
    }
    if (!started_) {
        started_ = true;
        ReadHeader(status);
        if (status != st::kOk) return;
    }
    // Right after the header the first tuple's -1,0 BOT is still to be read; a damaged first
    // tuple is read there whole.
    if (!ended_ && !nextReady_) FirstTuple(status);
    bool read = unreadable_;
    if (status == st::kOk && !read && nextReady_) {
        nextReady_ = false;
        start_ = nextStart_;
        firstLine_ = nextFirstLine_;
        ++tuple_;
        read = true;
        ReadTuple(status);
    }
    if (status != st::kOk) {
        Fail(status, status, "the DIF file could not be read");
        return;
    }
    if (!read) status = st::kNotFound;
}

void DifRecords::FirstTuple(Status& status) {
    // Right after the header: the first tuple's -1,0 BOT, after any empty lines.
    Line l, after;
    do {
        ReadLine(l, status);
        if (status != st::kOk) return;
    } while (l.present && Trim(l.text).empty());
    if (!l.present) {
        ended_ = true;
        return;
    }
    const bool minusOne = IsMinusOne(l.text);
    if (minusOne && (AtBoundary(l, after, status) || status != st::kOk)) return;
    // What stands before the first tuple is read as a tuple that is damaged.
    start_ = l.start;
    firstLine_ = l.number;
    ++tuple_;
    if (minusOne) {
        Damage("-1,0 followed by neither BOT nor EOD", after.number);
        SkipToBoundary(&after, status);
    } else {
        Damage("data before the first tuple's -1,0 BOT", l.number);
        SkipToBoundary(nullptr, status);
    }
}

DifRejectsHeader DifHeaderFor(std::string_view importHeader) {
    DifRejectsHeader out;
    // The header's lines, each with its line end.
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < importHeader.size();) {
        std::size_t end = importHeader.find_first_of("\r\n", at);
        if (end == std::string_view::npos) {
            lines.push_back(importHeader.substr(at));
            break;
        }
        std::size_t after = end + 1;
        if (importHeader[end] == kCR && after < importHeader.size() && importHeader[after] == kLF)
            ++after;
        // Assigned as a whole string: GCC 12 at -O3 warns falsely (-Wrestrict) about assigning
        // a piece of a view into a string.
        if (out.lineEnd.empty()) out.lineEnd = std::string(importHeader.substr(end, after - end));
        lines.push_back(importHeader.substr(at, after - at));
        at = after;
    }
    if (out.lineEnd.empty()) out.lineEnd = "\r\n";
    auto content = [](std::string_view line) {
        while (!line.empty() && (line.back() == kCR || line.back() == kLF)) line.remove_suffix(1);
        return line;
    };
    auto count = [&] {
        out.bytes += "0,";
        out.countOffset = out.bytes.size();
        out.bytes += DifCountField(0);
    };
    bool tuples = false;
    for (std::size_t i = 0; i < lines.size();) {
        // Empty lines between items are passed over as the reader passes them over.
        if (i > 0 && Trim(content(lines[i])).empty()) {
            out.bytes += lines[i++];
            continue;
        }
        std::string_view name = content(lines[i]);
        if (i == 0 && name.substr(0, 3) == "\xEF\xBB\xBF") name.remove_prefix(3);
        if (IsWord(name, "DATA") && !tuples) {
            out.bytes += "TUPLES" + out.lineEnd;
            count();
            out.bytes += out.lineEnd + "\"\"" + out.lineEnd;
            tuples = true;
        }
        out.bytes += lines[i++];
        // The pair of numbers, the count of TUPLES made a field of fixed width.
        if (i < lines.size()) {
            if (IsWord(name, "TUPLES") && !tuples) {
                tuples = true;
                count();
                out.bytes += lines[i].substr(content(lines[i]).size());
            } else {
                out.bytes += lines[i];
            }
            ++i;
        }
        if (i < lines.size()) out.bytes += lines[i++];  // the string
    }
    return out;
}

std::string DifCountField(std::int64_t tuples) {
    std::string s = std::to_string(tuples);
    if (s.size() < kDifCountWidth) s.append(kDifCountWidth - s.size(), ' ');
    return s;
}

std::string DifRejectsEnd(std::string_view lineEnd) {
    std::string s = "-1,0";
    s += lineEnd;
    s += "EOD";
    s += lineEnd;
    return s;
}

}  // namespace itpost
