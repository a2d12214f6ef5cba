// The text of a worksheet number cell against printf's %.8E: the reader writes the digits itself
// (printf is slow for a row of numbers), so every digit, the rounding at the eighth decimal, the
// exponent and the sign are compared with the C library's own formatting, over values picked to
// round up into the next power of ten, at the limits of the double range and at random.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "import/reader.h"
#include "support/null_host.h"

namespace itpost {
namespace {

// " 1.50000000E+002": a sign position, then %.8E of the magnitude with its exponent in three
// digits.
std::string Expected(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.8E", std::fabs(v));
    const int exponent = std::atoi(buf + 11);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%03d", std::abs(exponent));
    std::string out(1, std::signbit(v) && v != 0 ? '-' : ' ');
    out.append(buf, 10);
    out += exponent < 0 ? "E-" : "E+";
    return out + digits;
}

std::string CellText(ImportReader& reader, double v) {
    std::uint8_t data[10] = {};
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i) data[i] = static_cast<std::uint8_t>(bits >> (8 * i));
    char out[32];
    return std::string(out, reader.CellValueText(data, out));
}

TEST(SheetNumberText, EveryDigitIsPrintfs) {
    testing::NullHost host;
    ImportReader reader(host);
    ASSERT_EQ(Expected(150), " 1.50000000E+002");
    ASSERT_EQ(Expected(-0.0125), "-1.25000000E-002");

    std::vector<double> values = {
        0.0, -0.0, 1, -1, 150, 12.49, -12.49, 0.05, 1234.5, 99999999.5, 1e-5, 123456789,
        // The ninth digit rounds up into the next power of ten.
        9.999999995, 9.9999999949, 99999.9999999, 0.99999999996, -9.999999999e100,
        // Ties of the exact binary value at the eighth decimal.
        1.000000005, 2.5e-8, 1.125, 0.5,
        // The ends of the range.
        std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
        std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::max(), 1e300,
        1e-300, 4.9e-324};
    for (int cents = -100000; cents <= 100000; cents += 7) values.push_back(cents / 100.0);
    std::mt19937_64 random(20260316);
    for (int i = 0; i < 200000; ++i) {
        const std::uint64_t bits = random();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (std::isfinite(v)) values.push_back(v);
    }
    int wrong = 0;
    for (double v : values) {
        const std::string got = CellText(reader, v);
        if (got != Expected(v) && ++wrong <= 10) ADD_FAILURE() << v << ": " << got;
    }
    EXPECT_EQ(wrong, 0);
}

TEST(SheetNumberText, ANumberThatIsNoneGivesNoText) {
    testing::NullHost host;
    ImportReader reader(host);
    for (double v :
         {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
          std::numeric_limits<double>::quiet_NaN()})
        EXPECT_EQ(CellText(reader, v), "") << v;
}

}  // namespace
}  // namespace itpost
