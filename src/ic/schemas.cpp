#include "ic/schemas.h"

#include <cstddef>

#include "gl/gl_records.h"
#include "ic/item_records.h"
#include "ic/records.h"

namespace itpost {

namespace {

std::vector<FileSchema> MakeSchemas() {
    const KeySegment itemId{offsetof(ItemMasterRecord, ItemID), sizeof(Text<21>), KeyKind::kText};
    const KeySegment qtyLocation{offsetof(ItemQuantityRecord, Location), sizeof(Text<1>),
                                 KeyKind::kText};
    const KeySegment deptNumber{offsetof(DepartmentRecord, DepartmentNumber), 2, KeyKind::kInt16};
    const KeySegment buyerId{offsetof(BuyerRecord, BuyerID), sizeof(Text<1>), KeyKind::kText};
    // Ordered as an unsigned word, so that the all-zero start key of the location scan is the
    // lowest key of the path and the scan meets every location.
    const KeySegment locGroup{offsetof(LocationRecord, LocationGroup), 2, KeyKind::kUInt16};
    const KeySegment locCode{offsetof(LocationRecord, Location), sizeof(Text<1>), KeyKind::kText};

    std::vector<FileSchema> s;
    s.push_back({"ICMASTER", sizeof(ItemMasterRecord), false, {{itemId}}});
    s.push_back({"ICAUX", sizeof(ItemAuxRecord), false, {{itemId}}});
    s.push_back({"ICQTY", sizeof(ItemQuantityRecord), false, {{itemId, qtyLocation}}});
    s.push_back({"ICDEPT", sizeof(DepartmentRecord), false, {{deptNumber}}});
    s.push_back({"ICBUYER", sizeof(BuyerRecord), false, {{buyerId}}});
    // Key path 2 puts the word at 0 before the code, so that the posting scan from an all-zero
    // key meets every location (the word is 0 in every location set-up writes) in code order.
    s.push_back({"ICLOC", sizeof(LocationRecord), false, {{locCode}, {locGroup, locCode}}});
    s.push_back({"ICSTATUS", sizeof(ICStatusRecord), true, {}});
    s.push_back({"GLSTATUS", sizeof(GLStatusRecord), true, {}});
    s.push_back({"GLFINCAL", sizeof(FiscalCalendar), true, {}});
    return s;
}

}  // namespace

const std::vector<FileSchema>& CompanyFileSchemas() {
    static const std::vector<FileSchema> schemas = MakeSchemas();
    return schemas;
}

void DeclareCompanyFiles(Host& host) {
    for (const FileSchema& schema : CompanyFileSchemas()) host.declareFile(schema);
}

}  // namespace itpost
