// A workbook's rejected rows as a workbook of their own: what is written reads back through the
// workbook reader with its cells as they were (numbers, dates, booleans, texts) and the Errors
// column; a workbook that cannot take its name leaves nothing behind and says so.
#include "import/layouts/xlsx_rejects.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "import/layouts/workbook.h"
#include "support/temp_dir.h"

namespace itpost::testing {
namespace {

using Cell = XlsxRejects::Cell;

std::vector<std::vector<std::string>> ReadBack(const std::string& path) {
    Status status = 0;
    std::string why;
    auto rows = WorkbookRows::Open(WorkbookKind::kXlsx, path, "", status, why);
    EXPECT_NE(rows, nullptr) << why;
    std::vector<std::vector<std::string>> out;
    if (!rows) return out;
    for (rows->Next(status); status == st::kOk; rows->Next(status)) {
        out.emplace_back();
        for (std::size_t c = 0; c < rows->size(); ++c) {
            const TableCell cell = rows->cell(c);
            static const char* const kKinds[] = {"", "t:", "n:", "b:", "d:", "e:", "f"};
            out.back().push_back(kKinds[cell.kind] + std::string(cell.text));
        }
    }
    return out;
}

TEST(XlsxRejects, RowsReadBackAsTheyWereWithTheirErrors) {
    TempDir dir;
    const std::string path = dir.file("EXC.xlsx");
    XlsxRejects rejects;
    Status status = 0;
    rejects.Open(path,
                 {{TableCell::kText, "Item ID"},
                  {TableCell::kText, "Unit Cost"},
                  {TableCell::kText, "Received"},
                  {TableCell::kText, "Taxable"}},
                 status);
    ASSERT_EQ(status, st::kOk) << rejects.error();
    rejects.Add({{TableCell::kText, "HT 1101"},
                 {TableCell::kNumber, "12.5"},
                 {TableCell::kDate, "2026-03-01"},
                 {TableCell::kBoolean, "TRUE"}},
                {"The value of Unit Cost is wrong.", "A second message."}, status);
    ASSERT_EQ(status, st::kOk);
    EXPECT_FALSE(std::filesystem::exists(path)) << "the workbook is there only when whole";
    rejects.Close(status);
    ASSERT_EQ(status, st::kOk) << rejects.error();

    const auto rows = ReadBack(path);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"t:Item ID", "t:Unit Cost", "t:Received",
                                                 "t:Taxable", "t:Errors"}));
    EXPECT_EQ(rows[1],
              (std::vector<std::string>{"t:HT 1101", "n:12.5", "d:2026-03-01", "b:TRUE",
                                        "t:The value of Unit Cost is wrong.\nA second message."}));
    // Nothing but the workbook is left in the directory.
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        files += !e.is_directory();
    EXPECT_EQ(files, 1u);
}

TEST(XlsxRejects, AWorkbookThatCannotTakeItsNameFailsAndLeavesNothing) {
    TempDir dir;
    const std::string path = dir.file("EXC.xlsx");
    XlsxRejects rejects;
    Status status = 0;
    rejects.Open(path, {{TableCell::kText, "Item ID"}}, status);
    ASSERT_EQ(status, st::kOk);
    rejects.Add({{TableCell::kText, "HT 1"}}, {"wrong"}, status);
    // Something else took the name meanwhile: a directory that is not empty.
    std::filesystem::create_directories(path + "/taken");
    rejects.Close(status);
    EXPECT_NE(status, st::kOk);
    EXPECT_FALSE(rejects.error().empty());
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_TRUE(e.is_directory()) << "left behind: " << e.path();
}

}  // namespace
}  // namespace itpost::testing
