// The forms in which a spreadsheet's user writes a value, as the table layouts read them: numbers
// grouped in threes, with a currency sign or code before or after them, an accounting negative in
// parentheses; item types by their names. Every rule is here, in one table each, so that what the
// table layouts accept can be read in one place. The older layouts read values as they always
// did (values.cpp).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace itpost::valueforms {

struct NumberForm {
    enum Outcome : std::uint8_t {
        kNumber,     // text holds the number
        kNotNumber,  // hint may say how it would read
        kPercent,    // a number with a percent sign
    };
    Outcome outcome = kNotNumber;
    // The number as the value readers take it: an optional '-', digits with at most one '.',
    // and an exponent "E-3" as it was written. Grouping, currency and parentheses are gone.
    std::string text;
    // The currency sign or code written with it ("£", "USD"); empty when none.
    std::string currency;
    // The value is no number, but would be one read with the other decimal mark: what to give.
    std::string_view hint;
};

// Reads a text value (UTF-8) as a number. decimalComma: ',' is the decimal mark and '.' groups
// thousands (else the other way round). amount: a currency sign and an accounting negative are
// read (a whole number field takes neither).
NumberForm ReadNumberForm(std::string_view text, bool decimalComma, bool amount);

// The currency sign that text starts with (a Unicode currency symbol or a three-letter code):
// its length in bytes, 0 when it starts with none.
std::size_t CurrencyAtStart(std::string_view text);
// The same at the end of text.
std::size_t CurrencyAtEnd(std::string_view text);

// A number written so that digits were lost on the way: with an exponent (5.01235E+12) or with
// more than 15 significant digits, the most a spreadsheet's number keeps. numberText is a number
// cell's text as the file writes it.
bool NumberLostDigits(std::string_view numberText);
// A text value in the form a spreadsheet shows a number in scientific notation (5.01235E+12):
// a CSV export of a number cell too long for its column.
bool TextLooksScientific(std::string_view text);

// A workbook number format (its code, "0.00%") that shows its number as a percentage.
bool FormatShowsPercent(std::string_view code);

// The item type of a value: a name the system shows (Tangible, Fixed Dummy Cost, Variable Dummy
// Cost, Other Intangible, in any case), the number itpost dump writes (0 to 3), or the letter the
// older layouts take (T, F, V or I). None for anything else.
std::optional<std::uint8_t> ItemTypeOf(std::string_view text);

}  // namespace itpost::valueforms
