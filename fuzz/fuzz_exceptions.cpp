// itpost exceptions on the files a run leaves under its exceptions name: the report NAME.RPT, the
// rejects file NAME.ERR.jsonl and a rejected entries file NAME.DEL, NAME.SDF or NAME.CSV, in a
// data directory of the sample company. The command runs in-process as the command line runs
// it, once showing the report, once summarising the rejects file as JSON, and once writing its
// errors as CSV and as the page.
//
// The input is <flags> <report> NUL <rejects file> NUL <rejected entries file>; a part that is
// not there is empty. Flags: bits 0-1 the rejected entries file (none, DEL, SDF, CSV), bit 2 no
// report, bit 3 no rejects file, bits 4-5 the data directory (names of plain ASCII, a byte that
// is not UTF-8, shell quotes, UTF-8 with a control character; each company in a code page of its
// own), bit 6 the output is a terminal, bit 7 the rejects file is a directory.
//
// The command must never abort, refuse with exit status 2 and a message only what it cannot
// show, show the report as it stands (or through the company's code page when it is not UTF-8),
// name the rejected entries file, print JSON that parses and adds up, and a page whose data
// block parses and holds no '<'.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "cli/exceptions.h"
#include "fuzz_support.h"
#include "host/codepage.h"
#include "ic/company.h"
#include "reports/rejects_json.h"
#include "support/temp_dir.h"

using namespace itpost;
namespace fs = std::filesystem;

namespace {

struct DataDirectory {
    std::string path;
    Charset codePage;
};

struct Companies {
    testing::TempDir dir;
    std::vector<DataDirectory> directories;

