// The field text step: the text of the next field of the current record, by width for SDF
// records and by commas and quotes for DEL records and worksheet rows.
#include <cstring>

#include "import/layouts/table_rows.h"
#include "import/reader.h"

namespace itpost {

namespace {

constexpr char kComma = ',';
constexpr char kDoubleQuote = '"';
constexpr char kApostrophe = '\'';

// Bounds of s[b, e) without the blanks at both ends.
void TrimBounds(const char* s, std::size_t& b, std::size_t& e) {
    while (b < e && s[b] == kBlank) ++b;
    while (e > b && s[e - 1] == kBlank) --e;
}

}  // namespace

void ImportReader::NoteFieldRead(std::size_t index, std::size_t start, std::size_t length) {
    if (index >= fields_.size()) return;
    if (readIn_.size() < fields_.size()) readIn_.resize(fields_.size());
    readIn_[index] = {recordsRead_, static_cast<std::uint32_t>(start),
                      static_cast<std::uint32_t>(length)};
}

bool ImportReader::FieldTextRead(int id, std::string& text) const {
    text.clear();
    if (id < 1) return false;  // id 0 is any field the item has not: none of its texts
    std::size_t index = 0;
    while (index < fields_.size() && fields_[index].id != id) ++index;
    if (index >= readIn_.size() || readIn_[index].record != recordsRead_ || recordsRead_ == 0)
        return false;
    if (!IsTableLayout(layout_)) {
        const ReadSpan& span = readIn_[index];
        if (std::size_t(span.start) + span.length <= record_.size())
            text.assign(record_.data() + span.start, span.length);
        return true;
    }
    if (!table_ || RecordUnclosed() || index >= table_->size()) return false;
    text = CellText(table_->cell(index));
    return true;
}

void ImportReader::ReadFieldText(std::size_t maxLength, bool& bad, bool& cut) {
    fieldLength_ = 0;
    cut = false;
    const std::size_t index = static_cast<std::size_t>(currentField_);
    bad = rowUnreadable_ || (index < badField_.size() && badField_[index] != 0);
    maxLength = std::min(maxLength, kStringCapacity);
    if (IsTableLayout(layout_)) {
        // A CSV value comes trimmed (or with the blanks its quotes hold) from its record.
        TakeCsv(maxLength, bad, cut);
        NoteFieldRead(index, 0, 0);
        currentField_ = fields_.empty() || index + 1 >= fields_.size() ? 0 : currentField_ + 1;
        return;
    }
    if (position_ >= 1 && position_ <= lineLength_) {
        switch (layout_) {
            case kLayoutSDF: {
                std::int16_t width = FieldWidth(currentField_);
                TakeFixed(width > 0 ? static_cast<std::size_t>(width) : 0, maxLength, cut);
                break;
            }
            case kLayoutDEL:
            case kLayoutTBX:
                TakeDelimited(maxLength, cut);
                break;
            default:
                break;
        }
    }
    std::size_t b = 0, e = fieldLength_;
    TrimBounds(fieldText_.data(), b, e);
    if (b > 0 && e > b) std::memmove(fieldText_.data(), fieldText_.data() + b, e - b);
    fieldLength_ = e - b;
    // The field text is the record's bytes from fieldStart_ on, taken as they stand.
    NoteFieldRead(index, fieldLength_ > 0 ? fieldStart_ + b : 0, fieldLength_);

    if (fields_.empty() || index + 1 >= fields_.size()) {
        currentField_ = 0;
    } else {
        currentField_ += 1;
    }
}

// Fixed width: the field's width of characters from the position, fewer where the record ends.
// A field wider than the destination is cut to the destination's capacity after its blanks are
// dropped (so leading blanks never push the value out); the position still moves on by the whole
// width, so the next field stays in its place.
void ImportReader::TakeFixed(std::size_t width, std::size_t maxLength, bool& cut) {
    std::size_t start = static_cast<std::size_t>(position_ - 1);
    std::size_t n = width;
    std::size_t left = static_cast<std::size_t>(lineLength_) - start;
    if (n > left) n = left;
    std::size_t b = start, e = start + n;
    TrimBounds(record_.data(), b, e);
    std::size_t take = e - b;
    if (take > maxLength) {
        take = maxLength;
        cut = true;
    }
    if (take) std::memcpy(fieldText_.data(), record_.data() + b, take);
    fieldStart_ = b;
    fieldLength_ = take;
    position_ += static_cast<int>(n);
}

// Delimited: a field that begins with a double quote or an apostrophe runs to the next one of
// the same kind, commas included; anything up to the next comma after the closing quote is
// dropped. A value keeps at most kDelimitedMax characters; the rest of a longer one is passed
// over (up to its closing quote, then up to the comma), so the fields after it stay in their
// places.
void ImportReader::TakeDelimited(std::size_t maxLength, bool& cut) {
    const char* rec = record_.data();
    const int len = lineLength_;
    auto at = [&](int pos) { return rec[pos - 1]; };  // 1-based
    const std::size_t keep = std::min(kDelimitedMax, maxLength);
    std::size_t n = 0;
    char c = at(position_);
    if (c == kDoubleQuote || c == kApostrophe) {
        position_ += 1;
        fieldStart_ = static_cast<std::size_t>(position_ - 1);
        while (position_ <= len && at(position_) != c) {
            if (n < keep) {
                fieldText_[n++] = at(position_);
            } else if (at(position_) != kBlank) {
                cut = true;  // a character of the value is lost, not just a trailing blank
            }
            position_ += 1;
        }
        while (position_ <= len && at(position_) != kComma) position_ += 1;
    } else {
        fieldStart_ = static_cast<std::size_t>(position_ - 1);
        while (position_ <= len && at(position_) != kComma) {
            if (n < keep) {
                fieldText_[n++] = at(position_);
            } else if (at(position_) != kBlank) {
                cut = true;  // a character of the value is lost, not just a trailing blank
            }
            position_ += 1;
        }
    }
    position_ += 1;  // past the comma
    fieldLength_ = n;
}

}  // namespace itpost
