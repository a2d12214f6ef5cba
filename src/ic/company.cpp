#include "ic/company.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "host/codepage.h"
#include "host/dates.h"
#include "host/records/company_settings.h"
#include "host/records/store.h"
#include "ic/itemid.h"
#include "ic/record_fields.h"
#include "ic/schemas.h"

namespace itpost {

namespace {

using Json = nlohmann::ordered_json;

// A description that is not valid; caught by ParseCompany and turned into its message.
struct DescriptionError {
    std::string message;
};

[[noreturn]] void Refuse(const std::string& path, const std::string& what) {
    throw DescriptionError{path + ": " + what};
}

std::string Quoted(std::string_view s) {
    return fmt::format("\"{}\"", s);
}

std::string Member(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}

std::string Element(const std::string& path, std::size_t i) {
    return path + "[" + std::to_string(i) + "]";
}

const Json& RequireObject(const Json& j, const std::string& path) {
    if (!j.is_object()) Refuse(path, "must be an object");
    return j;
}

const Json& RequireArray(const Json& j, const std::string& path) {
    if (!j.is_array()) Refuse(path, "must be an array");
    return j;
}

// Every key of j must be one of known.
void CheckKeys(const Json& j, const std::string& path, std::span<const std::string_view> known) {
    for (auto it = j.begin(); it != j.end(); ++it) {
        if (std::find(known.begin(), known.end(), it.key()) != known.end()) continue;
        std::string list;
        for (std::string_view k : known) list += (list.empty() ? "" : ", ") + std::string(k);
        Refuse(Member(path, it.key()), "unknown key (the keys here are: " + list + ")");
    }
}

void RequireKey(const Json& j, const std::string& path, std::string_view key) {
    if (!j.contains(key)) Refuse(Member(path, key), "is required");
}

std::int64_t Integer(const Json& j, const std::string& path, std::int64_t min, std::int64_t max) {
    const std::string range =
        "must be an integer " + std::to_string(min) + ".." + std::to_string(max);
    if (!j.is_number_integer()) Refuse(path, range);
    if (j.is_number_unsigned() &&
        j.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        Refuse(path, range);
    const std::int64_t v = j.get<std::int64_t>();
    if (v < min || v > max) Refuse(path, range);
    return v;
}

// A description's text (UTF-8, as JSON holds it) as the record keeps it: in the company's code
// page, within the field's capacity counted in the code page's characters.
std::string TextValue(const Json& j, const std::string& path, std::size_t capacity,
                      Charset codePage) {
    const std::string what = "must be a text of at most " + std::to_string(capacity) +
                             " printable characters of the code page " +
                             std::string(CharsetName(codePage));
    if (!j.is_string()) Refuse(path, what);
    const std::string s = j.get<std::string>();
    // Control characters (C0, DEL and C1) are no text, whatever code page holds them. The
    // parser has made sure the text is UTF-8, so C1 is C2h followed by 80h-9Fh.
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const bool c1 =
            c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0;
        if (c < 0x20 || c == 0x7F || c1) Refuse(path, what);
    }
    std::string stored;
    const Conversion conversion = ConvertText(Charset::kUtf8, codePage, s, stored);
    if (conversion.outcome == Conversion::kUnrepresentable)
        Refuse(path, "the character " + Quoted(conversion.character) + " is not in the code page " +
                         std::string(CharsetName(codePage)));
    if (conversion.outcome != Conversion::kOk) Refuse(path, what);
    if (stored.size() > capacity) Refuse(path, what);
    return stored;
}

Charset CodePageValue(const Json& j, const std::string& path) {
    std::string names;
    for (std::string_view rest = CodePageNames(); !rest.empty();) {
        const std::size_t comma = rest.find(", ");
        names += (names.empty() ? "" : ", ") + Quoted(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
    }
    Charset charset = Charset::kLatin1;
    if (!j.is_string() || !CharsetFromName(j.get<std::string>(), charset) || !IsCodePage(charset))
        Refuse(path, "must be one of " + names);
    return charset;
}

// "YYYY-MM-DD", a real calendar date from 1900 on.
std::int32_t DateValue(const Json& j, const std::string& path, int* year = nullptr,
                       int* month = nullptr, int* day = nullptr) {
    const char* what = "must be a date YYYY-MM-DD from 1900-01-01 to 9999-12-31";
    if (!j.is_string()) Refuse(path, what);
    const auto date = ParseIsoDate(j.get<std::string>());
    if (!date || date->year() < std::chrono::year{1900}) Refuse(path, what);
    if (year) *year = static_cast<int>(date->year());
    if (month) *month = static_cast<int>(static_cast<unsigned>(date->month()));
    if (day) *day = static_cast<int>(static_cast<unsigned>(date->day()));
    return HostDate(*date);
}

Decimal DecimalValue(const Json& j, const std::string& path) {
    const char* what = "must be a decimal amount as a string, such as \"12.50\" or \"-3\"";
    if (!j.is_string()) Refuse(path, what);
    std::string s = j.get<std::string>();
    bool negative = false;
    if (!s.empty() && s[0] == '-') {
        negative = true;
        s.erase(0, 1);
    }
    // The reader takes digits with one point; a sign of its own it takes only at the end.
    if (s.empty() || s.front() == '.' || s.back() == '.' || s.back() == '-') Refuse(path, what);
    Decimal d{};
    if (DecimalFromText(negative ? s + "-" : s, d) != st::kOk) Refuse(path, what);
    return d;
}

// ---- Keys of the description -------------------------------------------------------------------
//
// A record of the description is read through its field table (ic/record_fields.h); every other
// object through a table of its keys below. A table says which keys the object may have, which it
// must, and what each holds; an object is refused for an unknown key (the message lists the
// table), then for a missing required key, and a value is checked when it is read. A new key is one
// line of its table.

// What the value of a key must be.
enum class Holds : std::uint8_t {
    kObject,    // an object, with a table of its own or a record's fields
    kArray,     // an array
    kInteger,   // an integer min..max
    kDate,      // "YYYY-MM-DD" from 1900 on
    kWord,      // one of the words of its list
    kCodePage,  // the name of a code page that records keep their texts in
};

enum Need : bool { kOptional = false, kRequired = true };

// As the max of an integer: the range ends where the reader says, from what it has read already.
constexpr std::int64_t kKnownWhenRead = -1;

struct Key {
    std::string_view name;
    Holds holds;
    Need need = kOptional;
    std::int64_t min = 0;  // kInteger: the range
    std::int64_t max = 0;
    std::string_view words = {};  // kWord: the words, comma-separated
};

constexpr Key kDescriptionKeys[] = {
    {"codePage", Holds::kCodePage},
    {"glStatus", Holds::kObject, kRequired},        // GLStatusFields
    {"fiscalCalendar", Holds::kObject, kRequired},  // kListedCalendarKeys or kGeneratedCalendarKeys
    {"icStatus", Holds::kObject, kRequired},        // ICStatusFields
    {"departments", Holds::kArray},                 // of DepartmentFields
    {"buyers", Holds::kArray},                      // of BuyerFields
    {"locations", Holds::kArray},                   // of LocationFields
    {"items", Holds::kArray},                       // of ItemMasterFields and kItemKeys
};

// A calendar whose periods are listed, year by year.
constexpr Key kListedCalendarKeys[] = {
    {"lastPeriod", Holds::kInteger, kOptional, 0, kKnownWhenRead},  // to the current year's last
    {"years", Holds::kArray, kRequired},                            // of kYearKeys
};
constexpr Key kYearKeys[] = {
    {"periods", Holds::kArray, kRequired},  // of kPeriodKeys
};
constexpr Key kPeriodKeys[] = {
    {"start", Holds::kDate, kRequired},
    {"end", Holds::kDate, kRequired},
    {"glPeriod", Holds::kInteger, kRequired, 1, 32767},
    {"state", Holds::kInteger, kOptional, 0, 255},
};

// A calendar generated from its first day and the number of periods of a year.
constexpr Key kGeneratedCalendarKeys[] = {
    {"firstYearStart", Holds::kDate, kRequired},
    {"periodsPerYear", Holds::kInteger, kRequired, 1, kMaxPeriodsPerYear},
    {"lastPeriod", Holds::kInteger, kOptional, 0, kKnownWhenRead},  // to periodsPerYear
    {"state", Holds::kInteger, kOptional, 0, 255},
    {"periodStates", Holds::kObject},  // G/L period number: state 0..255
    {"numbering", Holds::kWord, kOptional, 0, 0, "sequential,perYear"},
};

// The keys of an item besides its master record's fields.
constexpr Key kItemKeys[] = {
    {"aux", Holds::kObject},        // ItemAuxFields
    {"quantities", Holds::kArray},  // of location codes
};

std::vector<std::string_view> KeyNames(std::span<const Key> keys) {
    std::vector<std::string_view> names;
    for (const Key& k : keys) names.push_back(k.name);
    return names;
}

// An object of the description read through its table of keys.
class Object {
  public:
    // j must be an object with no key outside keys and every required one. path is where it is
    // in the description, empty for the description itself.
    Object(const Json& j, std::string path, std::span<const Key> keys)
        : j_(j), path_(std::move(path)), keys_(keys) {
        RequireObject(j_, path_.empty() ? std::string("description") : path_);
        CheckKeys(j_, path_, KeyNames(keys_));
        for (const Key& k : keys_)
            if (k.need == kRequired) RequireKey(j_, path_, k.name);
    }

    bool has(std::string_view name) const { return j_.contains(name); }
    std::string path(std::string_view name) const { return Member(path_, name); }

    const Json& object(std::string_view name) const {
        return RequireObject(at(name, Holds::kObject), path(name));
    }
    const Json& array(std::string_view name) const {
        return RequireArray(at(name, Holds::kArray), path(name));
    }
    // max stands in for the table's kKnownWhenRead.
    std::int64_t integer(std::string_view name, std::int64_t max = kKnownWhenRead) const {
        const Key& k = key(name);
        return Integer(at(name, Holds::kInteger), path(name), k.min,
                       k.max == kKnownWhenRead ? max : k.max);
    }
    std::int32_t date(std::string_view name, int* year = nullptr, int* month = nullptr,
                      int* day = nullptr) const {
        return DateValue(at(name, Holds::kDate), path(name), year, month, day);
    }
    std::string word(std::string_view name) const {
        const Json& j = at(name, Holds::kWord);
        const std::string_view words = key(name).words;
        if (j.is_string() && ListPosition(words, j.get<std::string>()) >= 0)
            return j.get<std::string>();
        std::string list;
        for (int i = 0; !ListText(words, i).empty(); ++i)
            list += (i == 0                           ? ""
                     : ListText(words, i + 1).empty() ? " or "
                                                      : ", ") +
                    Quoted(ListText(words, i));
        Refuse(path(name), "must be " + list);
    }
    Charset codePage(std::string_view name) const {
        return CodePageValue(at(name, Holds::kCodePage), path(name));
    }

  private:
    const Key& key(std::string_view name) const {
        for (const Key& k : keys_)
            if (k.name == name) return k;
        throw std::logic_error("no key " + std::string(name) + " in the table of " + path_);
    }
    const Json& at(std::string_view name, Holds holds) const {
        if (key(name).holds != holds)
            throw std::logic_error("the key " + path(name) + " is read as what it does not hold");
        return j_.at(name);
    }

    const Json& j_;
    std::string path_;
    std::span<const Key> keys_;
};

// Sets one field of a record from its JSON value.
void SetField(std::uint8_t* record, const RecordField& f, const Json& j, const std::string& path,
              Charset codePage) {
    std::uint8_t* p = record + f.offset;
    switch (f.kind) {
        case FieldKind::kText: {
            const std::string s = TextValue(j, path, f.size - 1u, codePage);
            p[0] = static_cast<std::uint8_t>(s.size());
            std::memcpy(p + 1, s.data(), s.size());
            break;
        }
        case FieldKind::kByte: {
            if (!f.list.empty() && j.is_string()) {
                const int code = ListPosition(f.list, j.get<std::string>());
                if (code < f.min || code > f.max) {
                    std::string names;
                    for (int c = f.min; c <= f.max; ++c)
                        names += (names.empty() ? "" : ", ") + Quoted(ListText(f.list, c));
                    Refuse(path, "must be one of " + names + " or its code " +
                                     std::to_string(f.min) + ".." + std::to_string(f.max));
                }
                p[0] = static_cast<std::uint8_t>(code);
            } else {
                p[0] = static_cast<std::uint8_t>(Integer(j, path, f.min, f.max));
            }
            break;
        }
        case FieldKind::kFlag:
            if (!j.is_boolean()) Refuse(path, "must be true or false");
            p[0] = j.get<bool>() ? 1 : 0;
            break;
        case FieldKind::kInt16:
            StoreI16(p, static_cast<std::int16_t>(Integer(j, path, f.min, f.max)));
            break;
        case FieldKind::kInt32:
            StoreI32(p, static_cast<std::int32_t>(Integer(j, path, f.min, f.max)));
            break;
        case FieldKind::kDecimal: {
            const Decimal d = DecimalValue(j, path);
            std::memcpy(p, &d, sizeof d);
            break;
        }
        case FieldKind::kDate:
            StoreI32(p, DateValue(j, path));
            break;
    }
}

const RecordField* FieldByKey(std::span<const RecordField> fields, std::string_view key) {
    for (const RecordField& f : fields)
        if (!f.key.empty() && f.key == key) return &f;
    return nullptr;
}

// Reads an object into a record through its field table: its values in the order the
// description gives them, then whether it has every required field. extra are keys that the
// caller reads itself.
void ReadRecord(std::uint8_t* record, std::span<const RecordField> fields, const Json& j,
                const std::string& path, Charset codePage, std::span<const Key> extra = {}) {
    RequireObject(j, path);
    std::vector<std::string_view> known;
    for (const RecordField& f : fields)
        if (!f.key.empty()) known.push_back(f.key);
    for (const Key& k : extra) known.push_back(k.name);
    CheckKeys(j, path, known);
    for (auto it = j.begin(); it != j.end(); ++it)
        if (const RecordField* f = FieldByKey(fields, it.key()))
            SetField(record, *f, it.value(), Member(path, it.key()), codePage);
    for (const RecordField& f : fields)
        if (f.required) RequireKey(j, path, f.key);
}

template <typename R>
std::uint8_t* Bytes(R& record) {
    return reinterpret_cast<std::uint8_t*>(&record);
}

// ---- Fiscal calendar ---------------------------------------------------------------------------

struct CivilDate {
    int year, month, day;  // month 1 to 12
};

CivilDate AddDays(CivilDate d, int days) {
    int y, m, dd;
    CivilFromHostDate(HostDateFromCivil(d.year, d.month, d.day) + days, y, m, dd);
    return {y, m, dd};
}

CivilDate AddMonths(CivilDate d, int months) {
    const int index = d.year * 12 + (d.month - 1) + months;
    return {index / 12, index % 12 + 1, d.day};
}

void SetPeriod(PeriodEntry& e, CivilDate start, CivilDate end, int glPeriod, int state,
               const std::string& path) {
    if (end.year > 9999) Refuse(path, "the calendar runs past the year 9999");
    e.StartMonth = static_cast<std::uint8_t>(start.month - 1);
    e.StartDay = static_cast<std::uint8_t>(start.day);
    e.EndMonth = static_cast<std::uint8_t>(end.month - 1);
    e.EndDay = static_cast<std::uint8_t>(end.day);
    e.EndYear = static_cast<std::int16_t>(end.year - 1900);
    e.GLPeriodNumber = static_cast<std::int16_t>(glPeriod);
    e.State = static_cast<std::uint8_t>(state);
}

void ReadListedCalendar(const Json& j, const std::string& path, FiscalCalendar& cal) {
    const Object calendar(j, path, kListedCalendarKeys);
    const std::string yearsPath = calendar.path("years");
    const Json& years = calendar.array("years");
    if (years.size() != kFiscalYears)
        Refuse(yearsPath,
               "must list the three fiscal years: the year before the current one, "
               "the current one and the year after");
    for (std::size_t y = 0; y < years.size(); ++y) {
        const Object entry(years[y], Element(yearsPath, y), kYearKeys);
        const std::string pp = entry.path("periods");
        const Json& periods = entry.array("periods");
        // A first year without periods reads as a calendar that was never loaded.
        const std::size_t least = y == 0 ? 1 : 0;
        if (periods.size() < least || periods.size() > kMaxPeriodsPerYear)
            Refuse(pp, "must list " + std::to_string(least) + " to " +
                           std::to_string(kMaxPeriodsPerYear) + " periods");
        FiscalYear& year = cal.Years[y];
        year.NumberOfPeriods = static_cast<std::uint8_t>(periods.size());
        for (std::size_t i = 0; i < periods.size(); ++i) {
            const std::string ep = Element(pp, i);
            const Object period(periods[i], ep, kPeriodKeys);
            CivilDate s{}, e{};
            const std::int32_t sd = period.date("start", &s.year, &s.month, &s.day);
            const std::int32_t ed = period.date("end", &e.year, &e.month, &e.day);
            if (sd > ed) Refuse(period.path("start"), "must not be after the end date");
            // The calendar keeps the start as month and day only, in the end's year or, for a
            // period over the turn of the year, the year before: a longer period cannot be kept.
            const bool overTurn = s.month > e.month || (s.month == e.month && s.day > e.day);
            if (s.year != (overTurn ? e.year - 1 : e.year))
                Refuse(period.path("start"), "a period covers at most one year");
            const int glPeriod = static_cast<int>(period.integer("glPeriod"));
            const int state = period.has("state") ? static_cast<int>(period.integer("state")) : 0;
            SetPeriod(year.Periods[i], s, e, glPeriod, state, ep);
        }
    }
    if (calendar.has("lastPeriod"))
        cal.LastPeriod =
            static_cast<std::uint8_t>(calendar.integer("lastPeriod", cal.Years[1].NumberOfPeriods));
}

void ReadGeneratedCalendar(const Json& j, const std::string& path, FiscalCalendar& cal) {
    const Object calendar(j, path, kGeneratedCalendarKeys);
    CivilDate first{};
    calendar.date("firstYearStart", &first.year, &first.month, &first.day);
    if (first.day > 28)
        Refuse(calendar.path("firstYearStart"),
               "a generated calendar starts on day 1 to 28 of a month");
    const int perYear = static_cast<int>(calendar.integer("periodsPerYear"));
    if (perYear != 13 && 12 % perYear != 0)
        Refuse(calendar.path("periodsPerYear"),
               "must be 1, 2, 3, 4, 6 or 12 (periods of whole months) or 13 "
               "(periods of four weeks)");
    const int state = calendar.has("state") ? static_cast<int>(calendar.integer("state")) : 0;
    const bool sequential =
        !calendar.has("numbering") || calendar.word("numbering") == "sequential";
    const int highest = sequential ? kFiscalYears * perYear : perYear;
    std::map<int, int> states;
    if (calendar.has("periodStates")) {
        const std::string sp = calendar.path("periodStates");
        const Json& ps = calendar.object("periodStates");
        for (auto it = ps.begin(); it != ps.end(); ++it) {
            const std::string kp = Member(sp, it.key());
            int number = 0;
            const std::string& k = it.key();
            const bool digits =
                !k.empty() && k.size() <= 5 &&
                std::all_of(k.begin(), k.end(), [](char c) { return c >= '0' && c <= '9'; });
            if (digits) number = std::stoi(k);
            if (!digits || number < 1 || number > highest)
                Refuse(kp, "is not a G/L period number of this calendar (1.." +
                               std::to_string(highest) + ")");
            states[number] = static_cast<int>(Integer(it.value(), kp, 0, 255));
        }
    }
    for (int y = 0; y < kFiscalYears; ++y) {
        FiscalYear& year = cal.Years[y];
        year.NumberOfPeriods = static_cast<std::uint8_t>(perYear);
        for (int i = 0; i < perYear; ++i) {
            CivilDate start{}, next{};
            if (perYear == 13) {
                start = AddDays(first, (y * 13 + i) * 28);
                next = AddDays(start, 28);
            } else {
                const int months = 12 / perYear;
                start = AddMonths(first, y * 12 + i * months);
                next = AddMonths(start, months);
            }
            const int number = sequential ? y * perYear + i + 1 : i + 1;
            const auto s = states.find(number);
            SetPeriod(year.Periods[i], start, AddDays(next, -1), number,
                      s == states.end() ? state : s->second, path);
        }
    }
    if (calendar.has("lastPeriod"))
        cal.LastPeriod = static_cast<std::uint8_t>(calendar.integer("lastPeriod", perYear));
}

void ReadCalendar(const Json& j, const std::string& path, FiscalCalendar& cal) {
    RequireObject(j, path);
    const bool listed = j.contains("years");
    const bool generated = j.contains("firstYearStart");
    if (listed == generated)
        Refuse(path,
               "give either \"years\" (the periods listed) or \"firstYearStart\" and "
               "\"periodsPerYear\" (a generated calendar)");
    if (listed)
        ReadListedCalendar(j, path, cal);
    else
        ReadGeneratedCalendar(j, path, cal);
}

// ---- Items -------------------------------------------------------------------------------------

void ReadItem(const Json& j, const std::string& path, int prefixWidth,
              const std::set<std::string>& departments, const std::set<std::string>& buyers,
              const std::set<std::string>& locations, CompanyRecords& out) {
    ItemMasterRecord master{};
    ReadRecord(Bytes(master), ItemMasterFields(), j, path, out.codePage, kItemKeys);
    const std::string idPath = Member(path, "ItemID");
    Text<21> stored = master.ItemID;
    stored.upper();
    if (NormaliseItemID(stored, prefixWidth) != st::kOk)
        Refuse(idPath, "does not fit the item ID format for an item ID prefix width of " +
                           std::to_string(prefixWidth));
    if (!(stored == master.ItemID))
        Refuse(idPath, "must be given in its stored form, " +
                           Quoted(ToUtf8(out.codePage, stored.view())) +
                           " for an item ID prefix width of " + std::to_string(prefixWidth));
    if (master.DepartmentID != 0 && !departments.count(std::to_string(master.DepartmentID.get())))
        Refuse(Member(path, "DepartmentID"), "is not a listed department");
    const bool tangible = master.ItemType == kItemTangible;

    if (j.contains("aux")) {
        const std::string ap = Member(path, "aux");
        if (!tangible) Refuse(ap, "only a Tangible item (ItemType 0) has an auxiliary record");
        ItemAuxRecord aux{};
        ReadRecord(Bytes(aux), ItemAuxFields(), j.at("aux"), ap, out.codePage);
        aux.ItemID = master.ItemID;
        if (!aux.BuyerID.empty() && !buyers.count(aux.BuyerID.str()))
            Refuse(Member(ap, "BuyerID"), "is not a listed buyer");
        if (!aux.Location.empty() && !locations.count(aux.Location.str()))
            Refuse(Member(ap, "Location"), "is not a listed location");
        out.auxiliaries.push_back(aux);
    }
    if (j.contains("quantities")) {
        const std::string qp = Member(path, "quantities");
        if (!tangible) Refuse(qp, "only a Tangible item (ItemType 0) has quantity records");
        const Json& codes = RequireArray(j.at("quantities"), qp);
        std::set<std::string> seen;
        for (std::size_t i = 0; i < codes.size(); ++i) {
            const std::string ep = Element(qp, i);
            const std::string code = TextValue(codes[i], ep, 1, out.codePage);
            if (!locations.count(code)) Refuse(ep, "is not a listed location");
            if (!seen.insert(code).second) Refuse(ep, "is listed twice");
            ItemQuantityRecord q{};
            q.ItemID = master.ItemID;
            q.Location.assign(code);
            out.quantities.push_back(q);
        }
    }
    out.masters.push_back(master);
}

// Reads an array of records of one kind, each keyed by keyField (required and unique). The keys
// come back as the records hold them (a text in the code page), to be met by the references.
template <typename R>
std::set<std::string> ReadList(const Object& root, std::string_view section,
                               std::span<const RecordField> fields, std::string_view keyField,
                               Charset codePage, std::vector<R>& out) {
    std::set<std::string> keys;
    if (!root.has(section)) return keys;
    const std::string path = root.path(section);
    const Json& list = root.array(section);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string ep = Element(path, i);
        R record{};
        ReadRecord(Bytes(record), fields, list[i], ep, codePage);  // keyField is required
        const Json& k = list[i].at(keyField);
        const std::string key =
            k.is_string() ? TextValue(k, Member(ep, keyField), 255, codePage) : k.dump();
        if (key.empty()) Refuse(Member(ep, keyField), "must not be empty");
        if (!keys.insert(key).second) Refuse(Member(ep, keyField), "is listed twice");
        out.push_back(record);
    }
    return keys;
}

void Parse(const Json& description, CompanyRecords& out) {
    const Object root(description, "", kDescriptionKeys);
    // First: every text of the description is read into it.
    if (root.has("codePage")) out.codePage = root.codePage("codePage");
    const Charset codePage = out.codePage;

    ReadRecord(Bytes(out.glStatus), GLStatusFields(), root.object("glStatus"), "glStatus",
               codePage);
    ReadCalendar(root.object("fiscalCalendar"), "fiscalCalendar", out.calendar);

    const std::set<std::string> locations =
        ReadList(root, "locations", LocationFields(), "code", codePage, out.locations);
    const std::set<std::string> buyers =
        ReadList(root, "buyers", BuyerFields(), "id", codePage, out.buyers);
    const std::set<std::string> departments =
        ReadList(root, "departments", DepartmentFields(), "number", codePage, out.departments);
    for (std::size_t i = 0; i < out.departments.size(); ++i) {
        const DepartmentRecord& d = out.departments[i];
        if (!d.Location.empty() && !locations.count(d.Location.str()))
            Refuse(Member(Element("departments", i), "location"), "is not a listed location");
    }

    const Json& ic = root.object("icStatus");
    ReadRecord(Bytes(out.icStatus), ICStatusFields(), ic, "icStatus", codePage);
    if (!ic.contains("numberOfLocations"))
        out.icStatus.NumberOfLocations = static_cast<std::int16_t>(out.locations.size());
    const int defaultDepartment = out.icStatus.DefaultDepartment;
    if (defaultDepartment != 0 && !departments.count(std::to_string(defaultDepartment)))
        Refuse("icStatus.defaultDepartment", "is not a listed department");

    if (root.has("items")) {
        const Json& items = root.array("items");
        std::set<std::string> ids;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const std::string ep = Element("items", i);
            ReadItem(items[i], ep, out.icStatus.ItemIdPrefixWidth, departments, buyers, locations,
                     out);
            if (!ids.insert(out.masters.back().ItemID.str()).second)
                Refuse(Member(ep, "ItemID"), "is listed twice");
        }
    }
}

std::string FilePath(const std::string& directory, std::string_view name) {
    return directory + "/" + std::string(name);
}

}  // namespace

