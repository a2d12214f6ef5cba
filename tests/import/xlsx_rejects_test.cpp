// A workbook's rejected rows as a workbook of their own: what is written reads back through the
// workbook reader with its cells as they were (numbers, dates, booleans, texts) and the Errors
// column; a workbook started again from its rows file holds the rows kept up to a length and
// those added after; a workbook that cannot take its name leaves no part of itself behind and
// says so, its rows kept in the rows file.
#include "import/layouts/xlsx_rejects.h"

#include <gtest/gtest.h>
#include <zip.h>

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

// The sheet part of a written workbook, as its XML.
std::string SheetXml(const std::string& path) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!archive) return {};
    std::string xml;
    if (zip_file_t* part = zip_fopen(archive, "xl/worksheets/sheet1.xml", 0)) {
        char buffer[4096];
        for (zip_int64_t n; (n = zip_fread(part, buffer, sizeof buffer)) > 0;)
            xml.append(buffer, static_cast<std::size_t>(n));
        zip_fclose(part);
    }
    zip_close(archive);
    return xml;
}

// Each cell keeps the number format it had in the import, also when the workbook goes on from
// its rows file; every column is as wide as its longest value, the messages' widest.
TEST(XlsxRejects, NumberFormatsAndColumnWidthsAreKept) {
    TempDir dir;
    const std::string path = dir.file("EXC.xlsx");
    const XlsxRejects::Row header = {{TableCell::kText, "Item ID"},
                                     {TableCell::kText, "Unit Cost"},
                                     {TableCell::kText, "Margin"}};
    const std::string pound = "[$\xC2\xA3-809]#,##0.00";
    std::int64_t kept = 0;
    {
        XlsxRejects stopped;
        Status status = 0;
        stopped.Open(path, header, status);
        stopped.Add({{TableCell::kText, "HT 1"},
                     {TableCell::kNumber, "4.5", pound},
                     {TableCell::kNumber, "0.15", "0%"}},
                    {"first"}, status);
        ASSERT_EQ(status, st::kOk) << stopped.error();
        kept = stopped.length();
    }
    XlsxRejects rejects;
    Status status = 0;
    rejects.GoOn(path, header, kept, status);
    ASSERT_EQ(status, st::kOk) << rejects.error();
    const std::string message(70, 'm');
    rejects.Add({{TableCell::kText, "A much longer item ID"},
                 {TableCell::kNumber, "1234.5", pound},
                 {TableCell::kEmpty, ""}},
                {message}, status);
    rejects.Close(status, true);
    ASSERT_EQ(status, st::kOk) << rejects.error();

    Status read = 0;
    std::string why;
    auto rows = WorkbookRows::Open(WorkbookKind::kXlsx, path, "", read, why);
    ASSERT_NE(rows, nullptr) << why;
    std::vector<std::string> formats;
    for (rows->Next(read); read == st::kOk; rows->Next(read))
        for (std::size_t c = 1; c < 3; ++c) formats.emplace_back(rows->cell(c).format);
    EXPECT_EQ(formats, (std::vector<std::string>{"", "", pound, "0%", pound, ""}));
    const std::string xml = SheetXml(path);
    // 21 characters and 2 to spare; the messages' 70 and 2.
    EXPECT_NE(xml.find("<col min=\"1\" max=\"1\" width=\"23.7109375\""), std::string::npos)
        << xml.substr(0, 600);
    EXPECT_NE(xml.find("<col min=\"4\" max=\"4\" width=\"72.7109375\""), std::string::npos)
        << xml.substr(0, 600);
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
    rejects.Close(status, true);
    ASSERT_EQ(status, st::kOk) << rejects.error();

    const auto rows = ReadBack(path);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"t:Item ID", "t:Unit Cost", "t:Received",
                                                 "t:Taxable", "t:Errors"}));
    EXPECT_EQ(rows[1],
              (std::vector<std::string>{"t:HT 1101", "n:12.5", "d:2026-03-01", "b:TRUE",
                                        "t:The value of Unit Cost is wrong.\nA second message."}));
    // Nothing but the workbook is left in the directory: its import was read to its end.
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        files += !e.is_directory();
    EXPECT_EQ(files, 1u);
}

