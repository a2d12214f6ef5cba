#include "ic/dump.h"

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "gl/gl_records.h"
#include "host/context.h"
#include "host/dates.h"
#include "host/records/company_settings.h"
#include "host/records/store.h"
#include "ic/record_fields.h"
#include "ic/schemas.h"

namespace itpost {

namespace {

using Json = nlohmann::ordered_json;

Json DateJson(std::int32_t date) {
    if (date == 0) return nullptr;
    return IsoDateText(date);
}

// Record bytes are 8-bit characters of the company's code page; JSON wants UTF-8. Every byte
// becomes one character (ToUtf8 shows a byte the code page leaves undefined as the Latin-1
// character of its code), so nothing is lost or replaced.
Json FieldJson(const RecordField& f, const std::uint8_t* p, Charset codePage) {
    switch (f.kind) {
        case FieldKind::kText: {
            const std::size_t len = std::min<std::size_t>(p[0], f.size - 1u);
            return ToUtf8(codePage, std::string_view(reinterpret_cast<const char*>(p + 1), len));
        }
        case FieldKind::kByte:
            return p[0];
        case FieldKind::kFlag:
            return p[0] != 0;
        case FieldKind::kInt16:
            return LoadI16(p);
        case FieldKind::kInt32:
            return LoadI32(p);
        case FieldKind::kDecimal: {
            Decimal d;
            std::memcpy(&d, p, sizeof d);
            return DecimalToText(d);
        }
        case FieldKind::kDate:
            return DateJson(LoadI32(p));
    }
    return nullptr;
}

void AddFields(Json& j, std::span<const RecordField> fields, const std::uint8_t* record,
               std::size_t length, Charset codePage) {
    for (const RecordField& f : fields)
        if (f.offset + f.size <= length)
            j[std::string(f.name)] = FieldJson(f, record + f.offset, codePage);
}

Json CalendarJson(const std::uint8_t* record, std::size_t length) {
    FiscalCalendar cal{};
    std::memcpy(&cal, record, std::min(length, sizeof cal));
    Json j;
    j["LastPeriod"] = cal.LastPeriod;
    Json years = Json::array();
    for (const FiscalYear& y : cal.Years) {
        Json year;
        year["NumberOfPeriods"] = y.NumberOfPeriods;
        Json periods = Json::array();
        const int n = std::min<int>(y.NumberOfPeriods, kMaxPeriodsPerYear);
        for (int i = 0; i < n; ++i) {
            const PeriodEntry& e = y.Periods[i];
            Json period;
            AddFields(period, PeriodEntryFields(), reinterpret_cast<const std::uint8_t*>(&e),
                      sizeof e, Charset::kLatin1);  // no texts
            // The dates the calendar stands for, as the period questions read them.
            const int endYear = e.EndYear.get() + 1900;
            const bool overTurn =
                e.EndMonth < e.StartMonth || (e.EndMonth == e.StartMonth && e.EndDay < e.StartDay);
            period["Start"] = DateJson(
                HostDateFromCivil(overTurn ? endYear - 1 : endYear, e.StartMonth + 1, e.StartDay));
            period["End"] = DateJson(HostDateFromCivil(endYear, e.EndMonth + 1, e.EndDay));
            periods.push_back(std::move(period));
        }
        year["Periods"] = std::move(periods);
        years.push_back(std::move(year));
    }
    j["Years"] = std::move(years);
    return j;
}

const FileSchema* SchemaOf(std::string_view name) {
    for (const FileSchema& s : CompanyFileSchemas())
        if (s.name == name) return &s;
    return nullptr;
}

std::string Upper(std::string_view s) {
    std::string u(s);
    for (char& c : u) c = AsciiUpper(c);
    return u;
}

}  // namespace

std::string RecordJson(std::string_view fileName, const std::uint8_t* record, std::size_t length,
                       std::int32_t number, bool raw, Charset codePage) {
    const FileSchema* schema = SchemaOf(fileName);
    Json j;
    if (schema && schema->recordNumber) j["number"] = number;
    if (fileName == "GLFINCAL") {
        const Json calendar = CalendarJson(record, length);
        for (auto it = calendar.begin(); it != calendar.end(); ++it) j[it.key()] = it.value();
    } else {
        AddFields(j, FieldsOfFile(fileName), record, length, codePage);
    }
    if (raw) {
        static constexpr char kHex[] = "0123456789abcdef";
        std::string hex;
        hex.reserve(length * 2);
        for (std::size_t i = 0; i < length; ++i) {
            hex.push_back(kHex[record[i] >> 4]);
            hex.push_back(kHex[record[i] & 15]);
        }
        j["raw"] = hex;
    }
    return j.dump();
}

Status DumpFile(const std::string& dataDir, std::string_view fileName, bool raw, std::ostream& out,
                std::string& error, const StoreSettings& storeSettings) {
    const std::string name = Upper(fileName);
    const FileSchema* schema = SchemaOf(name);
    if (!schema) {
        error = "no company file is called " + std::string(fileName) + "; the files are:";
        for (const FileSchema& s : CompanyFileSchemas()) error += " " + s.name;
        return st::kFileNotFound;
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(dataDir, ec)) {
        error = "the data directory " + dataDir + " does not exist";
        return st::kPathNotFound;
    }
    // The files sit where the host looks for them: under the context record's two path strings.
    ContextFile context(dataDir);
    if (!context.load(error)) return st::kInvalidData;
    auto pathOf = [&](std::string_view file) {
        std::string path = dataDir;
        for (std::string_view part : {std::string_view(context.settings().dataPath1),
                                      std::string_view(context.settings().dataPath2), file}) {
            if (part.empty()) continue;
            if (!path.empty() && path.back() != '/') path.push_back('/');
            path += part;
        }
        return path;
    };

    RecordStore store(storeSettings);
    for (const FileSchema& s : CompanyFileSchemas()) store.declare(s);
    CompanySettings settings;
    if (const Status s = ReadCompanySettings(store, pathOf(kCompanySettingsFile), settings, error))
        return s;
    const Status status = store.forEach(
        pathOf(name), [&](const std::uint8_t* record, std::size_t length, std::int32_t n) {
            out << RecordJson(name, record, length, n, raw, settings.codePage) << '\n';
        });
    if (status != st::kOk)
        error = "cannot read " + name + " in " + dataDir + " (" + StatusText(status) +
                "): " + store.lastError();
    out.flush();
    return status;
}

}  // namespace itpost
