// Two large texts compared as equal or not, saying where they first differ: gtest's EXPECT_EQ on
// two long texts of many lines that differ builds a line diff whose memory grows with the
// product of their line counts (gigabytes for two dumps of 10,000 items), enough to have the
// test killed.
//
//   EXPECT_TRUE(testing::SameText(got, want)) << "the records";
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace itpost::testing {

inline ::testing::AssertionResult SameText(std::string_view got, std::string_view want) {
    if (got == want) return ::testing::AssertionSuccess();
    const std::size_t common = std::min(got.size(), want.size());
    std::size_t at = 0;
    while (at < common && got[at] == want[at]) ++at;
    const std::size_t lineStart = at == 0 ? 0 : want.rfind('\n', at - 1) + 1;
    const std::size_t line = static_cast<std::size_t>(
        std::count(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(lineStart), '\n'));
    auto lineAt = [lineStart](std::string_view text) {
        if (lineStart >= text.size()) return std::string("(the end)");
        const std::string_view rest = text.substr(lineStart);
        return std::string(rest.substr(0, std::min<std::size_t>(rest.find('\n'), 300)));
    };
    return ::testing::AssertionFailure()
           << "the texts differ (" << got.size() << " bytes against " << want.size()
           << " expected) from byte " << at << ", in line " << line + 1
           << ":\n  got:      " << lineAt(got) << "\n  expected: " << lineAt(want);
}

}  // namespace itpost::testing
