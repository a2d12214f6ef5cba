// The report library behind every screen-image report: a screen definition (the labels and fields
// of a data-entry screen), the start of a report for it, the standard report header, and the
// printing of a screen image - the definition filled with the values of one record, row by row,
// with a line of markers under every row on which a field is marked.
//
// Everything goes to the host's report line services; the host places texts at columns of the
// current line, ends lines and breaks pages. Texts go to it in UTF-8: the record texts of a
// screen image and of the header are read in the company's code page.
#pragma once
#include <array>
#include <bitset>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "gl/glfiles.h"
#include "host/host.h"

namespace itpost {

// Type codes of screen fields and how a value of each prints (the right end of a field is its
// column + width - 1):
//   0, 12, 17   32-bit signed integer, right-aligned at the right end (0712h)
//   11, 13, 16  16-bit signed integer, widened with its sign, right-aligned (0712h)
//   2           decimal amount, right-aligned (070Dh, flags 0)
//   5           decimal amount, right-aligned (070Bh)
//   3           32-bit value at the column (0717h)
//   6, 18       yes/no flag: the byte at the field's place (0714h)
//   8           6-byte value at the column (0716h)
//   1, 4, 14, 15  length-prefixed text: at most width characters at the column (0706h)
//   9           byte: 0-based position of a word of the choice list (170Dh, then 0706h)
//   10          length-prefixed text of at most 80 characters, looked up in the choice list
// Any other code is a fault of the definition: the host shows message 0 of group 0.
namespace fieldtype {
inline constexpr std::uint8_t kInt32 = 0;
inline constexpr std::uint8_t kText = 1;
inline constexpr std::uint8_t kAmount = 2;
inline constexpr std::uint8_t kValue32 = 3;
inline constexpr std::uint8_t kAmountPlain = 5;
inline constexpr std::uint8_t kYesNo = 6;
inline constexpr std::uint8_t kBytes6 = 8;
inline constexpr std::uint8_t kChoice = 9;
inline constexpr std::uint8_t kChoiceText = 10;
inline constexpr std::uint8_t kInt16 = 11;
inline constexpr std::uint8_t kInt32Id = 12;
inline constexpr std::uint8_t kInt16Id = 13;
inline constexpr std::uint8_t kYesNoAnswer = 18;
}  // namespace fieldtype

// True for the types printed against the field's right end; their markers stand at the right end
// as well.
bool IsRightAligned(std::uint8_t type);

// The records a screen image is filled from, by index. A screen shows the fields of one record
// and may show a few values that the report itself supplies (the number of screens of an entry),
// which live in a record of their own.
inline constexpr int kFormRecords = 2;
using FormRecords = std::array<std::span<const std::uint8_t>, kFormRecords>;

// Where a field's value is: in which record of the FormRecords, at which offset, how many bytes
// its place holds. A field bound to no record prints as a blank (underscores).
struct ValueBinding {
    std::int8_t record = -1;
    std::uint16_t offset = 0;
    std::uint16_t size = 0;
    bool bound() const { return record >= 0; }
};

struct FormLabel {
    std::uint8_t column = 1;  // 1-based print position
    std::uint8_t row = 1;     // 1-based
    bool printable = true;
    std::string_view text;  // a constant text
};

struct FormField {
    std::uint8_t column = 1;
    std::uint8_t row = 1;
    bool printable = true;
    std::uint8_t width = 1;  // in characters
    std::uint8_t type = fieldtype::kText;
    std::string_view choices;  // comma-separated words; types 9 and 10 only
    ValueBinding binding;
};

// Labels and fields by position (0 to last). Built once; only the printable flags change.
struct ScreenDefinition {
    std::vector<FormLabel> labels;
    std::vector<FormField> fields;
};

// Positions 0 to 255 of the fields or labels of a definition.
using PositionSet = std::bitset<256>;

// Every field's and label's printable flag becomes true exactly when its position is not in the
// given set.
void SetHiddenItems(ScreenDefinition& screen, const PositionSet& fields, const PositionSet& labels);

// The highest row among the printable fields and labels; 0 when none is printable.
int HighestPrintableRow(const ScreenDefinition& screen);

// The text a marker procedure fills in (at most 80 characters).
using MarkerText = Text<80>;

// A marker procedure: called with a field's position, fills in the marker text that stands under
// the field, or leaves it empty. A reference to any callable of that form; it does not own the
// callable (pass a lambda right in the call), and calling it allocates nothing.
class MarkerProc {
  public:
    template <typename F>
    requires(!std::same_as<std::remove_cvref_t<F>, MarkerProc> &&
             std::invocable<const F&, std::uint8_t, MarkerText&>)
        MarkerProc(const F& f)  // NOLINT: implicit on purpose, so a lambda can be passed as is
        : object_(&f), call_([](const void* o, std::uint8_t position, MarkerText& marker) {
              (*static_cast<const F*>(o))(position, marker);
          }) {}