    Companies() {
        const std::string json = fuzz::ReadFile(ITPOST_SOURCE_DIR "/examples/company.json");
        fuzz::Require(!json.empty() && json[0] == '{', "examples/company.json");
        const struct {
            const char* name;
            const char* codePage;
            Charset charset;
        } kDirectories[] = {
            {"company", "latin1", Charset::kLatin1},
            {"co\xFFmpany", "cp850", Charset::kCp850},
            {"it's a \"company\"", "windows-1252", Charset::kWindows1252},
            {"Caf\xC3\xA9\t\xE2\x98\x83", "cp437", Charset::kCp437},
        };
        for (const auto& d : kDirectories) {
            const std::string path = dir.file(d.name);
            const std::string text =
                "{\"codePage\": \"" + std::string(d.codePage) + "\"," + json.substr(1);
            std::string error;
            fuzz::Require(SetupCompany(text, path, error) == 0, "set-up: " + error);
            directories.push_back({path, d.charset});
        }
    }
};

std::string Part(std::string_view& rest) {
    const std::size_t nul = rest.find('\0');
    const std::string part(rest.substr(0, nul));
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    return part;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

void CheckReport(const DataDirectory& d, const std::string& report, bool haveReport,
                 const char* layout, bool terminal) {
    cli::ExceptionsOptions o;
    o.data = d.path;
    o.name = "EXC";
    o.json = false;
    std::ostringstream out, err;
    const int status = cli::RunExceptions(o, out, err, terminal);
    const std::string shown = out.str();
    if (!haveReport) {
        fuzz::Require(
            status == 2 && shown.empty() && err.str().rfind("itpost exceptions: ", 0) == 0,
            "a missing report is not refused");
        return;
    }
    fuzz::Require(status == 0, "a report is not shown: " + err.str());
    fuzz::Require(err.str().empty(), "a shown report has a message: " + err.str());
    std::string expected = IsValidUtf8(report) ? report : Utf8WithBytesOf(d.codePage, report);
    if (terminal)
        for (char& c : expected)
            if (c == '\f') c = '\n';
    // Control characters of the report reach the reader escaped, never raw.
    expected = PrintableText(expected, "\f\r\n");
    fuzz::Require(shown.compare(0, expected.size(), expected) == 0,
                  "the report is not shown as it stands");
    fuzz::Require(Contains(shown, "Exception report: " + d.path + "/EXC.RPT"),
                  "the report is not named");
    if (layout)
        fuzz::Require(Contains(shown, "Rejected entries file (" + std::string(layout) +
                                          "): " + d.path + "/EXC." + layout),
                      "the rejected entries file is not named");
    else
        fuzz::Require(Contains(shown, "No rejected entries file"),
                      "a rejected entries file is named that is not there");
}

void CheckSummary(const DataDirectory& d, bool haveRejects) {
    cli::ExceptionsOptions o;
    o.data = d.path;
    o.name = "EXC";
    o.json = true;
    std::ostringstream out, err;
    const int status = cli::RunExceptions(o, out, err, false);
    fuzz::Require(status == 0 || status == 2, "exit status " + std::to_string(status));
    if (status != 0) {
        fuzz::Require(out.str().empty() && !err.str().empty(), "a refusal without a message");
        return;
    }
    fuzz::Require(haveRejects, "a summary of no rejects file");
    nlohmann::json summary;
    try {
        summary = nlohmann::json::parse(out.str());
    } catch (const nlohmann::json::exception& e) {
        fuzz::Require(false, std::string("--json does not parse: ") + e.what());
    }
    fuzz::Require(summary.is_object(), "the summary is not an object");
    fuzz::Require(summary.value("file", "") == JsonText(d.path + "/EXC.ERR.jsonl"),
                  "the summary does not name the rejects file");
    fuzz::Require(summary["header"].is_object() && summary["header"].value("type", "") == "header",
                  "the summary has no header");
    const auto entries = summary.value("rejectedEntries", std::int64_t{-1});
    const auto errors = summary.value("errors", std::int64_t{-1});
    fuzz::Require(entries >= 0 && errors >= entries, "more rejected entries than errors");
    std::int64_t counted = 0;
    for (const auto& m : summary.at("messages")) {
        fuzz::Require(m.at("text").is_string() && m.at("count").get<std::int64_t>() > 0,
                      "a message without a text or count");
        counted += m.at("count").get<std::int64_t>();
    }
    fuzz::Require(counted == errors, "the messages do not add up to the errors");
}

// The table of errors as CSV and as the page: written from any rejects file the summary reads (or
// refused with a message), the page one whose data block parses and whose texts stay texts.
void CheckTable(const DataDirectory& d, bool haveRejects) {
    for (const bool html : {false, true}) {
        cli::ExceptionsOptions o;
        o.data = d.path;
        o.name = "EXC";
        o.json = false;
        o.html = html;
        o.csv = !html;
        std::ostringstream out, err;
        const int status = cli::RunExceptions(o, out, err, false);
        fuzz::Require(status == 0 || status == 2, "exit status " + std::to_string(status));
        const std::string text = out.str();
        if (status != 0) {
            fuzz::Require(text.empty() && !err.str().empty(), "a refusal without a message");
            continue;
        }
        fuzz::Require(haveRejects, "a table of no rejects file");
        fuzz::Require(IsValidUtf8(text), "the table is not UTF-8");
        if (!html) {
            fuzz::Require(text.rfind("Entry,", 0) == 0, "the CSV has no header row");
            continue;
        }
        fuzz::Require(text.rfind("<!DOCTYPE html>", 0) == 0, "the page does not begin as one");
        std::size_t scripts = 0;
        for (std::size_t at = text.find("<script"); at != std::string::npos;
             at = text.find("<script", at + 1))
            ++scripts;
        fuzz::Require(scripts == 2, "the page has a script element of its data's");
        const std::string open = "<script type=\"application/json\" id=\"entries\">";
        const std::size_t start = text.find(open) + open.size();
        const std::string data = text.substr(start, text.find("</script>", start) - start);
        fuzz::Require(data.find('<') == std::string::npos, "the data block holds a '<'");
        try {
            const auto parsed = nlohmann::json::parse(data);
            fuzz::Require(parsed.at("entries").is_array(), "the data block has no entries");
        } catch (const nlohmann::json::exception& e) {
            fuzz::Require(false, std::string("the data block does not parse: ") + e.what());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Companies companies;
    if (size == 0) return 0;
    const std::uint8_t flags = data[0];
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string report = Part(rest);
    const std::string rejects = Part(rest);
    const std::string entries(rest);

    static constexpr const char* kLayouts[] = {nullptr, "DEL", "SDF", "CSV"};
    const char* layout = kLayouts[flags & 3];
    const bool haveReport = !(flags & 4);
    const bool rejectsDirectory = flags & 128;
    const bool haveRejects = !(flags & 8) && !rejectsDirectory;
    const DataDirectory& d = companies.directories[(flags >> 4) & 3];

    std::error_code ec;
    for (const char* extension : {".RPT", ".ERR.jsonl", ".DEL", ".SDF", ".CSV"})
        fs::remove_all(d.path + "/EXC" + extension, ec);
    if (haveReport) fuzz::WriteFile(d.path + "/EXC.RPT", report);
    if (haveRejects) fuzz::WriteFile(d.path + "/EXC.ERR.jsonl", rejects);
    if (rejectsDirectory) fs::create_directory(d.path + "/EXC.ERR.jsonl", ec);
    if (layout) fuzz::WriteFile(d.path + "/EXC." + layout, entries);

    CheckReport(d, report, haveReport, layout, flags & 64);
    CheckSummary(d, haveRejects);
    CheckTable(d, haveRejects);
    return 0;
}