bool ParseCompany(std::string_view jsonText, CompanyRecords& records, std::string& error) {
    records = CompanyRecords{};
    Json root;
    // A key given twice in one object would leave only its last value, which the parser takes
    // without a word: the description meant something the company would not get.
    std::vector<std::set<std::string>> keys;
    std::string twice;
    const Json::parser_callback_t seen = [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start) keys.emplace_back();
        if (event == Json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
        if (event == Json::parse_event_t::key && !keys.empty() && twice.empty() &&
            !keys.back().insert(parsed.get<std::string>()).second)
            twice = parsed.get<std::string>();
        return true;
    };
    try {
        root = Json::parse(jsonText, seen);
    } catch (const Json::exception& e) {
        // A syntax error, or a number too large for any type (1e400) that the parser refuses.
        error = std::string("not valid JSON: ") + e.what();
        return false;
    }
    if (!twice.empty()) {
        error = "the key \"" + twice +
                "\" is given twice in one object; say each only once (only the last would be "
                "taken)";
        return false;
    }
    try {
        Parse(root, records);
    } catch (const DescriptionError& e) {
        error = e.message;
        records = CompanyRecords{};
        return false;
    }
    return true;
}

Status WriteCompany(const CompanyRecords& records, RecordStore& store, const std::string& directory,
                    std::string& error) {
    for (const FileSchema& schema : CompanyFileSchemas()) store.declare(schema);
    store.declare(CompanySettingsSchema());
    Status status = store.createFiles(directory);
    if (status != st::kOk) {
        error = "cannot create the company files in " + directory + ": " + store.lastError();
        return status;
    }
    status = store.begin();
    if (status != st::kOk) {
        error = "cannot start writing the company files: " + store.lastError();
        return status;
    }
    // Two first set-ups of one shared store may both have found it empty: they take turns here,
    // and the second finds the first's company and leaves it as it is.
    status = store.takeCreationTurn();
    if (status == st::kOk) {
        Handle h = kNoHandle;
        store.openNumbered(status, h, FilePath(directory, "GLSTATUS"));
        GLStatusRecord held{};
        if (status == st::kOk) store.readNumber(status, h, &held, 0);
        if (status == st::kOk) {
            store.abort();
            error.clear();
            return st::kFileExists;
        }
        if (status == st::kNoRecordNumber) status = st::kOk;
    }
    if (status != st::kOk) {
        error = "cannot start writing the company files: " + store.lastError();
        store.abort();
        return status;
    }
    std::string failed;
    auto numbered = [&](std::string_view name, const void* record) {
        if (status != st::kOk) return;
        Handle h = kNoHandle;
        store.openNumbered(status, h, FilePath(directory, name));
        if (status == st::kOk) store.writeNumber(status, h, record, 0);
        if (status != st::kOk) failed = std::string(name);
    };
    auto keyed = [&](std::string_view name, const auto& list) {
        if (status != st::kOk) return;
        Handle h = kNoHandle;
        store.openKeyed(status, FilePath(directory, name), 1, h);
        for (std::size_t i = 0; status == st::kOk && i < list.size(); ++i)
            store.add(status, h, &list[i]);
        if (status != st::kOk) failed = std::string(name);
    };
    numbered("GLSTATUS", &records.glStatus);
    numbered("GLFINCAL", &records.calendar);
    numbered("ICSTATUS", &records.icStatus);
    if (status == st::kOk) {
        CompanySettings settings;
        settings.codePage = records.codePage;
        std::string why;
        status =
            WriteCompanySettings(store, FilePath(directory, kCompanySettingsFile), settings, why);
        if (status != st::kOk) failed = std::string(kCompanySettingsFile);
    }
    keyed("ICDEPT", records.departments);
    keyed("ICBUYER", records.buyers);
    keyed("ICLOC", records.locations);
    keyed("ICMASTER", records.masters);
    keyed("ICAUX", records.auxiliaries);
    keyed("ICQTY", records.quantities);
    if (status != st::kOk) {
        error = "cannot write " + failed + " (" + StatusText(status) + "): " + store.lastError();
        store.abort();
        return status;
    }
    status = store.commit();
    if (status != st::kOk) error = "cannot commit the company files: " + store.lastError();
    return status;
}

