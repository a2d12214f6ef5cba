// The check of an import against the layout it is posted as, before anything is posted: the
// first records are read and compared with what the layout and the field description say they
// hold, so that a file given with the wrong layout is refused instead of posted as junk.
//
// Only what is plain is refused:
//  - SDF: at least 90% of the lines shorter than half or longer than twice the width of an entry
//    as the field description gives it, or at least 90% of the lines holding the same number (2
//    or more) of commas outside quotes (a comma-delimited file);
//  - DEL: a record that goes on over a line end inside double quotes, as a CSV file's do (DEL
//    would post each half as an entry), or at least 90% of the lines laid out as fixed-width
//    ones: two runs of blanks or more between texts where fields are padded, and about the
//    width of an entry (half to twice it) or more such runs than commas. A DEL line may hold any
//    number of its fields, quoted or not: how many commas it holds says nothing;
//  - CSV: at least 90% of the records holding no delimiter while the field description names 3
//    or more fields;
//  - TBX, XLSX, ODS: a file that does not start as such a file does (the worksheet signature, a
//    ZIP archive, and for a workbook of the other kind its kind).
// Lines are counted without their line ends; empty lines and the closing Ctrl-Z of a rejected
// entries file are not counted. Nothing else of a file is judged: the reader's own checks stay.
#pragma once
#include <cstddef>
#include <string>

namespace itpost {

struct LayoutCheck {
    std::string layout;      // SDF, DEL, TBX, CSV, XLSX, ODS or DIF
    std::string importPath;  // a regular file (a pipe is not checked)
    std::string fieldsPath;  // the field description file; empty when none is given
    char delimiter = ',';    // CSV's
};

// The records the check reads at most, and the bytes.
inline constexpr int kLayoutCheckRecords = 1000;
inline constexpr std::size_t kLayoutCheckBytes = 4 * 1024 * 1024;
// The share of the lines (in percent) that must agree before a file is refused.
inline constexpr int kLayoutCheckShare = 90;

// Empty when the file may be of the layout (or nothing could be told); else why it is not, with
// what it looks like and which layout to try, in one sentence.
std::string CheckImportLayout(const LayoutCheck& check);

// How a CSV import is read, as the hints below judge it.
struct CsvReading {
    bool header = true;
    bool utf8 = true;  // the encoding given is UTF-8
};

// A CSV import that its options would turn into an error on every record, told from its first
// records: a header line that holds no delimiter while another one parts it into field names
// (try --delimiter ';'), or more than half of the first records holding bytes that are not valid
// UTF-8 (try --encoding windows-1252). Empty when neither.
std::string CsvReadingHint(const LayoutCheck& check, const CsvReading& reading);

// The layout an import's content tells plainly, for a run given no --layout: an XLSX or ODS
// workbook, a worksheet file (TBX), a DIF file, or a text file whose first line names at least
// two fields (CSV, with the delimiter that parts it so). Empty layout when it tells none (SDF and
// DEL never tell theirs).
struct DetectedLayout {
    std::string layout;
    char delimiter = ',';
};
DetectedLayout DetectImportLayout(const std::string& importPath);

}  // namespace itpost
