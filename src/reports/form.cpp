/*
 * Prints a data-entry screen as report lines: values taken from raw record bytes, then labels,
 * then a line of markers where a field of the row has one. BeginFormReport has to come first,
 * because PrintForm and PrintRow print against the screen height it sets, whatever screen they are
 * given. PrintField finds a field's bytes through its binding, checks them against ValueSize, lets
 * printValue send them to the host and then asks the marker procedure for text. That text collects
 * in markerLine_, which is blanked before a row and printed by endRow after it.
 */
#include "reports/form.h"

#include <algorithm>
#include <cstring>

namespace itpost {

namespace {

constexpr std::string_view kUnderscores =
    "________________________________________________________________________________";
// PrintBlank cuts its run from this text, so a shorter text would make wide blanks come out short.
static_assert(kUnderscores.size() == FormReport::kBlankRun);

constexpr std::string_view kHyphens78 =
    "------------------------------------------------------------------------------";
static_assert(kHyphens78.size() == 78);

constexpr int kTitleCentre = 40;
constexpr int kRightTextEnd = 78;

// The label under which an unknown type code is reported.
constexpr std::string_view kPrintFieldLabel = "PrintField";

// Copies the bytes out because a value can stand at any offset of a record, aligned or not. The
// place must hold at least 4 bytes, which PrintField checks beforehand.
std::int32_t Int32At(std::span<const std::uint8_t> p) {
    lei32 v;
    std::memcpy(&v, p.data(), sizeof v);
    return v;
}

std::int16_t Int16At(std::span<const std::uint8_t> p) {
    lei16 v;
    std::memcpy(&v, p.data(), sizeof v);
    return v;
}

// The characters of a length-prefixed text at p, never more than its place holds or limit.
std::string_view TextAt(std::span<const std::uint8_t> p, std::size_t limit) {
    // The place must not be empty, or the subtraction would wrap; ValueSize asks for 1 byte for
    // the text types. With a 7-byte place, a length byte of 9 and a limit of 10, the result is 6
    // characters.
    const std::size_t stored = p.size() - 1;
    const std::size_t n = std::min<std::size_t>({p[0], stored, limit});
    return std::string_view(reinterpret_cast<const char*>(p.data() + 1), n);
}

// The bytes a value of this type needs at its place; 0 for a type without a value.
std::size_t ValueSize(std::uint8_t type) {
    // Keep these cases in step with printValue: a type known only there is reported as unknown by
    // PrintField, and one known only here prints no value.
    switch (type) {
        case 0:
        case 12:
        case 17:
        case 3:
            return 4;
        case 11:
        case 13:
        case 16:
            return 2;
        case 2:
        case 5:
            return sizeof(Decimal);
        case 6:
        case 18:
        case 9:
            return 1;
        case 8:
            return 6;
        case 1:
        case 4:
        case 14:
        case 15:
        case 10:
            return 1;  // the length byte; the characters are cut to the place
        default:
            return 0;
    }
}

}  // namespace

bool IsRightAligned(std::uint8_t type) {
    switch (type) {
        case 0:
        case 2:
        case 5:
        case 11:
        case 12:
        case 13:
        case 16:
        case 17:
            return true;
        default:
            return false;
    }
}

void SetHiddenItems(ScreenDefinition& screen, const PositionSet& fields,
                    const PositionSet& labels) {
    // Positions beyond the set's 256 count as not hidden; the size test comes first because test()
    // throws when out of range. Flags from an earlier call are overwritten, so hidden items can
    // come back.
    for (std::size_t p = 0; p < screen.fields.size(); ++p)
        screen.fields[p].printable = !(p < fields.size() && fields.test(p));
    for (std::size_t p = 0; p < screen.labels.size(); ++p)
        screen.labels[p].printable = !(p < labels.size() && labels.test(p));
}

int HighestPrintableRow(const ScreenDefinition& screen) {
    int height = 0;
    for (const FormField& f : screen.fields)
        if (f.printable) height = std::max<int>(height, f.row);
    for (const FormLabel& l : screen.labels)
        if (l.printable) height = std::max<int>(height, l.row);
    return height;
}

void FormReport::BeginFormReport(const ScreenDefinition& screen, std::int16_t first,
                                 std::int16_t second, const Text<9>& reportName,
                                 bool useScreenHeight, Status& status) {
    // Hidden items do not count towards the height, so SetHiddenItems has to run before this point
    // to have an effect on it.
    screenHeight_ = HighestPrintableRow(screen);
    HostContext context{};
    host_.readContext(context);
    // A G/L status record that cannot be read gives the report start an empty text; that is not
    // an error of the report.
    GLStatusRecord gl{};
    Status glStatus = st::kOk;
    gl_.ReadGLStatus(gl, glStatus);
    const std::string_view reportText = glStatus == st::kOk ? gl.ReportText.view() : "";
    pageLength_ = useScreenHeight ? screenHeight_ : static_cast<std::int16_t>(context.PageLength);
    host_.startReport(status, reportName, 0, second, first, 0, pageLength_, reportText);
}

void FormReport::GoOnAfterPages(int pages) {
    // The texts are read here because PrintReportHeader reads them only while the page count is 0.
    // After 3 pages, the next header begins a new page and raises the count to 4.
    ReadHeaderTexts();
    pageCount_ = static_cast<std::uint16_t>(pages);
}

void FormReport::ReadHeaderTexts() {
    // Cleared first, so that a failed read leaves an empty name and not the one from an earlier
    // read.
    companyName_.clear();
    GLStatusRecord gl{};
    Status glStatus = st::kOk;
    gl_.ReadGLStatus(gl, glStatus);
    if (glStatus == st::kOk) companyName_.assign(gl.CompanyName.view());
    rightText_.assign(host_.rightHeaderText());  // 1A0Dh
    leftText_.assign(host_.leftHeaderText());    // 1A0Ch
}

void FormReport::PrintReportHeader(std::string_view title) {
    if (pageCount_ == 0) {
        ReadHeaderTexts();
    } else {
        host_.newPage();
    }
    ++pageCount_;

    if (!headerNote_.empty()) host_.printCentred(kTitleCentre, headerNote_.view());
    host_.endLine();
    host_.printCentred(kTitleCentre, shown(companyName_.view()));
    host_.endLine();
    host_.printText(1, leftText_.view());
    host_.printCentred(kTitleCentre, title);
    host_.printRight(kRightTextEnd, rightText_.view());
    host_.endLine();
    host_.printText(1, kHyphens78);
    host_.endLine();
}

namespace {

// The positions of a definition's fields (or labels) grouped by row, each group in position
// order: a screen image visits each item once instead of scanning every item for every row.
class RowIndex {
  public:
    template <typename Item>
    explicit RowIndex(const std::vector<Item>& items) {
        // Positions are kept as single bytes, so items from position 256 on are left out.
        const std::size_t n = std::min<std::size_t>(items.size(), 256);
        for (std::size_t p = 0; p < n; ++p) {
            // Counts are stored one slot above their row, so that the running sum below turns them
            // into start positions.
            ++start_[items[p].row + 1u];
            rows_ = std::max<std::size_t>(rows_, items[p].row + 1u);
        }
        // For items on rows 2, 1 and 2, the sums give row 1 the slots from 0 up to 1 and row 2
        // those from 1 up to 3; order_ then holds positions 1, 0, 2.
        for (std::size_t r = 1; r <= rows_; ++r) start_[r] += start_[r - 1];
        std::array<std::uint16_t, 256> next;
        // The fill moves a copy forward, since row() still needs the unchanged starts.
        std::copy_n(start_.begin(), rows_, next.begin());
        for (std::size_t p = 0; p < n; ++p)
            order_[next[items[p].row]++] = static_cast<std::uint8_t>(p);
    }
    std::span<const std::uint8_t> row(int r) const {
        // A negative row becomes a huge index here and so gets the empty answer too.
        const std::size_t i = static_cast<std::size_t>(r);
        if (i >= rows_) return {};
        return std::span(order_).subspan(start_[i], start_[i + 1] - start_[i]);
    }