TEST(XlsxRejects, AWorkbookGoesOnFromTheRowsItsRowsFileKept) {
    TempDir dir;
    const std::string path = dir.file("EXC.xlsx");
    const XlsxRejects::Row header = {{TableCell::kText, "Item ID"}, {TableCell::kText, "Cost"}};
    std::int64_t afterFirst = 0;
    {
        XlsxRejects stopped;
        Status status = 0;
        stopped.Open(path, header, status);
        ASSERT_EQ(status, st::kOk) << stopped.error();
        EXPECT_EQ(stopped.length(), 0);
        stopped.Add({{TableCell::kText, "HT 1"}, {TableCell::kNumber, "1.5"}}, {"first"}, status);
        afterFirst = stopped.length();
        EXPECT_GT(afterFirst, 0);
        stopped.Add({{TableCell::kText, "HT 2"}, {TableCell::kDate, "2026-03-01"}}, {"after"},
                    status);
        ASSERT_EQ(status, st::kOk);
    }  // stopped without its close: no workbook, the rows file stays
    EXPECT_FALSE(std::filesystem::exists(path));
    const std::string rows = XlsxRejects::RowsPath(path);
    ASSERT_TRUE(std::filesystem::exists(rows));
    const auto kept = std::filesystem::file_size(rows);

    // A rows file shorter than the length, or not of rows, is refused and left as it is.
    for (const std::int64_t length : {static_cast<std::int64_t>(kept) + 1, afterFirst - 1}) {
        XlsxRejects refused;
        Status status = 0;
        refused.GoOn(path, header, length, status);
        EXPECT_EQ(status, st::kInvalidParameter) << length;
        EXPECT_FALSE(refused.error().empty());
        EXPECT_EQ(std::filesystem::file_size(rows), kept);
    }

    XlsxRejects again;
    Status status = 0;
    again.GoOn(path, header, afterFirst, status);
    ASSERT_EQ(status, st::kOk) << again.error();
    EXPECT_EQ(again.length(), afterFirst);
    again.Add({{TableCell::kText, "HT 3"}, {TableCell::kBoolean, "FALSE"}}, {"new"}, status);
    ASSERT_EQ(status, st::kOk);
    again.Close(status, false);
    ASSERT_EQ(status, st::kOk) << again.error();
    EXPECT_EQ(ReadBack(path),
              (std::vector<std::vector<std::string>>{{"t:Item ID", "t:Cost", "t:Errors"},
                                                     {"t:HT 1", "n:1.5", "t:first"},
                                                     {"t:HT 3", "b:FALSE", "t:new"}}));
    EXPECT_TRUE(std::filesystem::exists(rows)) << "not read to its end: the rows stay";
}

TEST(XlsxRejects, AWorkbookThatCannotTakeItsNameFailsAndLeavesOnlyItsRows) {
    TempDir dir;
    const std::string path = dir.file("EXC.xlsx");
    XlsxRejects rejects;
    Status status = 0;
    rejects.Open(path, {{TableCell::kText, "Item ID"}}, status);
    ASSERT_EQ(status, st::kOk);
    rejects.Add({{TableCell::kText, "HT 1"}}, {"wrong"}, status);
    // Something else took the name meanwhile: a directory that is not empty.
    std::filesystem::create_directories(path + "/taken");
    rejects.Close(status, true);
    EXPECT_NE(status, st::kOk);
    EXPECT_FALSE(rejects.error().empty());
    // No part of the workbook is left; the rows it could not take are still in its rows file.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_TRUE(e.is_directory() || e.path() == XlsxRejects::RowsPath(path))
            << "left behind: " << e.path();
    EXPECT_GT(std::filesystem::file_size(XlsxRejects::RowsPath(path)), 0u);
}

}  // namespace
}  // namespace itpost::testing
