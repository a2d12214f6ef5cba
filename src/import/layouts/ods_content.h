// The ODS workbook (OpenDocument spreadsheet): its mimetype, and the tables of its content part,
// whose repeated rows and cells are never spread out.
#pragma once
#include <string>

#include "import/layouts/workbook_parts.h"

namespace itpost {
namespace workbook_detail {

// Finds the sheet asked for in the archive and checks the content whole; false with error saying
// why the workbook is refused.
bool OpenOdsSheet(Archive& archive, const std::string& sheet, OpenedSheet& out, std::string& error);

}  // namespace workbook_detail
}  // namespace itpost
