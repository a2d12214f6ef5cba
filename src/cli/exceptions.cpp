// itpost exceptions: shows the exception report of an exceptions name, says where its rejected
// entries file is, and how to import that file again once its entries are corrected.
#include "cli/exceptions.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "cli/exceptions_page.h"
#include "cli/output_file.h"
#include "host/catalogue.h"
#include "host/codepage.h"
#include "host/real_host.h"
#include "host/records/company_settings.h"
#include "host/records/store.h"
#include "reports/rejects_json.h"
#include "reports/rejects_page.h"

namespace itpost::cli {

namespace {

int Fail(std::ostream& err, const std::string& text) {
    Say(err, "itpost exceptions: " + text + "\n");
    return kExitFailed;
}

// The names a posting run accepts: 1 to 9 letters, digits, '_' or '-'. Anything else cannot name
// a report of a run, and could lead out of the data directory.
bool PlainName(const std::string& name) {
    if (name.empty() || name.size() > 9) return false;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

// An exceptions name for the next run that is not this one: importing NAME.DEL under the name
// NAME again would write its rejected entries over the very file being imported.
std::string NextName(const std::string& name) {
    for (char suffix : std::string("23456789X")) {
        std::string next = name.substr(0, 8) + suffix;
        if (next != name) return next;
    }
    return name.substr(0, 8) + "Y";
}

// The code page of the company of a data directory: the one its store keeps, Latin-1 when it
// keeps none or cannot be read (the bytes are shown all the same).
template <typename Place>
Charset CompanyCodePage(const std::string& data, const Place& place) {
    StoreSettings settings;
    std::string error;
    if (!StoreOfCommand(data, std::nullopt, settings, error)) return Charset::kLatin1;
    RecordStore store(settings);
    CompanySettings company;
    ReadCompanySettings(store, place(std::string(kCompanySettingsFile)), company, error);
    return company.codePage;
}

// A line of a rejects file that cannot be one of a posting run.
struct NotARejectsLine : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A count or code of a rejects line: a whole number that T holds. A run writes nothing else, and
// a fraction or a number out of T's range could not be converted into it soundly.
template <typename T>
T WholeNumber(const nlohmann::ordered_json& object, const char* key) {
    const nlohmann::ordered_json& value = object.at(key);
    bool ok = false;
    if (value.is_number_unsigned()) {
        ok =
            value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    } else if (value.is_number_integer()) {
        const std::int64_t n = value.get<std::int64_t>();
        ok = n >= std::numeric_limits<T>::min() && n <= std::numeric_limits<T>::max();
    }
    if (!ok)
        throw NotARejectsLine("\"" + std::string(key) + "\" is not a whole number from " +
                              std::to_string(std::numeric_limits<T>::min()) + " to " +
                              std::to_string(std::numeric_limits<T>::max()));
    return static_cast<T>(value.get<std::int64_t>());
}

// A text of a rejects line: nothing when the line has none, else a string.
std::optional<std::string> OptionalText(const nlohmann::ordered_json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw NotARejectsLine("\"" + std::string(key) + "\" is not a text");
    return it->get<std::string>();
}

template <typename T>
std::optional<T> OptionalNumber(const nlohmann::ordered_json& object, const char* key) {
    if (!object.contains(key)) return std::nullopt;
    return WholeNumber<T>(object, key);
}

// An error line as a row of the table of errors.
RejectsRow RowOf(const nlohmann::ordered_json& object) {
    RejectsRow r;
    r.entry = WholeNumber<std::int64_t>(object, "entry");
    r.group = WholeNumber<int>(object, "group");
    r.number = WholeNumber<int>(object, "number");
    r.message = OptionalText(object, "message").value_or("");
    if (const auto row = OptionalNumber<std::int64_t>(object, "row")) {
        r.worksheet = true;
        r.line = *row;
    } else {
        r.line = OptionalNumber<std::int64_t>(object, "line").value_or(0);
        r.offset = OptionalNumber<std::int64_t>(object, "offset");
    }
    r.itemId = OptionalText(object, "itemId");
    r.field = OptionalText(object, "field").value_or("");
    r.errorField = OptionalNumber<int>(object, "errorField").value_or(-1);
    r.value = OptionalText(object, "value");
    r.raw = OptionalText(object, "raw").value_or("");
    r.rawLength = OptionalNumber<std::int64_t>(object, "rawLength");
    return r;
}

// The header line of a rejects file and its end line.
struct RejectsLines {
    nlohmann::ordered_json header;
    nlohmann::ordered_json end;  // the counts of a run that read its import to the end
};

// Reads a rejects file line by line, so that its length costs no memory: its header and its end
// line into lines, each error line to error with the number of its
// line, as it comes. A refusal is said on err and its exit status returned; kExitOk when read.
// With upTo, only the lines of its first upTo bytes are read; length, when given, receives how
// many bytes the lines read hold.
int ForEachRejectsLine(const std::string& path, std::ostream& err, RejectsLines& lines,
                       const std::function<void(long, const nlohmann::ordered_json&)>& error,
                       std::optional<std::uint64_t> upTo = std::nullopt,
                       std::uint64_t* length = nullptr) {
    std::error_code ec;
    std::ifstream in;
    if (!std::filesystem::is_directory(path, ec)) in.open(path, std::ios::binary);
    if (!in)
        return Fail(err, "there is no rejects file " + path +
                             " (a run writes one when it rejects entries; check the name given to "
                             "'itpost post --exceptions')");
    std::string line;
    std::uint64_t read = 0;
    for (long number = 1; (!upTo || read < *upTo) && std::getline(in, line); ++number) {
        read += line.size() + 1;
        if (length) *length = read;
        if (line.empty()) continue;
        try {
            nlohmann::ordered_json object = nlohmann::ordered_json::parse(line);
            const std::string type = object.at("type").get<std::string>();
            if (type == "header") {
                lines.header = std::move(object);
                continue;
            }
            if (type == "end") {
                lines.end = std::move(object);
                continue;
            }
            if (type != "error") continue;  // a kind of line this version does not know
            WholeNumber<std::int64_t>(object, "entry");
            WholeNumber<int>(object, "group");
            WholeNumber<int>(object, "number");
            error(number, object);
        } catch (const std::exception& e) {  // the JSON library's errors and NotARejectsLine
            return Fail(err, path + " line " + std::to_string(number) +
                                 " is not a rejects line: " + e.what());
        }
    }
    if (in.bad()) return Fail(err, "cannot read " + path);
    if (lines.header.is_null())
        return Fail(err, path + " has no header line; it is not a rejects file of a posting run");
    return kExitOk;
}

// The summary of a rejects file for scripts: its header, how many entries were rejected and how
// many errors they had, and the errors counted by message.
int SummariseRejects(const std::string& path, std::ostream& out, std::ostream& err) {
    RejectsLines lines;
    const nlohmann::ordered_json& header = lines.header;
    // A run writes the errors of an entry together and its entries in order: an entry is
    // counted where its number changes, which needs no memory for the entries seen.
    std::int64_t entries = 0;
    std::optional<std::int64_t> lastEntry;
    std::map<std::pair<int, int>, std::pair<std::int64_t, std::string>> messages;
    // The hint of each message when all its errors have the same one (the item ID format); none
    // when they differ (the departments nearest to each one given).
    std::map<std::pair<int, int>, std::optional<std::string>> hints;
    std::int64_t errors = 0;
    std::string failure;
    const int status = ForEachRejectsLine(
        path, err, lines, [&](long number, const nlohmann::ordered_json& object) {
            if (!failure.empty()) return;
            try {
                const std::int64_t entry = WholeNumber<std::int64_t>(object, "entry");
                if (!lastEntry || entry != *lastEntry) ++entries;
                lastEntry = entry;
                const int group = WholeNumber<int>(object, "group");
                const int message = WholeNumber<int>(object, "number");
                auto& [count, text] = messages[{group, message}];
                const std::optional<std::string> hint = OptionalText(object, "hint");
                if (count == 0)
                    hints[{group, message}] = hint;
                else if (hints[{group, message}] != hint)
                    hints[{group, message}].reset();
                if (count++ == 0) {
                    // The message as the catalogue has it, %1 and %2 standing for what differs
                    // from entry to entry; as the file has it when the catalogue does not know
                    // it.
                    const auto pattern = CatalogueLookup(group, message);
                    text =
                        pattern ? std::string(*pattern) : object.at("message").get<std::string>();
                }
                ++errors;
            } catch (const std::exception& e) {
                failure = path + " line " + std::to_string(number) +
                          " is not a rejects line: " + e.what();
            }
        });
    if (status != kExitOk) return status;
    if (!failure.empty()) return Fail(err, failure);
    nlohmann::ordered_json summary;
    // A path is bytes: a data directory whose name is not UTF-8 is read as the rejects file
    // reads such names (Latin-1, every byte the character of its code), so the summary is JSON
    // and the bytes can be had back.
    summary["file"] = JsonText(path);
    summary["header"] = header;
    summary["rejectedEntries"] = entries;
    summary["errors"] = errors;
    summary["messages"] = nlohmann::ordered_json::array();
    for (const auto& [key, value] : messages) {
        nlohmann::ordered_json m;
        m["group"] = key.first;
        m["number"] = key.second;
        m["text"] = value.second;
        m["count"] = value.first;
        if (const std::optional<std::string>& hint = hints[key]) m["hint"] = *hint;
        summary["messages"].push_back(std::move(m));
    }
    if (!lines.end.is_null()) {
        lines.end.erase("type");
        summary["run"] = lines.end;
    }
    out << summary.dump(2) << "\n";
    return kExitOk;
}

// The lines of a report file; one that is not UTF-8 (an earlier version's) through a code page.
class ReportFileLines final : public LineSource {
  public:
    ReportFileLines(const std::string& path, std::function<Charset()> codePage)
        : in_(path, std::ios::binary), codePage_(std::move(codePage)) {}
    bool next(std::string& line) override {
        if (!std::getline(in_, line)) return false;
        if (!IsValidUtf8(line)) line = Utf8WithBytesOf(codePage_(), line);
        return true;
    }

  private:
    std::ifstream in_;
    std::function<Charset()> codePage_;
};

// The table of errors as CSV, or the page, from the rejects file (and the report, for the page).
template <typename Place>
int WriteTable(const ExceptionsOptions& o, const Place& place, std::ostream& out,
               std::ostream& err) {
    const std::string path = place(o.name + std::string(kRejectsJsonExtension));
    // The table goes to a file of its own: written over one of the run's files it would lose
    // what the run wrote (NAME.CSV is the rejected entries, not this list).
    for (const char* ext :
         {".ERR.jsonl", ".RPT", ".CSV", ".DEL", ".SDF", ".DIF", ".xlsx", ".xlsx.rows"}) {
        const std::string runFile = place(o.name + ext);
        std::error_code ec;
        if (!o.out.empty() && std::filesystem::equivalent(o.out, runFile, ec))
            return Fail(err, "--out " + o.out + " is the run's own file " + runFile +
                                 "; name another file");
    }
    // The data directory, and the directory its data paths put the run files in.
    const std::vector<std::string> dataDirectories = {
        o.data, std::filesystem::path(path).parent_path().string()};
    OutputFile file;
    std::string error;
    if (!o.out.empty() && !file.open(o.out, dataDirectories, error)) return Fail(err, error);
    std::ostream& target = o.out.empty() ? out : file.stream();
    if (o.csv) {
        // Row by row, in two readings of the rejects file: the heading names lines, rows or
        // both, as the errors do.
        RejectsLines header;
        bool lines = false, rows = false;
        if (const int status = ForEachRejectsLine(path, err, header,
                                                  [&](long, const nlohmann::ordered_json& object) {
                                                      (object.contains("row") ? rows : lines) =
                                                          true;
                                                  });
            status != kExitOk)
            return status;
        WriteRejectsCsvHeading(target, lines, rows);
        std::string failure;
        if (const int status =
                ForEachRejectsLine(path, err, header,
                                   [&](long number, const nlohmann::ordered_json& object) {
                                       if (!failure.empty()) return;
                                       try {
                                           WriteRejectsCsvRow(target, RowOf(object));
                                       } catch (const std::exception& e) {
                                           failure = path + " line " + std::to_string(number) +
                                                     " is not a rejects line: " + e.what();
                                       }
                                   });
            status != kExitOk)
            return status;
        if (!failure.empty()) return Fail(err, failure);
    } else {
        // The page reads the rejects file in passes: this first one checks every line, so that a
        // file that is not a run's is refused before anything is written, and takes its length,
        // so that a run that goes on meanwhile does not change what the later passes read.
        RejectsLines lines;
        std::string failure;
        std::uint64_t length = 0;
        if (const int status = ForEachRejectsLine(
                path, err, lines,
                [&](long number, const nlohmann::ordered_json& object) {
                    if (!failure.empty()) return;
                    try {
                        RowOf(object);
                    } catch (const std::exception& e) {
                        failure = path + " line " + std::to_string(number) +
                                  " is not a rejects line: " + e.what();
                    }
                },
                std::nullopt, &length);
            status != kExitOk)
            return status;
        RejectsPageFeed feed;
        try {
            feed.importFile = OptionalText(lines.header, "import").value_or("");
            feed.layout = OptionalText(lines.header, "layout").value_or("");
            feed.descriptionFile = OptionalText(lines.header, "fields").value_or("");
            feed.runDate = OptionalText(lines.header, "runDate").value_or("");
            feed.trial = lines.header.value("trial", false);
        } catch (const std::exception& e) {
            return Fail(err,
                        path + " has a header line that is not one of a posting run: " + e.what());
        }
        if (!failure.empty()) return Fail(err, failure);
        feed.rows = [&](const std::function<void(const RejectsRow&)>& visit, std::string& why) {
            RejectsLines again;
            std::ostringstream said;
            const int status = ForEachRejectsLine(
                path, said, again,
                [&](long number, const nlohmann::ordered_json& object) {
                    if (!why.empty()) return;
                    try {
                        visit(RowOf(object));
                    } catch (const std::exception& e) {
                        why = path + " line " + std::to_string(number) +
                              " is not a rejects line: " + e.what();
                    }
                },
                length);
            if (status != kExitOk && why.empty()) why = "cannot read " + path + " again";
            if (!why.empty()) why += " (it changed while the page was written)";
            return why.empty();
        };
        RejectsPageSource source;
        source.exceptionsName = o.name;
        source.rejectsFile = JsonText(path);
        const std::string reportPath = place(o.name + ".RPT");
        std::error_code ec;
        std::ifstream probe;
        if (!std::filesystem::is_directory(reportPath, ec))
            probe.open(reportPath, std::ios::binary);
        if (!probe) {
            source.reportNote = "there is no exception report " + JsonText(reportPath);
        } else {
            // A report is UTF-8; a line of an earlier version's that is not is read through the
            // company's code page, as the text form shows it.
            auto codePage = std::make_shared<std::optional<Charset>>();
            feed.report = [reportPath, codePage, &o, &place]() -> std::unique_ptr<LineSource> {
                return std::make_unique<ReportFileLines>(reportPath, [codePage, &o, &place] {
                    if (!*codePage) *codePage = CompanyCodePage(o.data, place);
                    return **codePage;
                });
            };
        }
        PageEditingInput editing;
        editing.data = o.data;
        editing.name = o.name;
        editing.place = place;
        editing.header = lines.header;
        editing.end = lines.end;
        editing.rejectsPath = path;
        PreparePageEditing(editing, source);
        std::string why;
        if (!WriteRejectsPage(target, feed, source, why)) {
            // Said on err already when the file could not be read at all.
            return Fail(err, why.empty() ? "the page could not be written" : why);
        }
    }
    if (o.out.empty()) {
        out.flush();
        if (!out) return Fail(err, "the output could not be written");
        return kExitOk;
    }
    if (!file.commit(error)) return Fail(err, error);
    return kExitOk;
}

// What the rejects file of a run says of it: its layout and description file, when it can be
// read (a run that rejected no entry writes none).
struct RunOfRejectsFile {
    std::string layout;
    std::string fields;
};

RunOfRejectsFile RunOfRejects(const std::string& path) {
    RunOfRejectsFile run;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    if (!std::getline(in, line)) return run;
    const nlohmann::json header = nlohmann::json::parse(line, nullptr, false);
    if (!header.is_object() || !header.contains("type") || header["type"] != "header") return run;
    if (header.contains("layout") && header["layout"].is_string()) run.layout = header["layout"];
    if (header.contains("fields") && header["fields"].is_string()) run.fields = header["fields"];
    return run;
}

// The rejected entries file each layout writes, by its extension, and the layout it is posted
// again as: a workbook's (XLSX or ODS) is an XLSX workbook; a TBX worksheet's entries are not
// copied.
struct RejectedKind {
    const char* extension;
    const char* layout;   // to post it again
    const char* from[2];  // the layouts whose runs write it
};
constexpr RejectedKind kRejectedKinds[] = {
    {"CSV", "CSV", {"CSV", nullptr}}, {"xlsx", "XLSX", {"XLSX", "ODS"}},
    {"DIF", "DIF", {"DIF", nullptr}}, {"DEL", "DEL", {"DEL", nullptr}},
    {"SDF", "SDF", {"SDF", nullptr}},
};

// How many blocks of rejected entries and of entries posted with a note a report holds.
struct ReportBlocks {
    std::int64_t rejected = 0;
    std::int64_t noted = 0;
};

// How a report's listing ends: the rejected entries file the run wrote and how to post it
// again once corrected, or why there is none.
template <typename Place>
std::string RejectedEntriesEnding(const ExceptionsOptions& o, const Place& place,
                                  const ReportBlocks& report, const RunOfRejectsFile& run) {
    std::error_code ec;
    const std::string next = NextName(o.name);
    std::string text;
    int found = 0;
    for (const RejectedKind& k : kRejectedKinds) {
        const std::string path = place(o.name + "." + k.extension);
        if (!std::filesystem::is_regular_file(path, ec)) continue;
        ++found;
        const std::string layout = k.layout;
        // A table layout's file keeps the import's header row, which names the columns; it is
        // read as the import was. The older layouts need the run's field description file.
        const bool table = layout == "CSV" || layout == "XLSX" || layout == "DIF";
        const std::string fields = run.fields.empty() ? "FIELDS.fld" : ShellWord(run.fields);
        text += "Rejected entries file (" + layout + "): " + path + "\n";
        text += "Correct the entries in it, then import it again " +
                std::string(table ? "as the run that rejected them read it"
                                  : "with the field description file of the run that rejected "
                                    "them") +
                ", for example:\n  itpost post --data " + ShellWord(o.data) + " --import " +
                ShellWord(path) + " --layout " + layout + (table ? "" : " --fields " + fields) +
                " --exceptions " + next + "\n";
        if (layout == "CSV")
            text +=
                "  (with the --fields, --delimiter, --encoding and --decimal-comma of that run, "
                "if it had any)\n";
        else if (layout == "DIF")
            text +=
                "  (with the --fields, --encoding and --decimal-comma of that run, if it had "
                "any)\n";
        else if (layout == "XLSX")
            text +=
                "  (with the --fields of that run, if it had one; the last column, Errors, "
                "names no field and is passed over)\n";
    }
    if (found > 0)
        return text +
               "(A new exceptions name keeps the file being imported from being written over by "
               "the entries it rejects.)\n";

    // A run writes its report when it rejects an entry or posts one with a note.
    if (report.rejected == 0 && report.noted > 0)
        return "No rejected entries file was written: the run rejected no entry (the report "
               "names the entries it posted with a note).\n";
    if (run.layout == "TBX")
        return "No rejected entries file: the entries of a TBX worksheet are not copied; correct "
               "them in the worksheet and post it again.\n";
    for (const RejectedKind& k : kRejectedKinds)
        for (const char* from : k.from)
            if (from && run.layout == from)
                return "No rejected entries file " + place(o.name + "." + k.extension) +
                       ", where the run wrote its rejected entries: it was moved or removed "
                       "since.\n";
    // The run is not known: every file a run may write is named.
    std::string names;
    for (std::size_t i = 0; i < std::size(kRejectedKinds); ++i)
        names += (i == 0                               ? ""
                  : i + 1 == std::size(kRejectedKinds) ? " or "
                                                       : ", ") +
                 place(o.name + "." + kRejectedKinds[i].extension);
    return "No rejected entries file " + names +
           " is there (the entries of a TBX worksheet are not copied; correct them in the "
           "worksheet and post it again).\n";
}

}  // namespace

int RunExceptions(const ExceptionsOptions& o, std::ostream& out, std::ostream& err, bool terminal) {
    if (!PlainName(o.name))
        return Fail(err,
                    "'" + o.name +
                        "' is not an exceptions name (1 to 9 letters, digits, '_' or '-', as given "
                        "to 'itpost post --exceptions')");
    if (!o.out.empty() && !o.html && !o.csv)
        return Fail(err, "--out names where --html or --csv writes; give one of them");
    std::error_code ec;
    if (!std::filesystem::is_directory(o.data, ec))
        return Fail(err, "the data directory " + o.data + " does not exist");

    // The host places the files of a run: the data directory and the data paths of its host
    // context.
    RealHostOptions options;
    options.dataDirectory = o.data;
    options.presenter = PresenterMode::kOff;
    std::unique_ptr<RealHost> host;
    try {
        host = std::make_unique<RealHost>(options);
    } catch (const HostError& e) {
        return Fail(err, e.what());
    }
    HostContext context{};
    host->readContext(context);
    auto place = [&](const std::string& file) {
        return host->buildPath(file, context.DataPath1.view(), context.DataPath2.view());
    };

    if (o.json) return SummariseRejects(place(o.name + ".ERR.jsonl"), out, err);
    if (o.html || o.csv) return WriteTable(o, place, out, err);

    const std::string reportPath = place(o.name + ".RPT");
    std::ifstream report;
    if (!std::filesystem::is_directory(reportPath, ec)) report.open(reportPath, std::ios::binary);
    if (!report)
        return Fail(err,
                    "there is no exception report " + reportPath +
                        " (a run makes one only when it rejects entries; check the name given to "
                        "'itpost post --exceptions')");

    // A report is UTF-8. One of an earlier version holds its record texts as the records keep
    // them: those bytes are shown through the company's code page like everything else. The
    // report is read line by line, twice when it must be, so that its length costs no memory.
    std::string line;
    bool utf8 = true;
    while (utf8 && std::getline(report, line)) utf8 = IsValidUtf8(line);
    report.clear();
    report.seekg(0);
    const Charset codePage = utf8 ? Charset::kUtf8 : CompanyCodePage(o.data, place);
    // The report's blocks are counted only when no rejected entries file is there, to say why
    // (a run that only noted entries), one block at a time.
    bool rejectedFile = false;
    for (const RejectedKind& k : kRejectedKinds)
        rejectedFile =
            rejectedFile || std::filesystem::is_regular_file(place(o.name + "." + k.extension), ec);
    ReportBlocks blocks;
    if (!rejectedFile) {
        ExceptionReportReader reader([&]() -> std::unique_ptr<LineSource> {
            return std::make_unique<ReportFileLines>(reportPath, [codePage] { return codePage; });
        });
        for (ReportEntryBlock block; reader.next(block);) ++blocks.rejected;
        blocks.noted = reader.read().notedEntries;
    }
    char last = '\n';
    while (std::getline(report, line)) {
        if (!utf8) line = Utf8WithBytesOf(codePage, line);
        // On a terminal a form feed shows as nothing useful: pages are set apart by an empty
        // line.
        if (terminal)
            for (char& c : line)
                if (c == '\f') c = '\n';
        out << PrintableText(line, "\f\r\n");
        if (!report.eof()) {
            out << '\n';
            last = '\n';
        } else if (!line.empty()) {
            last = line.back();
        }
    }
    if (last != '\n' && last != '\f') out << "\n";
    out << "\nException report: " << reportPath << "\n"
        << RejectedEntriesEnding(o, place, blocks, RunOfRejects(place(o.name + ".ERR.jsonl")));
    out.flush();
    if (!out) return Fail(err, "the output could not be written");
    return kExitOk;
}

void AddExceptionsCommand(CLI::App& app, Action& run) {
    auto o = std::make_shared<ExceptionsOptions>();
    auto* cmd = app.add_subcommand(
        "exceptions", "Show the exception report and the rejected entries file of a posting run");
    cmd->add_option("--data", o->data, "the company's data directory")
        ->required()
        ->type_name("DIR");
    cmd->add_option("name", o->name, "the exceptions name given to 'itpost post --exceptions'")
        ->required()
        ->type_name("NAME");
    auto* json =
        cmd->add_flag("--json", o->json,
                      "print instead the summary of the rejects file NAME.ERR.jsonl as JSON, for\n"
                      "scripts: its header, the number of rejected entries and errors, and the\n"
                      "errors counted by message");
    auto* html = cmd->add_flag(
        "--html", o->html,
        "write instead one page for a web browser: the run, and a table of its errors\n"
        "(entry, line or row, item ID, field, value read, message) to sort and filter by\n"
        "message and field; each entry opens to its screen images with the fields in\n"
        "error marked, and to its import line, and to a form of its values checked as\n"
        "they are typed against the company; \"Download corrected file\" writes the\n"
        "corrected entries in the import's layout, and the page shows the command that\n"
        "posts them. Self-contained: it opens from the file, and sends nothing anywhere");
    auto* csv =
        cmd->add_flag("--csv", o->csv,
                      "print instead the same table of errors as CSV for a spreadsheet\n"
                      "(UTF-8, a header row, RFC 4180); a value that would start a formula\n"
                      "(=, +, -, @, tab) begins with an apostrophe");
    cmd->add_option("--out", o->out,
                    "with --html or --csv: write to FILE (whole or not at all) instead of the\n"
                    "standard output); never a link, a device, a FIFO or a file of the data\n"
                    "directory, where only a new NAME.html or NAME.csv is written")
        ->type_name("FILE");
    json->excludes(html, csv);
    html->excludes(csv);
    cmd->footer(
        "Prints the report NAME.RPT of the data directory, then names the rejected entries file\n"
        "the run's layout writes (NAME.CSV; NAME.xlsx for an XLSX or ODS workbook; NAME.DIF,\n"
        "NAME.DEL or NAME.SDF) and shows how to post it again once its entries are corrected,\n"
        "or says why there is none (a TBX worksheet's entries are not copied; a run that\n"
        "rejected no entry, but posted one with a note, writes a report only).\n"
        "\n"
        "Example:\n"
        "  itpost exceptions --data company EXC\n"
        "  itpost exceptions --data company EXC --json\n"
        "  itpost exceptions --data company EXC --html --out exc.html   (then open exc.html)\n"
        "  itpost exceptions --data company EXC --csv --out exc.csv\n"
        "\n"
        "The page reads what to show from its address: exc.html#message=3.31&field=DepartmentID\n"
        "shows the errors of one message and field, #q=TEXT those holding TEXT, #open=ENTRY opens\n"
        "an entry, #sort=entry|line|item|field|value|message (a trailing - sorts down).\n"
        "\n"
        "Exit status: 0 shown, 2 no such report (with --json, --html or --csv: no such rejects\n"
        "file, or a file that is not one) or data directory, or an output that cannot be "
        "written.");
    cmd->callback([&run, o] {
        run = [o] { return RunExceptions(*o, std::cout, std::cerr, ::isatty(STDOUT_FILENO)); };
    });
}

}  // namespace itpost::cli