namespace {

// Whether the database of a PostgreSQL store holds a company: its files and a G/L status record.
// kOk when it does, kNotFound when its files are there without one, else the failure of
// checkFiles (kFileNotFound for a missing table) with error.
Status CompanyInStore(const StoreSettings& settings, const std::string& directory,
                      std::string& error) {
    RecordStore store(settings);
    for (const FileSchema& schema : CompanyFileSchemas()) store.declare(schema);
    Status status = store.checkFiles(directory);
    if (status != st::kOk) {
        error = store.lastError();
        return status;
    }
    Handle h = kNoHandle;
    store.openNumbered(status, h, FilePath(directory, "GLSTATUS"));
    GLStatusRecord gl{};
    if (status == st::kOk) store.readNumber(status, h, &gl, 0);
    if (status == st::kNoRecordNumber) return st::kNotFound;
    if (status != st::kOk) error = store.lastError();
    return status;
}

// A data directory to set up: a name, and not a directory that holds anything already.
Status CheckNewDataDirectory(const std::string& dataDir, const std::filesystem::path& target,
                             std::string& error) {
    std::error_code ec;
    if (target.empty() || !target.has_filename()) {
        error = "the data directory " + dataDir + " is not a directory name";
        return st::kInvalidParameter;
    }
    namespace fs = std::filesystem;
    if (fs::exists(target, ec) && !(fs::is_directory(target, ec) && fs::is_empty(target, ec))) {
        error = "the data directory " + dataDir + " exists already; give a new one";
        return st::kFileExists;
    }
    return st::kOk;
}

}  // namespace