    void operator()(std::uint8_t position, MarkerText& marker) const {
        call_(object_, position, marker);
    }

  private:
    const void* object_;
    void (*call_)(const void*, std::uint8_t, MarkerText&);
};

// No field is marked.
inline constexpr auto kNoMarkers = [](std::uint8_t, MarkerText& marker) { marker.clear(); };

// The state of the one report in hand: the screen height every image prints, the page length
// passed at the start, the marker line and the header (page count, company name, host texts).
class FormReport {
  public:
    static constexpr int kMarkerLine = 255;  // print positions of the marker line
    static constexpr int kBlankRun = 80;     // a blank prints at most this many underscores

    FormReport(Host& host, GLFiles& gl) : host_(host), gl_(gl) {}

    // Starts the report of screen through the host (0711h). The screen height becomes the
    // highest printable row of screen; the page length is that height when useScreenHeight is
    // set, else the page length of the host context record. status is the host's answer; 0
    // means the report is started.
    void BeginFormReport(const ScreenDefinition& screen, std::int16_t first, std::int16_t second,
                         const Text<9>& reportName, bool useScreenHeight, Status& status);

    // The standard header: an empty line, the company name centred on column 40, the host's
    // left-hand text, the title centred and the host's right-hand text ending at column 78, and
    // 78 hyphens. At the second and later calls it first begins a new page.
    void PrintReportHeader(std::string_view title);
    // A report that goes on from an earlier run's: pages headers were printed, and the next
    // header is that of page pages + 1, with the texts the first one has.
    void GoOnAfterPages(int pages);
    // A note centred on the header's first line, which is otherwise empty (a trial run says so
    // there); empty for none. The header keeps its four lines, so pages break where they would
    // without the note.
    void SetHeaderNote(std::string_view note) { headerNote_.assign(note); }

    // Rows 1 to the screen height of the image of screen filled from records.
    void PrintForm(const ScreenDefinition& screen, const FormRecords& records, MarkerProc marker);
    // One row: its fields, then its labels, the line ended, and the marker line under it when a
    // field of the row is marked. A row above the screen height prints nothing.
    void PrintRow(int row, const ScreenDefinition& screen, const FormRecords& records,
                  MarkerProc marker);
    // One field: its value by its type code (or a blank when it is bound to nothing), and its
    // marker placed into the marker line.
    void PrintField(std::uint8_t position, const ScreenDefinition& screen,
                    const FormRecords& records, MarkerProc marker);
    void PrintLabel(std::uint8_t position, const ScreenDefinition& screen);
    // The first width (at most 80) characters of a run of underscores at column.
    void PrintBlank(int width, int column);

    int screenHeight() const { return screenHeight_; }
    int pageLength() const { return pageLength_; }
    int pageCount() const { return pageCount_; }
    std::string_view companyName() const { return companyName_.view(); }

  private:
    static std::array<char, kMarkerLine> BlankMarkerLine() {
        std::array<char, kMarkerLine> line;
        line.fill(kBlank);
        return line;
    }
    void clearMarkers();
    // The company's name and the header's date and time, as the first page prints them.
    void ReadHeaderTexts();
    void endRow();
    void printValue(const FormField& field, std::span<const std::uint8_t> place);
    // A record text (in the company's code page) as the report prints it: UTF-8. A field's
    // width counts the record's characters, so it is cut before it is converted.
    std::string shown(std::string_view recordText);
    void placeMarker(const FormField& field, const MarkerText& marker);

    Host& host_;
    GLFiles& gl_;
    int screenHeight_ = 0;
    int pageLength_ = 0;
    std::array<char, kMarkerLine> markerLine_ = BlankMarkerLine();
    std::size_t markerEnd_ = 0;  // positions 1 to markerEnd_ may hold marker characters
    std::uint16_t pageCount_ = 0;
    Text<40> companyName_{};
    Text<9> leftText_{};
    Text<9> rightText_{};
    Text<80> headerNote_{};
};

}  // namespace itpost
