#include "ic/icfiles.h"

#include <algorithm>

namespace itpost {

namespace {

constexpr std::string_view kFileNames[kICFileCount] = {
    "ICSTATUS", "ICMASTER", "ICAUX",    "ICSALESP", "ICDEPT",   "ICLOC",    "ICBUYER",  "ICQTY",
    "ICUPDATE", "ICSUGDEL", "ICSUGSAL", "ICSUGSTK", "ICQTYHST", "ICSUGSHT", "ICPOACTV", "ICAPTRNS",
    "ICSUGALC", "ICIHSTRY", "ICSOIMPT", "ICSOEXP",  "ICCTIMP",  "ICCTEXP",  "ICINVEXP", "ICCTSMRY",
    "ICSPSMRY", "ICSPHTRY", "ICARTRNS", "ICPHCNT",  "ICTRNSUM", "ICTRNDTL", "ICGLTRAN", "ICXDRFH",
    "ICXDRFD",  "ICTXDRFH", "ICTX",     "ICDPOHDR", "ICDPODTL", "ICTDPOHD", "ICTPD",    "ICPOHDR",
    "ICPODTL",  "ICTPOHDR", "ICTP",     "ICXACTHD", "ICXACTDT", "ICADJHDR", "ICADJDTL", "ICTADJHD",
    "ICTA",     "ICBTCHDR", "ICCTHDR",  "ICCTDTL",  "ICTCTHDR", "ICTCD",    "ICCTMP",   "ICRCPTHD",
    "ICRCPTDT", "ICTRCPHD", "ICTRD",    "ICSOHDR",  "ICSODTL",  "ICTSOHDR", "ICTS",     "ICUTABE",
    "ICUTABN",  "ICAJACTH", "ICITUPD",  "ICCTSDtl", "ICCTSMP",  "ICSPGOAL", "ICCTTMP",  "ICASM",
    "",         "",         "",
};

constexpr int kRecordNumberFiles[] = {1,  15, 23, 33, 35, 37, 39, 41, 43, 45, 47, 49,
                                      52, 54, 57, 59, 61, 63, 64, 65, 66, 67, 68};

bool InTable(int file, int key) {
    return file >= 1 && file <= kICFileCount && key >= 1 && key <= kICKeyPaths;
}

// The fourth argument of the keyed open; the host takes it as given.
constexpr int kOpenWord = 1;

}  // namespace

std::string_view ICFileName(int file) {
    if (file < 1 || file > kICFileCount) return {};
    return kFileNames[file - 1];
}

bool IsICRecordNumberFile(int file) {
    return std::find(std::begin(kRecordNumberFiles), std::end(kRecordNumberFiles), file) !=
           std::end(kRecordNumberFiles);
}

ICFiles::ICFiles(Host& host, ICTrans& trans) : host_(host), trans_(trans) {
    for (auto& file : handles_) file.fill(kNoHandle);
}

Handle& ICFiles::slot(int file, int key) {
    return handles_[static_cast<std::size_t>(file - 1)][static_cast<std::size_t>(key - 1)];
}

Handle ICFiles::handle(int file, int key) const {
    if (!InTable(file, key)) return kNoHandle;
    return handles_[static_cast<std::size_t>(file - 1)][static_cast<std::size_t>(key - 1)];
}

void ICFiles::BuildICPath(std::string& path, int file) {
    path = host_.buildPath(ICFileName(file), context_.DataPath1.view(), context_.DataPath2.view());
}

void ICFiles::OpenICFile(int file, int key, Status& status) {
    status = st::kOk;
    if (!InTable(file, key)) {
        // Not a file of the table: there is no slot to fill, so nothing is opened.
        status = st::kInvalidParameter;
        return;
    }
    if (slot(file, key) != kNoHandle) return;
    std::string path;
    BuildICPath(path, file);
    const bool numbered = IsICRecordNumberFile(file);
    if (slot(file, 1) == kNoHandle) {
        Handle h = kNoHandle;
        if (numbered)
            host_.openRecordFile(status, h, path);
        else
            host_.openKeyedFile(status, path, 1, kOpenWord, h);
        if (status != st::kOk) return;
        slot(file, 1) = h;
    }
    if (key == 1 || numbered) return;
    Handle h = kNoHandle;
    host_.openKeyedFile(status, path, key, kOpenWord, h);
    if (status == st::kOk) slot(file, key) = h;
}

void ICFiles::readKeyed(int file, void* record, int mode, int key, Status& status) {
    host_.readRecord(status, handle(file, key), record, mode);
}

void ICFiles::writeKeyed(int file, const void* record, int key, bool add, std::string_view label) {
    Status status = st::kOk;
    if (add)
        host_.addRecord(status, handle(file, key), record);
    else
        host_.rewriteRecord(status, handle(file, key), record);
    CheckICStatus(status, label);
}

void ICFiles::ReadMaster(ItemMasterRecord& record, int mode, int key, Status& status) {
    readKeyed(kICMasterFile, &record, mode, key, status);
}

void ICFiles::AddMaster(ItemMasterRecord& record, int key) {
    record.UpdateCount = 0;
    writeKeyed(kICMasterFile, &record, key, true, kLabelMaster);
}

void ICFiles::UpdateMaster(ItemMasterRecord& record, int key) {
    record.UpdateCount = static_cast<std::int16_t>(record.UpdateCount + 1);
    writeKeyed(kICMasterFile, &record, key, false, kLabelMaster);
}

void ICFiles::ReadAux(ItemAuxRecord& record, int mode, int key, Status& status) {
    readKeyed(kICAuxFile, &record, mode, key, status);
}

void ICFiles::AddAux(ItemAuxRecord& record, int key) {
    record.UpdateCount = 0;
    writeKeyed(kICAuxFile, &record, key, true, kLabelAux);
}

void ICFiles::UpdateAux(ItemAuxRecord& record, int key) {
    record.UpdateCount = static_cast<std::int16_t>(record.UpdateCount + 1);
    writeKeyed(kICAuxFile, &record, key, false, kLabelAux);
}

void ICFiles::AddQty(ItemQuantityRecord& record, int key) {
    record.UpdateCount = 0;
    writeKeyed(kICQtyFile, &record, key, true, kLabelQty);
}

void ICFiles::ReadLoc(LocationRecord& record, int mode, int key, Status& status) {
    readKeyed(kICLocFile, &record, mode, key, status);
}

void ICFiles::ReadDept(DepartmentRecord& record, int mode, Status& status) {
    readKeyed(kICDeptFile, &record, mode, 1, status);
}

void ICFiles::ReadBuyer(BuyerRecord& record, int mode, Status& status) {
    readKeyed(kICBuyerFile, &record, mode, 1, status);
}

void ICFiles::ReadICStatus(ICStatusRecord& record, Status& status) {
    status = st::kOk;
    if (slot(kICStatusFile, 1) == kNoHandle) OpenICFile(kICStatusFile, 1, status);
    if (status == st::kOk) host_.readRecordNumber(status, slot(kICStatusFile, 1), &record, 0);
}

void ICFiles::WriteICStatus(ICStatusRecord& record, Status& status) {
    status = st::kOk;
    if (slot(kICStatusFile, 1) == kNoHandle) OpenICFile(kICStatusFile, 1, status);
    if (status != st::kOk) return;
    record.UpdateCount = static_cast<std::int16_t>(record.UpdateCount + 1);
    host_.writeRecordNumber(status, slot(kICStatusFile, 1), &record, 0);
}

void ICFiles::CheckICStatus(Status status, std::string_view label) {
    if (status == st::kOk) return;
    trans_.UnlockIC();
    ShowICError(status, label);
    throw ModuleExit{};
}

void ICFiles::ShowICError(Status status, std::string_view label) {
    MessageParams params{};
    host_.setNumberParameter(status, 1, params);
    host_.setTextParameter(label, 2, params);
    host_.showMessage(kMsgICWriteFailed, kICMessageGroup, params, label);
}

void ICFiles::AbortIC() {
    trans_.UnlockIC();
    throw ModuleExit{};
}

}  // namespace itpost