namespace {

// The temporary directories of set-ups of target that were killed: a set-up holds a lock on its
// own for as long as it runs, which the kernel lets go when it dies.
void RemoveKilledSetups(const std::filesystem::path& parent, const std::filesystem::path& target,
                        std::vector<std::string>* removed) {
    namespace fs = std::filesystem;
    const std::string prefix = "." + target.filename().string() + ".setup-";
    std::error_code ec;
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(parent, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0 &&
            entry.is_directory(ec) && !entry.is_symlink(ec))
            left.push_back(entry.path());
    }
    for (const fs::path& dir : left) {
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            fs::remove_all(dir, ec);
            if (!ec && removed) removed->push_back(dir.string());
        }
        ::close(fd);
    }
}

}  // namespace

Status SetupCompany(const std::string& jsonText, const std::string& dataDir, std::string& error,
                    const StoreSettings& storeSettings, std::vector<std::string>* removed) {
    namespace fs = std::filesystem;
    CompanyRecords records;
    if (!ParseCompany(jsonText, records, error)) return st::kInvalidData;

    std::error_code ec;
    const fs::path target = fs::path(dataDir).lexically_normal();
    if (Status s = CheckNewDataDirectory(dataDir, target, error)) return s;
    fs::path parent = target.parent_path();
    if (parent.empty()) parent = ".";
    if (!fs::is_directory(parent, ec)) {
        error =
            "the directory " + parent.string() + " that is to hold " + dataDir + " does not exist";
        return st::kPathNotFound;
    }
    const std::string heldAlready =
        "the " + DescribeStore(storeSettings) +
        " holds a company already; to set up one more station of it, leave out the company "
        "description";
    if (storeSettings.postgres()) {
        std::string why;
        const Status held = CompanyInStore(storeSettings, dataDir, why);
        if (held == st::kOk) {
            error = heldAlready;
            return st::kFileExists;
        }
        // Missing tables are made below; a failed connection is the end of it.
        if (held != st::kNotFound && held != st::kFileNotFound) {
            error = why;
            return held;
        }
    }

    RemoveKilledSetups(parent, target, removed);
    // Built beside its final place, so that the closing rename stays on one file system.
    std::string pattern = (parent / ("." + target.filename().string() + ".setup-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        const int err = errno;
        error = "cannot create a directory beside " + dataDir + ": " + std::strerror(err);
        return StatusFromErrno(err);
    }
    const std::string temp = pattern;
    // Held until this set-up ends, however it ends: the next one tells a killed one's directory
    // from one at work by it.
    const int held = ::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (held >= 0) ::flock(held, LOCK_EX);
    struct Release {
        int fd;
        ~Release() {
            if (fd >= 0) ::close(fd);
        }
    } release{held};
    // mkdtemp makes the directory private; the data directory gets the ordinary mode.
    const mode_t mask = umask(0);
    umask(mask);
    fs::permissions(temp, static_cast<fs::perms>(0777 & ~mask), ec);
    Status status = st::kOk;
    if (storeSettings.postgres() && !SaveStoreSetting(temp, storeSettings, error))
        status = st::kWriteFault;
    if (status == st::kOk) {
        RecordStore store(storeSettings);
        status = WriteCompany(records, store, temp, error);
        if (status == st::kFileExists && error.empty()) error = heldAlready;
    }  // the store closes every database here, before the directory moves
    if (status == st::kOk) {
        fs::rename(temp, target, ec);
        if (ec) {
            error =
                "cannot move the new data directory into place as " + dataDir + ": " + ec.message();
            status = ec.value() == EEXIST || ec.value() == ENOTEMPTY ? st::kFileExists
                                                                     : StatusFromErrno(ec.value());
        }
    }
    if (status != st::kOk) {
        fs::remove_all(temp, ec);
        // The company was being written beside its place under a name of set-up's own; the
        // user knows it by the data directory's name.
        for (std::size_t at = error.find(temp); at != std::string::npos;
             at = error.find(temp, at + dataDir.size()))
            error.replace(at, temp.size(), dataDir);
    }
    return status;
}

Status SetupStation(const std::string& dataDir, const StoreSettings& storeSettings,
                    std::string& error) {
    namespace fs = std::filesystem;
    if (!storeSettings.postgres()) {
        error =
            "a station of its own needs a PostgreSQL store; the SQLite store keeps the "
            "company in its data directory";
        return st::kInvalidParameter;
    }
    std::error_code ec;
    const fs::path target = fs::path(dataDir).lexically_normal();
    if (Status s = CheckNewDataDirectory(dataDir, target, error)) return s;
    std::string why;
    const Status held = CompanyInStore(storeSettings, dataDir, why);
    if (held == st::kNotFound || held == st::kFileNotFound) {
        error = "the " + DescribeStore(storeSettings) +
                " holds no company; set one up first with 'itpost setup --data DIR --store ... "
                "COMPANY.json'";
        return st::kFileNotFound;
    }
    if (held != st::kOk) {
        error = why;
        return held;
    }
    fs::create_directories(target, ec);
    if (ec) {
        error = "cannot create the data directory " + dataDir + ": " + ec.message();
        return StatusFromErrno(ec.value());
    }
    if (!SaveStoreSetting(target.string(), storeSettings, error)) {
        fs::remove_all(target, ec);
        return st::kWriteFault;
    }
    return st::kOk;
}

}  // namespace itpost
