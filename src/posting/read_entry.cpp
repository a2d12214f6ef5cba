// Reading an entry: the import is started on the first call, then records are read one by one
// into the item work record; a record whose fields do not read is written out as rejected at once
// and the next one is read, so the loop only ever receives readable entries, with their defaults.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "import/item_fields.h"
#include "posting/module.h"
#include "reports/counters.h"

namespace itpost {

namespace {

// How a field of the import is read.
enum class Reader : std::uint8_t {
    kSkip,         // a field whose name is none of the known ones
    kString,       // a text of `capacity` characters, longer values cut
    kItemType,     // a letter code
    kAmount,       // a decimal amount of 2 places
    kInteger,      // 16-bit
    kLongInteger,  // 32-bit
    kYesNo,        // a one-byte flag
};

struct FieldIdEntry {
    Reader reader;
    std::uint16_t offset;     // target in the item work record
    std::uint8_t capacity;    // characters of a text target
    std::uint8_t errorField;  // the field's number on the exception report
};

constexpr std::uint16_t kAuxBase = offsetof(ItemWorkRecord, aux);

#define MASTER(field) static_cast<std::uint16_t>(offsetof(ItemMasterRecord, field))
#define AUX(field) static_cast<std::uint16_t>(kAuxBase + offsetof(ItemAuxRecord, field))
#define TEXT_CAP(record, field) static_cast<std::uint8_t>(sizeof(record::field) - 1)
#define MTEXT(field) Reader::kString, MASTER(field), TEXT_CAP(ItemMasterRecord, field)
#define ATEXT(field) Reader::kString, AUX(field), TEXT_CAP(ItemAuxRecord, field)

// The field id table, indexed by field id: id 0 is a field of any other name, ids 1 to 31 are the
// known item fields in the order of kItemFieldNames.
constexpr std::array<FieldIdEntry, 32> kFieldIds = {{
    {Reader::kSkip, 0, 0, 0},
    {MTEXT(ItemID), 1},                                      // 1 ItemID
    {MTEXT(Description), 2},                                 // 2 Description
    {Reader::kItemType, MASTER(ItemType), 0, 3},             // 3 ItemType
    {Reader::kAmount, MASTER(UnitCost), 0, 27},              // 4 UnitCost
    {Reader::kAmount, MASTER(SuggestedRetail), 0, 26},       // 5 SuggestedRetail
    {Reader::kYesNo, MASTER(Taxable), 0, 13},                // 6 Taxable
    {Reader::kLongInteger, MASTER(VendorID), 0, 7},          // 7 VendorID
    {MTEXT(VendorPart), 9},                                  // 8 VendorPart
    {MTEXT(Manufacturer), 11},                               // 9 Manufacturer
    {MTEXT(MfrPartNumber), 12},                              // 10 MfrPartNumber
    {Reader::kInteger, MASTER(DepartmentID), 0, 5},          // 11 DepartmentID
    {MTEXT(BarCode), 10},                                    // 12 BarCode
    {MTEXT(StockingUnit), 28},                               // 13 StockingUnit
    {Reader::kLongInteger, MASTER(SellingMultiple), 0, 30},  // 14 SellingMultiple
    {MTEXT(SellingUnit), 31},                                // 15 SellingUnit
    {Reader::kLongInteger, AUX(PurchaseMultiple), 0, 0},     // 16 PurchaseMultiple
    {ATEXT(PurchaseUnit), 4},                                // 17 PurchaseUnit
    {Reader::kAmount, MASTER(StockUnitPrice), 0, 29},        // 18 StockUnitPrice
    {Reader::kAmount, MASTER(SellingUnitPrice), 0, 32},      // 19 SellingUnitPrice
    {ATEXT(BuyerID), 6},                                     // 20 BuyerID
    {MTEXT(UserCategory), 19},                               // 21 UserCategory
    {MTEXT(UserClass), 20},                                  // 22 UserClass
    {MTEXT(UserGroup), 21},                                  // 23 UserGroup
    {MTEXT(SpiffGroup), 17},                                 // 24 SpiffGroup
    {Reader::kAmount, MASTER(SpiffAmount), 0, 18},           // 25 SpiffAmount
    {MTEXT(CommissionGroup), 16},                            // 26 CommissionGroup
    {MTEXT(RoyaltyGroup), 15},                               // 27 RoyaltyGroup
    {ATEXT(FloorGroup), 8},                                  // 28 FloorGroup
    {ATEXT(PhysicalCountGroup), 22},                         // 29 PhysicalCountGroup
    {ATEXT(CoopGroup), 23},                                  // 30 CoopGroup
    {Reader::kYesNo, AUX(ReceiveSerialNumbers), 0, 24},      // 31 ReceiveSerialNumbers
}};

#undef ATEXT
#undef MTEXT
#undef TEXT_CAP
#undef AUX
#undef MASTER

// The stored layout the rest of the suite reads: the table's targets are these offsets.
static_assert(kFieldIds[1].offset == 0 && kFieldIds[2].offset == 24 && kFieldIds[3].offset == 23);
static_assert(kFieldIds[4].offset == 244 && kFieldIds[5].offset == 202);
static_assert(kFieldIds[11].offset == 144 && kFieldIds[14].offset == 182);
static_assert(kFieldIds[16].offset == 318 && kFieldIds[17].offset == 322);
static_assert(kFieldIds[20].offset == 298 && kFieldIds[28].offset == 312);
static_assert(kFieldIds[31].offset == 328);
static_assert(kFieldIds[1].capacity == 21 && kFieldIds[2].capacity == 40);
static_assert(kFieldIds[12].capacity == 15 && kFieldIds[23].capacity == 6);

// The list `itpost fields` prints says what this table reads.
constexpr bool FieldListAgrees() {
    for (std::size_t id = 1; id < kFieldIds.size(); ++id) {
        const ItemFieldInfo& info = kItemFields[id];
        const Reader reader = kFieldIds[id].reader;
        const bool kind = (info.kind == ItemFieldKind::kText && reader == Reader::kString &&
                           info.capacity == kFieldIds[id].capacity) ||
                          (info.kind == ItemFieldKind::kItemType && reader == Reader::kItemType) ||
                          (info.kind == ItemFieldKind::kAmount && reader == Reader::kAmount) ||
                          (info.kind == ItemFieldKind::kInteger && reader == Reader::kInteger) ||
                          (info.kind == ItemFieldKind::kLong && reader == Reader::kLongInteger) ||
                          (info.kind == ItemFieldKind::kYesNo && reader == Reader::kYesNo);
        if (!kind) return false;
    }
    return true;
}
static_assert(FieldListAgrees());

// Bytes of a field's target in the item work record.
std::size_t FieldSize(const FieldIdEntry& entry) {
    switch (entry.reader) {
        case Reader::kString:
            return std::size_t{entry.capacity} + 1;
        case Reader::kAmount:
            return sizeof(Decimal);
        case Reader::kInteger:
            return 2;
        case Reader::kLongInteger:
            return 4;
        case Reader::kItemType:
        case Reader::kYesNo:
            return 1;
        case Reader::kSkip:
            break;
    }
    return 0;
}

const FieldIdEntry& FieldIdEntryOf(int id) {
    return kFieldIds[(id >= 1 && id <= 31) ? static_cast<std::size_t>(id) : 0];
}

// The text that an empty StockingUnit takes.
const Text<4> kEach = Text<4>::From("each");

// When the target text is empty, the source text is copied into it.
template <std::size_t N, std::size_t M>
void DefaultText(Text<N>& target, const Text<M>& source) {
    if (target.empty()) MoveText(source, target);
}

// When the 32-bit target is 0, it takes value.
void DefaultLong(lei32& target, std::int32_t value) {
    if (target.get() == 0) target = value;
}

}  // namespace

int FieldIdOfErrorField(std::uint16_t errorField) {
    for (int id = 1; id <= 31; ++id)
        if (kFieldIds[static_cast<std::size_t>(id)].errorField == errorField) return id;
    return 0;
}

int TextCapacityOfErrorField(std::uint16_t errorField) {
    const FieldIdEntry& entry = FieldIdEntryOf(FieldIdOfErrorField(errorField));
    return entry.reader == Reader::kString ? entry.capacity : 0;
}

ImportFieldInfo ImportFieldInfoOf(int id) {
    const FieldIdEntry& entry = FieldIdEntryOf(id);
    ImportFieldInfo info;
    info.errorField = entry.errorField;
    switch (entry.reader) {
        case Reader::kString:
            info.reader = "text";
            info.capacity = entry.capacity;
            break;
        case Reader::kItemType:
            info.reader = "itemtype";
            break;
        case Reader::kAmount:
            info.reader = "amount";
            break;
        case Reader::kInteger:
            info.reader = "int16";
            break;
        case Reader::kLongInteger:
            info.reader = "int32";
            break;
        case Reader::kYesNo:
            info.reader = "yesno";
            break;
        case Reader::kSkip:
            break;
    }
    return info;
}

void Module::ReadEntry(ItemWorkRecord& record, Status& runStatus) {
    std::memset(&record, 0, sizeof record);
    Status entryStatus = st::kOk;
    int state = 1;
    do {
        switch (state) {
            case 1:
                if (!importStarted_) {
                    importStarted_ = true;
                    StartImport(runStatus);
                    // Once the import is open (it may be an earlier run's file) and before the
                    // first entry writes anything.
                    if (runStatus == st::kOk &&
                        !(request_.goOnFrom ? GoOnFromPoint() : RemoveEarlierResults()))
                        return;
                }
                break;
            case 2:
                // Between two entries: the one before is posted or rejected whole, and the user
                // who asked to stop gets the run ended here rather than after the whole import.
                if (StopRequested()) return;
                // An import that could not give an entry again is not read on.
                if (cutShortEntry_ > 0) {
                    runStatus = st::kReadFault;
                    break;
                }
                reader_.NextImportRecord(runStatus);
                break;
            case 3:
                ShowRunCounts();
                ++entriesRead_;
                ReadEntryFields(record, entryStatus);
                if (entryStatus != st::kOk) {
                    // Written out at once, without a transaction and without validation; the next
                    // record is read in the same call.
                    ReportRejectedEntry(record);
                    if (filesFailed_ || MaxRejectsReached()) return;
                    state = 1;
                }
                break;
        }
        ++state;
    } while (runStatus == st::kOk && state <= 3);

    if (runStatus != st::kOk) {
        // The import has ended (or could not start): everything it had open is closed here, and
        // what these steps report is not looked at. The last point is kept first, with the
        // files as the entries left them.
        EndEntryGroups();
        reader_.CloseImport(entryStatus);
        NoteRejectsClosed();
        report_.EndExceptionReport();
        if (runStatus == st::kNotFound) WriteRejectsJsonEnd();  // the import read to its end
        CloseRejectsJson();
        reader_.FinishImport(request_.importPath, entryStatus);
        importEnded_ = true;
        return;
    }
    ApplyEntryDefaults(record);
}

void Module::StartImport(Status& runStatus) {
    // The request's record holds the paths cut to 81 and 41 characters; the host hands the whole
    // paths beside it, and those are the files opened.
    reader_.SetCsvOptions(request_.csv);
    reader_.OpenImport(request_.importPath, request_.descriptionPath,
                       request_.record.ExceptionsFileName, request_.record.LayoutCode.get(),
                       fieldCount_, runStatus);
    importOpened_ = runStatus == st::kOk;
    if (!importOpened_) return;
    reader_.MatchFieldNames(kItemFieldNames);
    // A column that is not read is said once, on the screen and on the report, never dropped
    // without a word.
    std::vector<std::string> notes;
    for (const std::string& column : reader_.SkippedColumns()) {
        MessageParams params{};
        host_.setTextParameter(column, 1, params);
        host_.showMessage(importmsg::kCsvSkippedColumn, importmsg::kGroup, params, "OpenImport");
        notes.push_back(host_.messageText(importmsg::kCsvSkippedColumn, importmsg::kGroup, params,
                                          "OpenImport"));
    }
    // So is a field of the description file skipped for its name: a slip of the keys would
    // otherwise reject every entry for a field that seems to be there.
    for (const ImportReader::SkippedFieldName& skipped : reader_.SkippedFieldNames()) {
        MessageParams params{};
        host_.setTextParameter(skipped.given, 1, params);
        int message = importmsg::kNotAField;
        if (skipped.repeated) {
            message = importmsg::kFieldNamedTwice;
            std::string lines = "lines ";
            for (std::size_t i = 0; i < skipped.lines.size(); ++i)
                lines += (i == 0                          ? ""
                          : i + 1 == skipped.lines.size() ? " and "
                                                          : ", ") +
                         std::to_string(skipped.lines[i]);
            host_.setTextParameter(lines, 2, params);
        } else if (!skipped.nearest.empty()) {
            message = importmsg::kNotAFieldNear;
            host_.setTextParameter(skipped.nearest, 2, params);
        }
        host_.showMessage(message, importmsg::kGroup, params, "OpenImport");
        notes.push_back(host_.messageText(message, importmsg::kGroup, params, "OpenImport"));
    }
    report_.SetHeaderLines(std::move(notes));
}

void Module::ReadField(int id, ItemWorkRecord& record, Status& status) {
    const FieldIdEntry& entry = FieldIdEntryOf(id);
    std::uint8_t* target = reinterpret_cast<std::uint8_t*>(&record) + entry.offset;
    switch (entry.reader) {
        case Reader::kSkip:
            reader_.SkipField();
            break;
        case Reader::kString: {
            std::string_view text = reader_.ReadString(entry.capacity, entry.capacity, status);
            if (status == st::kOk) {
                // A length byte, then the characters (the reader has cut them to capacity).
                target[0] = static_cast<std::uint8_t>(text.size());
                if (!text.empty()) std::memcpy(target + 1, text.data(), text.size());
            }
            break;
        }
        case Reader::kItemType:
            ReadItemType(*target, status);
            break;
        case Reader::kAmount: {
            Decimal value{};
            reader_.ReadAmount(value, 2, status);
            std::memcpy(target, &value, sizeof value);
            break;
        }
        case Reader::kInteger: {
            std::int16_t value = 0;
            reader_.ReadInteger(value, status);
            StoreI16(target, value);
            break;
        }
        case Reader::kLongInteger: {
            std::int32_t value = 0;
            reader_.ReadLongInteger(value, status);
            StoreI32(target, value);
            break;
        }
        case Reader::kYesNo:
            reader_.ReadYesNo(*target, status);
            break;
    }
}

void Module::ReadEntryFields(ItemWorkRecord& record, Status& entryStatus) {
    unreadFields_.reset();
    if (IsTableLayout(reader_.layout())) {
        ReadTableEntryFields(record, entryStatus);
        return;
    }
    marks_ = EntryMarks{};
    marks_.given.set();
    marks_.columns.set();
    std::memset(&record, 0, sizeof record);
    entryStatus = st::kOk;
    int id = 0;
    int fields = 0;
    do {
        id = reader_.CurrentFieldId();
        ReadField(id, record, entryStatus);
        ++fields;
    } while (fields < fieldCount_ && entryStatus == st::kOk);

    if (entryStatus != st::kOk) {
        // Only the first field that fails is recorded: the fields after it are not read.
        MessageParams params{};
        host_.setNumberParameter(entriesRead_, 1, params);
        host_.setTextParameter(reader_.FieldNameOf(id), 2, params);
        errors_.AddError(FieldIdEntryOf(id).errorField, kMsgUnreadableField, kGroupImport, params);
        entryStatus = st::kUnreadable;
    }
}

// A table layout's entry (CSV, XLSX, ODS, DIF) has every field read, so that the user learns of
// every value to correct at once;
// a value that does not read rejects the entry after its validation, which judges the values
// that did read (the fields that did not are left to their own errors). A record that cannot
// be read as a whole is rejected unvalidated, as in the other layouts. A note (a rounded amount)
// stays with the entry and is printed should it be rejected.
void Module::ReadTableEntryFields(ItemWorkRecord& record, Status& entryStatus) {
    std::memset(&record, 0, sizeof record);
    entryStatus = st::kOk;
    unreadFields_.reset();
    marks_ = EntryMarks{};
    marks_.partial = true;
    marks_.takeEmpty = request_.csv.clearEmptyCells;
    MessageParams params{};
    if (reader_.RecordUnclosed()) {
        host_.setNumberParameter(entriesRead_, 1, params);
        host_.setTextParameter(reader_.UnreadableReason(), 2, params);
        errors_.AddError(kEntryErrorField, static_cast<std::uint16_t>(reader_.UnreadableMessage()),
                         kGroupImport, params);
        entryStatus = st::kUnreadable;
        return;
    }
    if (reader_.RecordCutShort()) {
        // Its missing values would be posted as empty ones.
        host_.setNumberParameter(entriesRead_, 1, params);
        errors_.AddError(kEntryErrorField, importmsg::kRecordCutShort, kGroupImport, params);
        entryStatus = st::kUnreadable;
        return;
    }
    for (int fields = 0; fields < std::max<int>(fieldCount_, 1); ++fields) {
        const int id = reader_.CurrentFieldId();
        Status status = st::kOk;
        ReadField(id, record, status);
        const ImportReader::FieldReport& found = reader_.LastFieldReport();
        if (id == 0) continue;  // a column that is not read
        marks_.columns.set(static_cast<std::size_t>(id));
        if (reader_.LastFieldGaveValue() || marks_.takeEmpty)
            marks_.given.set(static_cast<std::size_t>(id));
        if (status != st::kOk) unreadFields_.set(FieldIdEntryOf(id).errorField);
        params.clear();
        if (found.message != 0) {
            host_.setTextParameter(found.column, 1, params);
            host_.setTextParameter(found.p2, 2, params);
            host_.setTextParameter(found.p3, 3, params);
            errors_.AddError(FieldIdEntryOf(id).errorField, found.message, kGroupImport, params);
        } else if (status != st::kOk) {
            // A refusal without a word of its own still names its field: a rejected entry with
            // no error would be written nowhere.
            host_.setNumberParameter(entriesRead_, 1, params);
            host_.setTextParameter(reader_.GivenFieldName(id), 2, params);
            errors_.AddError(FieldIdEntryOf(id).errorField, kMsgUnreadableField, kGroupImport,
                             params);
        }
    }
    const std::string extra = reader_.ExtraValues();
    if (!extra.empty()) {
        // A row with more values than columns is shifted somewhere: its values cannot be
        // trusted to stand in their fields.
        params.clear();
        host_.setNumberParameter(entriesRead_, 1, params);
        host_.setTextParameter(extra, 2, params);
        errors_.AddError(kEntryErrorField, importmsg::kCsvExtraValues, kGroupImport, params);
        entryStatus = st::kUnreadable;
    }
    // An entry with values that did not read goes on to be validated with those that did; it
    // is rejected then, whatever its validation finds.
}

void Module::FillFromStoredItem(ItemWorkRecord& record) {
    itemExists_ = false;
    if (!marks_.partial) return;
    ItemWorkRecord stored{};
    std::memcpy(&stored.master.ItemID, &record.master.ItemID, sizeof stored.master.ItemID);
    Status status = st::kOk;
    icgl_.files.ReadMaster(stored.master, kReadExact, 1, status);
    if (status != st::kOk) return;  // a new item (or a read the posting meets again)
    itemExists_ = true;
    // The stored type decides, when the entry does not give one, whether the item has an
    // auxiliary record to update.
    if (!marks_.given.test(3)) record.master.ItemType = stored.master.ItemType;
    bool aux = false;
    if (record.master.ItemType == kItemTangible) {
        std::memcpy(&stored.aux.ItemID, &record.master.ItemID, sizeof stored.aux.ItemID);
        icgl_.files.ReadAux(stored.aux, kReadExact, 1, status);
        aux = status == st::kOk;
    }
    auto* to = reinterpret_cast<std::uint8_t*>(&record);
    const auto* from = reinterpret_cast<const std::uint8_t*>(&stored);
    for (int id = 1; id <= kItemFieldCount; ++id) {
        if (marks_.given.test(static_cast<std::size_t>(id))) continue;
        const FieldIdEntry& entry = FieldIdEntryOf(id);
        if (entry.offset >= kAuxBase && !aux) continue;  // the entry's own go into a new one
        std::memcpy(to + entry.offset, from + entry.offset, FieldSize(entry));
    }
    record.master.DefaultMargin =
        math_.ComputeMargin(record.master.UnitCost, record.master.SuggestedRetail, 2);
}

void Module::ReadItemType(std::uint8_t& target, Status& status) {
    target = kItemTangible;
    if (IsTableLayout(reader_.layout())) {
        // By the names the system shows; a letter that only starts one is not taken for it.
        reader_.ReadTableItemType(target, status);
        return;
    }
    std::string_view text = reader_.ReadString(80, 1, status);
    if (status != st::kOk || text.empty()) return;
    switch (text.front()) {
        case 'F':
        case 'f':
            target = kItemFixedDummyCost;
            break;
        case 'V':
        case 'v':
            target = kItemVariableDummyCost;
            break;
        case 'I':
        case 'i':
            target = kItemOtherIntangible;
            break;
        default:
            // Anything else is Tangible; an Assembly cannot be imported.
            target = kItemTangible;
            break;
    }
}

void Module::ApplyEntryDefaults(ItemWorkRecord& record) {
    ItemMasterRecord& m = record.master;
    ItemAuxRecord& a = record.aux;
    m.ItemID.upper();
    m.ChangeMarkA = kChangeImportCreated;
    m.ChangeMarkB = kChangeImportCreated;
    m.KeepQuantityHistory = m.ItemType == kItemTangible ? 1 : 0;
    if (m.ItemType != kItemTangible) m.SellingSerialNumbers = 1;
    DefaultText(m.StockingUnit, kEach);
    DefaultText(m.SellingUnit, m.StockingUnit);
    DefaultLong(m.SellingMultiple, 1);
    m.DefaultMargin = math_.ComputeMargin(m.UnitCost, m.SuggestedRetail, 2);
    if (m.DepartmentID.get() == 0) m.DepartmentID = icgl_.init.icStatus().DefaultDepartment.get();
    m.IncludeOnPriceLists = 1;
    DefaultLong(a.PurchaseMultiple, 1);
    DefaultLong(a.CustomerOrderSize, m.SellingMultiple.get());
    DefaultText(a.PurchaseUnit, m.StockingUnit);
    a.SafetyStockCategory = kSafetyStockC;
    a.VendorMinimumQuantity = 1;
}

}  // namespace itpost
