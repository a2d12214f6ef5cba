// Decimal amounts: arithmetic, rounding, the edges of the range, and the text forms.
#include "host/decimal.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <limits>
#include <ostream>

namespace itpost {

// Shown in failure messages as "m/10^p (text)".
void PrintTo(const Decimal& d, std::ostream* os) {
    *os << d.value.get() << "e-" << d.places.get() << " (" << DecimalToText(d) << ")";
}

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

Decimal D(std::int64_t m, std::uint16_t p) {
    return Decimal::Make(m, p);
}

TEST(DecimalLayout, PlacesWordThenLittleEndianValue) {
    Decimal d = D(-2, 3);
    std::uint8_t bytes[10];
    std::memcpy(bytes, &d, 10);
    const std::uint8_t want[10] = {3, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(0, std::memcmp(bytes, want, 10));
    Decimal zero{};
    EXPECT_TRUE(DecimalCompare(DecCmp::kEqual, zero, D(0, 2)));
    EXPECT_EQ("0", DecimalToText(zero));
}

struct ArithCase {
    const char* what;
    DecOp op;
    Decimal a, b, want;
    Status status;
};

class DecimalArithTest : public ::testing::TestWithParam<ArithCase> {};

TEST_P(DecimalArithTest, Computes) {
    const ArithCase& c = GetParam();
    Decimal r = D(12345, 7);  // must be overwritten
    EXPECT_EQ(c.status, DecimalArith(c.op, c.a, c.b, r));
    EXPECT_EQ(c.want, r);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecimalArithTest,
    ::testing::Values(
        ArithCase{"add carries the larger places", DecOp::kAdd, D(150, 2), D(2255, 3), D(3755, 3),
                  0},
        ArithCase{"add negative", DecOp::kAdd, D(-150, 2), D(25, 1), D(100, 2), 0},
        ArithCase{"sub below zero", DecOp::kSub, D(100, 2), D(25, 1), D(-150, 2), 0},
        ArithCase{"mul rounds half away from zero", DecOp::kMul, D(15, 1), D(-225, 2), D(-338, 2),
                  0},
        ArithCase{"mul rounds up a half", DecOp::kMul, D(5, 2), D(5, 1), D(3, 2), 0},
        ArithCase{"mul rounds down below a half", DecOp::kMul, D(4, 2), D(1, 1), D(0, 2), 0},
        ArithCase{"div exact", DecOp::kDiv, D(60000000, 6), D(10000, 2), D(600000, 6), 0},
        ArithCase{"div rounds a half up", DecOp::kDiv, D(10, 0), D(4, 0), D(3, 0), 0},
        ArithCase{"div rounds a negative half down", DecOp::kDiv, D(-10, 0), D(4, 0), D(-3, 0), 0},
        ArithCase{"div thirds", DecOp::kDiv, D(200, 2), D(3, 0), D(67, 2), 0},
        ArithCase{"div by a negative", DecOp::kDiv, D(100, 2), D(-3, 0), D(-33, 2), 0},
        ArithCase{"div by zero gives zero", DecOp::kDiv, D(500, 2), D(0, 0), D(0, 2),
                  st::kInvalidData},
        ArithCase{"add overflow saturates", DecOp::kAdd, D(kMax, 0), D(1, 0), D(kMax, 0),
                  st::kInvalidData},
        ArithCase{"sub overflow saturates low", DecOp::kSub, D(kMin, 0), D(1, 0), D(kMin, 0),
                  st::kInvalidData},
        ArithCase{"rescaled operand overflows", DecOp::kAdd, D(kMax / 10, 0), D(1, 2), D(kMax, 2),
                  st::kInvalidData},
        ArithCase{"mul overflow saturates", DecOp::kMul, D(1000000000000000000, 0), D(100, 0),
                  D(kMax, 0), st::kInvalidData},
        ArithCase{"mul overflow saturates negative", DecOp::kMul, D(-1000000000000000000, 0),
                  D(100, 0), D(kMin, 0), st::kInvalidData},
        ArithCase{"div overflow saturates", DecOp::kDiv, D(kMax, 0), D(1, 1), D(kMax, 1),
                  st::kInvalidData},
        ArithCase{"div overflow saturates negative", DecOp::kDiv, D(kMax, 0), D(-1, 1), D(kMin, 1),
                  st::kInvalidData}),
    [](const auto& info) {
        std::string n = info.param.what;
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

TEST(DecimalSqrt, RoundsToTheOperandsPlaces) {
    struct {
        Decimal a, want;
        Status status;
    } cases[] = {
        {D(20000, 4), D(14142, 4), 0},  // 1.41421...
        {D(9, 0), D(3, 0), 0},
        {D(25, 2), D(50, 2), 0},            // sqrt 0.25 = 0.50
        {D(2, 0), D(1, 0), 0},              // 1.414 rounds down
        {D(3, 0), D(2, 0), 0},              // 1.732 rounds up
        {D(kMax, 0), D(3037000500, 0), 0},  // 3037000499.976
        {D(0, 3), D(0, 3), 0},
        {D(-4, 0), D(0, 0), st::kInvalidData},
    };
    for (const auto& c : cases) {
        Decimal r{};
        EXPECT_EQ(c.status, DecimalSqrt(c.a, r)) << DecimalToText(c.a);
        EXPECT_EQ(c.want, r) << DecimalToText(c.a);
    }
}

TEST(DecimalCompare, CodesAcrossPlaces) {
    struct {
        Decimal a, b;
        bool greater, less, notEqual, equal;
    } cases[] = {
        {D(15, 1), D(150, 2), false, false, false, true},
        {D(-1, 0), D(0, 0), false, true, true, false},
        {D(1, 2), D(0, 0), true, false, true, false},
        {D(kMin, 0), D(kMax, 18), false, true, true, false},
        {D(-100, 2), D(-1, 0), false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(DecimalToText(c.a) + " vs " + DecimalToText(c.b));
        EXPECT_EQ(c.greater, DecimalCompare(DecCmp::kGreater, c.a, c.b));
        EXPECT_EQ(c.less, DecimalCompare(DecCmp::kLess, c.a, c.b));
        EXPECT_EQ(c.notEqual, DecimalCompare(DecCmp::kNotEqual, c.a, c.b));
        EXPECT_EQ(c.equal, DecimalCompare(DecCmp::kEqual, c.a, c.b));
    }
}

TEST(DecimalLong, FromLongAndTruncatingToLong) {
    EXPECT_EQ(D(-7, 0), DecimalFromLong(-7));
    EXPECT_EQ(D(std::numeric_limits<std::int32_t>::min(), 0),
              DecimalFromLong(std::numeric_limits<std::int32_t>::min()));
    struct {
        Decimal a;
        std::int32_t want;
    } cases[] = {
        {D(27, 1), 2},
        {D(-27, 1), -2},
        {D(-999, 3), 0},
        {D(1000000000000, 0), std::numeric_limits<std::int32_t>::max()},
        {D(-1000000000000, 0), std::numeric_limits<std::int32_t>::min()},
        {D(214748364799, 2), std::numeric_limits<std::int32_t>::max()},  // 2147483647.99
    };
    for (const auto& c : cases) EXPECT_EQ(c.want, DecimalToLong(c.a)) << DecimalToText(c.a);
}

TEST(DecimalRescale, RoundsHalfAwayFromZeroOrCuts) {
    struct {
        Decimal a;
        int places, mode;
        Decimal want;
        Status status;
    } cases[] = {
        {D(125, 2), 1, 1, D(13, 1), 0},
        {D(-125, 2), 1, 1, D(-13, 1), 0},
        {D(124, 2), 1, 1, D(12, 1), 0},
        {D(-124, 2), 1, 1, D(-12, 1), 0},
        {D(15, 1), 0, 1, D(2, 0), 0},
        {D(-5, 1), 0, 1, D(-1, 0), 0},
        {D(4, 1), 0, 1, D(0, 0), 0},
        {D(129, 2), 1, 0, D(12, 1), 0},  // any other mode cuts
        {D(-129, 2), 1, 0, D(-12, 1), 0},
        {D(15, 1), 4, 1, D(15000, 4), 0},  // up
        {D(0, 0), 2, 1, D(0, 2), 0},
        {D(kMax, 0), 2, 1, D(kMax, 2), st::kInvalidData},
        {D(kMin, 0), 1, 1, D(kMin, 1), st::kInvalidData},
        {D(1, 0), 40, 1, D(1000000000000000000, 18), 0},  // places beyond 18 are 18
    };
    for (const auto& c : cases) {
        Decimal a = c.a;
        EXPECT_EQ(c.status, DecimalRescale(c.places, a, c.mode))
            << DecimalToText(c.a) << " to " << c.places;
        EXPECT_EQ(c.want, a) << DecimalToText(c.a) << " to " << c.places;
    }
}

TEST(DecimalText, ReadsTheReadersForm) {
    struct {
        const char* text;
        Decimal want;
    } cases[] = {
        {"12.50-", D(-1250, 2)},
        {"12.50", D(1250, 2)},
        {"0", D(0, 0)},
        {"0-", D(0, 0)},
        {".5", D(5, 1)},
        {"7.", D(7, 0)},
        {"007.10", D(710, 2)},
        {"9223372036854775807", D(kMax, 0)},
        {"9223372036854775807-", D(-kMax, 0)},
        {"1.000000000000000000", D(1000000000000000000, 18)},
    };
    for (const auto& c : cases) {
        Decimal r = D(99, 9);
        EXPECT_EQ(st::kOk, DecimalFromText(c.text, r)) << c.text;
        EXPECT_EQ(c.want, r) << c.text;
    }
}

TEST(DecimalText, RefusesWhatIsNotANumberAndLeavesTheResult) {
    const char* refused[] = {
        "1-2",
        "12..5",
        "",
        "abc",
        "-",
        ".",
        "-5",
        "+5",
        "1 2",
        " 1",
        "12E",
        "5E2",
        "1,5",
        "9223372036854775808",    // beyond the range
        "1.0000000000000000000",  // 19 places
        "99999999999999999999999999999999999999999",
        "--1",
        "1--",
    };
    for (const char* t : refused) {
        Decimal r = D(99, 9);
        EXPECT_EQ(st::kNotFound, DecimalFromText(t, r)) << '"' << t << '"';
        EXPECT_EQ(D(99, 9), r) << '"' << t << '"';
    }
}

TEST(DecimalText, WritesSignDigitsPointAndPlaces) {
    struct {
        Decimal a;
        const char* want;
    } cases[] = {
        {D(-123450, 2), "-1234.50"},
        {D(5, 2), "0.05"},
        {D(-5, 2), "-0.05"},
        {D(0, 0), "0"},
        {D(0, 2), "0.00"},
        {D(5, 3), "0.005"},
        {D(kMin, 0), "-9223372036854775808"},
        {D(kMax, 18), "9.223372036854775807"},
        {D(100, 0), "100"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.want, DecimalToText(c.a));
}

}  // namespace
}  // namespace itpost
