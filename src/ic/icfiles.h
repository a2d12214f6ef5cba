// The I/C file table, the table of open handles, the opening of a file, the record operations of
// each file this system uses, and the one error path shared by every I/C write.
//
// Record buffers are passed as typed references (the struct of the file's record); the host knows
// each file's record length from its declared schema (ic/schemas.h).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/host.h"
#include "ic/icinit.h"
#include "ic/item_records.h"
#include "ic/records.h"

namespace itpost {

// I/C file numbers this system uses.
inline constexpr int kICStatusFile = 1;
inline constexpr int kICMasterFile = 2;
inline constexpr int kICAuxFile = 3;
inline constexpr int kICDeptFile = 5;
inline constexpr int kICLocFile = 6;
inline constexpr int kICBuyerFile = 7;
inline constexpr int kICQtyFile = 8;

inline constexpr int kICFileCount = 75;
inline constexpr int kICKeyPaths = 4;

// The name of I/C file number file (1 to 75; "" for 73 to 75 and for numbers outside the table).
std::string_view ICFileName(int file);
// True for the record-number files of the table; every other number is a keyed file.
bool IsICRecordNumberFile(int file);

// Labels of the write failures, as the message shows them.
inline constexpr std::string_view kLabelMaster = "ICMaster";
inline constexpr std::string_view kLabelAux = "ICAux";
inline constexpr std::string_view kLabelQty = "ICQty";
inline constexpr std::string_view kLabelLoc = "icloc";
inline constexpr std::string_view kLabelDept = "icdept";
inline constexpr std::string_view kLabelBuyer = "ICBUYER";

// Message 0 of group 3: the failure of an I/C write.
inline constexpr int kMsgICWriteFailed = 0;

class ICFiles {
  public:
    ICFiles(Host& host, ICTrans& trans);

    // The run's copy of the host context record; its two path strings (at 124 and 142) place the
    // I/C files. InitIC reads it from the host.
    HostContext& context() { return context_; }
    const HostContext& context() const { return context_; }

    // The full path of file (host service 0802h with the file's name and the two path strings).
    // The path is whole: it is not cut to a record field's capacity.
    void BuildICPath(std::string& path, int file);

    // Makes sure key path 1 and key path `key` of file are open (a record-number file opens slot
    // 1 only). Status 0 when open; a failed open leaves its slot at kNoHandle.
    void OpenICFile(int file, int key, Status& status);

    // The host handle in slot (file, key); kNoHandle when not open or out of the table.
    Handle handle(int file, int key) const;

    // ICMASTER. Reads return the host status (101: no such record) and leave its test to the
    // caller; adds set UpdateCount to 0, rewrites raise it by 1, and a failure of either ends the
    // module (CheckICStatus).
    void ReadMaster(ItemMasterRecord& record, int mode, int key, Status& status);
    void AddMaster(ItemMasterRecord& record, int key);
    void UpdateMaster(ItemMasterRecord& record, int key);

    // ICAUX.
    void ReadAux(ItemAuxRecord& record, int mode, int key, Status& status);
    void AddAux(ItemAuxRecord& record, int key);
    void UpdateAux(ItemAuxRecord& record, int key);

    // ICQTY.
    void AddQty(ItemQuantityRecord& record, int key);

    // ICLOC, ICDEPT (key path 1), ICBUYER (key path 1).
    void ReadLoc(LocationRecord& record, int mode, int key, Status& status);
    void ReadDept(DepartmentRecord& record, int mode, Status& status);
    void ReadBuyer(BuyerRecord& record, int mode, Status& status);

    // ICSTATUS record number 0, opening the file first when needed. Neither checks the status;
    // the write raises UpdateCount by 1 once the file is open.
    void ReadICStatus(ICStatusRecord& record, Status& status);
    void WriteICStatus(ICStatusRecord& record, Status& status);

    // Nothing when status is 0; else releases the posting lock, shows the failure (ShowICError)
    // and ends the module (throws ModuleExit). No transaction service is called on that path: the
    // host rolls back what is still open when the module has returned.
    void CheckICStatus(Status status, std::string_view label);
    // Message 0 of group 3 with parameters (status, label), reported by label.
    void ShowICError(Status status, std::string_view label);
    // Releases the posting lock and ends the module (throws ModuleExit).
    [[noreturn]] void AbortIC();

  private:
    Handle& slot(int file, int key);
    void readKeyed(int file, void* record, int mode, int key, Status& status);
    void writeKeyed(int file, const void* record, int key, bool add, std::string_view label);

    Host& host_;
    ICTrans& trans_;
    HostContext context_{};
    std::array<std::array<Handle, kICKeyPaths>, kICFileCount> handles_;
};

}  // namespace itpost
