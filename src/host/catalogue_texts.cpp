// The texts of the host's message catalogue, by (group, number). %1 and %2 stand for the message's
// two parameters. Groups: 0 memory and report errors, 1 general, 3 Inventory Control, 8 import.
// Keep the table in group and number order: it is searched by halving.
#include "host/catalogue.h"

namespace itpost {

const CatalogueText kCatalogueTexts[] = {
    // Group 0: memory and report errors.
    {0, 0, "A report field has a type the report printer does not know; it was left out."},
    {0, 12, "The memory manager reported a fault; the memory could not be obtained."},
    {0, 13, "There is not enough memory to continue."},

    // Group 1: general.
    {1, 1, "A record could not be read."},
    {1, 41, "The %2 file could not be opened (status %1)."},

    // Group 3: Inventory Control.
    {3, 0, "An Inventory Control record could not be written: status %1 in %2. The run ends."},
    {3, 1, "The G/L or I/C status record could not be read."},
    {3, 2, "General Ledger is not ready for use."},
    {3, 3, "Inventory Control has not been set up."},
    {3, 9, "The Inventory Control set-up has not been finished (stage 1)."},
    {3, 10, "The Inventory Control set-up has not been finished (stage 3)."},
    {3, 12, "The item ID is missing, contains \"*\" or does not fit the item ID format."},
    {3, 31, "There is no department with this department ID."},
    {3, 34, "There is no buyer with this buyer ID."},
    {3, 51, "A description is required."},
    {3, 58, "A group code must be a letter or a digit."},
    {3, 61, "The purchasing unit is the stocking unit, so the purchasing multiple must be 1."},
    {3, 106,
     "The purchasing unit differs from the stocking unit, so the purchasing multiple may not be "
     "1."},
    {3, 107, "The selling unit is the stocking unit, so the selling multiple must be 1."},
    {3, 108,
     "The selling unit differs from the stocking unit, so the selling multiple may not be 1."},
    {3, 118, "The amount may not be negative."},
    {3, 165, "The Inventory Control period does not fit the G/L fiscal calendar."},
    {3, 200,
     "A new item needs a description, and the import has no Description column: the entry can "
     "only update an item that exists."},

    // Group 8: import.
    {8, 10, "Entry %1: the value of field %2 could not be read."},
    {8, 67, "The field description file %1 is not valid; the import is refused."},
    {8, 69, "%1 is not a worksheet file."},
    {8, 75, "Note: the selling multiple is above 99."},
    // 80 to 89: the import reader's own refusals of a request.
    {8, 80, "Layout %1 has no reader; the import is refused."},
    {8, 81, "The exceptions name %1 is not a plain file name; the import is refused."},
    {8, 82, "The rejected entries file would overwrite the import file %1; the import is refused."},
    {8, 83,
     "The rejected entries file %1 could not be written (status %2); the run stops here, with "
     "no rejected entry left unwritten."},
    {8, 84,
     "Entry %1 (item %2) could not be posted; the run stops here, and the entries before it stay "
     "posted."},
    {8, 85,
     "The rejects file %1 could not be written (status %2); the run stops here, with no "
     "rejected entry left unwritten."},
    // 100 to 119: the table layouts (CSV, DIF, XLSX, ODS). A value is named by its column as the
    // header spells it.
    {8, 100,
     "Entry %1: a quoted value is not closed before the end of the file; the entry is read to "
     "the end of its first line only."},
    {8, 101, "Entry %1 has more values than the header has columns: %2"},
    {8, 102, "The value of %1 is %2 characters long; the field holds %3."},
    {8, 103,
     "The value of %1 holds a character that the company's code page %3 cannot store: %2 "
     "(--transliterate stores its nearest plain form; or set codePage in the company "
     "description)."},
    {8, 104, "The value of %1 holds bytes that are not valid %2."},
    {8, 105, "The value of %1 holds a line break."},
    {8, 106, "Note: the value %2 of %1 was rounded to %3 decimal places."},
    {8, 107, "The value %2 of %1 is out of range."},
    {8, 108, "The value %2 of %1 is not a number."},
    {8, 109, "The value %2 of %1 is not a whole number."},
    {8, 110, "The value %2 of %1 is not yes or no."},
    {8, 111,
     "The field %1 of the field description file is not a column of the header of %2; the "
     "import is refused."},
    {8, 113, "%1 holds no header row; the import is refused."},
    {8, 114,
     "An import without a header row needs a field description file (--fields); the import is "
     "refused."},
    {8, 115, "skipped column: %1"},
    {8, 116, "The cell of %1 holds the error %2."},
    {8, 117,
     "The cell of %1 holds a formula whose result was not saved; open the workbook in a "
     "spreadsheet and save it again."},
    {8, 118, "Entry %1 cannot be read: %2."},
    {8, 119, "The import %1 cannot be read, and is refused:"},
    {8, 120, "  %1"},
    {8, 121, "%1 is not a field name (did you mean %2?); its column is skipped."},
    {8, 122, "%1 is not a field name; its column is skipped."},
    {8, 123,
     "%1 is named more than once in the field description file (%2); only its first column is "
     "read."},
    {8, 124,
     "The value of %1 holds the control character %2, which is no part of a text (a screen "
     "shown it would move the cursor, change colours or clear it); remove it."},
    // 130 to 139: what a header row's names mean (%1 a column as the header spells it).
    {8, 130,
     "%1 is no column name itpost knows (did you mean %2?); --map '%1=%3' reads it as that "
     "field, --skip-column '%1' skips it"},
    {8, 131,
     "The columns %1 and %2 both name the field %3; the import is refused (--skip-column or "
     "--map says which one is meant)."},
    {8, 132,
     "--map %1=%2: %2 is no field name; the import is refused ('itpost fields' lists them)."},
    {8, 133, "The header of %2 has no column %1 (--map, --skip-column); the import is refused."},
    {8, 134, "row %1 looks like the header row: --header-row %1"},
    {8, 136, "%1 ends before row %2 (--header-row); the import is refused."},
    // 140 to 149: values as a spreadsheet's user writes them.
    {8, 140, "The value %2 of %1 is not a number (with a decimal comma: --decimal-comma)."},
    {8, 141, "The value %2 of %1 is a percentage; the field takes the number itself."},
    {8, 142, "The value %2 of %1 is in another currency than the amounts before it (%3)."},
    {8, 143,
     "The value %2 of %1 is written as a number that has lost digits: format the column as "
     "text."},
    {8, 144,
     "The value %2 of %1 is not an item type: write Tangible, Fixed Dummy Cost, Variable Dummy "
     "Cost or Other Intangible (or 0 to 3, or T, F, V or I)."},
    {8, 145, "The value %2 of %1 is not a number (with a decimal point: without --decimal-comma)."},
    {8, 146, "Note: the value of %1 was stored in the nearest characters of the code page: %2"},
    {8, 147,
     "Entry %1: the last record ends without a line end and with fewer values than the header: "
     "the file may have been cut short."},
    {8, 148,
     "No column of the header of %1 names a field: is it a file without a header row "
     "(--no-header --fields FILE)? The import is refused."},
};

const std::size_t kCatalogueTextCount = sizeof kCatalogueTexts / sizeof kCatalogueTexts[0];

}  // namespace itpost
