// The XLSX workbook (Office Open XML): the parts that lead to a sheet (content types, the
// workbook's sheet list and its relationships), the shared texts, the cell styles that make a
// number a date, and the sheet's cells.
#pragma once
#include <string>

#include "import/layouts/workbook_parts.h"

namespace itpost {
namespace workbook_detail {

// Finds the sheet asked for in the archive and checks it whole; false with error saying why the
// workbook is refused. With namesOnly, out holds only the sheets' names and the one chosen, and
// the sheet itself is not read.
bool OpenXlsxSheet(Archive& archive, const std::string& sheet, OpenedSheet& out, std::string& error,
                   bool namesOnly = false);

}  // namespace workbook_detail
}  // namespace itpost