  private:
    std::size_t rows_ = 0;  // rows 0 to rows_ - 1 hold items
    // Row 255 counts in slot 256, hence one entry more than there are rows.
    std::array<std::uint16_t, 257> start_{};
    std::array<std::uint8_t, 256> order_;
};

}  // namespace

void FormReport::PrintForm(const ScreenDefinition& screen, const FormRecords& records,
                           MarkerProc marker) {
    const RowIndex fields(screen.fields), labels(screen.labels);
    // Rows of a taller screen are cut off at the height, and a shorter screen is filled up with
    // empty lines.
    for (int row = 1; row <= screenHeight_; ++row) {
        clearMarkers();
        for (std::uint8_t p : fields.row(row)) PrintField(p, screen, records, marker);
        for (std::uint8_t p : labels.row(row)) PrintLabel(p, screen);
        endRow();
    }
}

void FormReport::PrintRow(int row, const ScreenDefinition& screen, const FormRecords& records,
                          MarkerProc marker) {
    clearMarkers();
    if (row > screenHeight_) return;
    for (std::size_t p = 0; p < screen.fields.size() && p < 256; ++p)
        if (screen.fields[p].row == row)
            PrintField(static_cast<std::uint8_t>(p), screen, records, marker);
    for (std::size_t p = 0; p < screen.labels.size() && p < 256; ++p)
        if (screen.labels[p].row == row) PrintLabel(static_cast<std::uint8_t>(p), screen);
    endRow();
}

void FormReport::clearMarkers() {
    // Only the positions a marker was copied to can be other than blank.
    std::fill_n(markerLine_.begin(), markerEnd_, kBlank);
    markerEnd_ = 0;
}

void FormReport::endRow() {
    // Trailing blanks are dropped, so a marker made of blanks alone adds no line. A row with a
    // visible marker takes two lines of the page.
    std::size_t used = markerEnd_;
    while (used > 0 && markerLine_[used - 1] == kBlank) --used;
    host_.endLine();
    if (used > 0) {
        host_.printText(1, std::string_view(markerLine_.data(), used));
        host_.endLine();
    }
}

void FormReport::PrintField(std::uint8_t position, const ScreenDefinition& screen,
                            const FormRecords& records, MarkerProc marker) {
    if (position >= screen.fields.size()) return;
    const FormField& field = screen.fields[position];
    if (!field.printable) return;

    // A binding that points outside its record prints as a blank rather than reading beyond it.
    std::span<const std::uint8_t> place;
    const ValueBinding& b = field.binding;
    if (b.bound() && b.record < kFormRecords) {
        const std::span<const std::uint8_t> record = records[static_cast<std::size_t>(b.record)];
        // The sum is taken in size_t, so a large offset and size cannot wrap round and pass the
        // test.
        if (std::size_t(b.offset) + b.size <= record.size())
            place = record.subspan(b.offset, b.size);
    }
    const std::size_t needed = ValueSize(field.type);
    // Tested before the type, so an unbound field prints a blank even when its type code is
    // unknown.
    if (!b.bound()) {
        PrintBlank(field.width, field.column);
    } else if (needed == 0) {
        host_.showMessage(0, 0, MessageParams{}, kPrintFieldLabel);
    } else if (place.size() < needed) {
        PrintBlank(field.width, field.column);
    } else {
        printValue(field, place);
    }

    // The marker is asked for whatever was printed above, so a field shown as a blank can still be
    // marked. A hidden field returns earlier and gets none.
    MarkerText text{};
    marker(position, text);
    if (!text.empty()) placeMarker(field, text);
}

void FormReport::printValue(const FormField& field, std::span<const std::uint8_t> place) {
    const int column = field.column;
    // The last position of the field: column 10 with width 8 ends at 17.
    const int rightEnd = field.column + field.width - 1;
    switch (field.type) {
        case 0:
        case 12:
        case 17:
            host_.printNumberRight(Int32At(place), rightEnd);
            break;
        case 11:
        case 13:
        case 16:
            host_.printNumberRight(Int16At(place), rightEnd);
            break;
        case 2:
        case 5: {
            Decimal d;
            std::memcpy(&d, place.data(), sizeof d);
            if (field.type == 2)
                host_.printDecimalRight2(d, rightEnd, 0);
            else
                host_.printDecimalRight(d, rightEnd);
            break;
        }
        case 3:
            host_.printValue32(Int32At(place), column);
            break;
        case 6:
        case 18:
            // The flag's first byte: a 16-bit flag holding 0 or 1 reads the same.
            host_.printYesNo(static_cast<std::int16_t>(place[0]), column);
            break;
        case 8:
            host_.printBytes6(place.data(), column);
            break;
        case 1:
        case 4:
        case 14:
        case 15:
            host_.printText(column, shown(TextAt(place, field.width)));
            break;
        case 9:
            host_.printText(column, host_.choiceText(place[0], "", field.choices, field.width));
            break;
        case 10:
            // The lookup works on the record's own bytes; only its answer is converted.
            host_.printText(
                column, shown(host_.choiceText(-1, TextAt(place, 80), field.choices, field.width)));
            break;
        default:
            break;
    }
}

std::string FormReport::shown(std::string_view recordText) {
    // ASCII characters have the same bytes in UTF-8, so such texts need no conversion.
    if (IsAscii(recordText)) return std::string(recordText);
    return ToUtf8(host_.codePage(), recordText);
}

void FormReport::placeMarker(const FormField& field, const MarkerText& marker) {
    const int column = field.column;
    int length = static_cast<int>(marker.length());
    // Cuts a marker that would pass the last position when started at the column: 10 characters at
    // column 250 become 6.
    if (column + length - 1 > kMarkerLine) length = std::max(0, kMarkerLine + 1 - column);
    int start = column;
    // A 3-character marker under a field at column 20 with width 8 starts at 25 and ends at 27.
    // One longer than its field reaches out to the left, but no further than position 1.
    if (IsRightAligned(field.type)) start = std::max(1, column + field.width - length);
    for (int i = 0; i < length; ++i) {
        const int pos = start + i;
        // Still needed after the cut, because right alignment can move the start past the line's
        // end: column 250, width 10 and length 3 give 257.
        if (pos >= 1 && pos <= kMarkerLine) {
            markerLine_[static_cast<std::size_t>(pos - 1)] = marker.chars[i];
            // Takes the larger end, because fields of a row need not come in column order.
            // clearMarkers blanks only up to here, so an end too low would leave old characters
            // for the next row.
            markerEnd_ = std::max(markerEnd_, static_cast<std::size_t>(pos));
        }
    }
}

void FormReport::PrintLabel(std::uint8_t position, const ScreenDefinition& screen) {
    if (position >= screen.labels.size()) return;
    const FormLabel& label = screen.labels[position];
    if (label.printable) host_.printText(label.column, label.text);
}

void FormReport::PrintBlank(int width, int column) {
    // A negative width prints nothing, and a width of 100 is cut to 80.
    const std::size_t n = static_cast<std::size_t>(std::clamp(width, 0, kBlankRun));
    host_.printText(column, kUnderscores.substr(0, n));
}

}  // namespace itpost
