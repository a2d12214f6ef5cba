// itpost exceptions --csv and --html as the people who correct rejected entries use them: the
// table of errors read back from its CSV; the page as one file with no script or style but its
// own; and the page in a real browser (headless Chromium, its DOM dumped once the page's script
// has run, or the page driven through the DevTools protocol): one row per error with the right
// values, filters that leave the right rows, an entry that opens to its screen images with the
// fields in error marked, clicks and choices that sort, filter and open, hostile texts shown as
// text with nothing of theirs run, and a run of 10,000 rejected entries that opens and filters
// within the bound the page's own timing shows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "browser/chromium.h"
#include "host/dates.h"
#include "ic/item_records.h"
#include "reports/exception_report.h"
#include "reports/rejects_json.h"
#include "reports/rejects_page.h"
#include "support/cli_run.h"
#include "support/host_devices.h"
#include "support/report_fixture.h"
#include "support/temp_dir.h"

namespace itpost {
namespace {

using Json = nlohmann::json;
using testing::ArtefactDirectory;
using testing::BrowserRun;
using testing::Chromium;
using testing::ChromiumBinary;
using testing::DevToolsPage;
using testing::DumpDom;
using testing::FileUrl;
using testing::Itpost;
using testing::Outcome;
using testing::ReadWholeFile;
using testing::TempDir;

const std::string kCompany = ITPOST_SOURCE_DIR "/examples/company.json";

// The texts an attacker might put into an import: each would change the page's title if it ran.
const std::string kScriptText = "<script>document.title='pwned'</script>";
const std::string kImageText = "\"><img src=x onerror=document.title='pwned'>";

// A run with rejected entries of several kinds: an unknown department, a missing description,
// an unknown buyer (a field of the second screen), a negative cost under a description that is a
// script, a department that is an image tag and a cost that is no number, a description with
// quotes and commas, one with a line break, and a record with more values than the header has
// columns (an entry that cannot be read).
std::string ImportOfSeveralKinds() {
    std::string csv = "Item ID,Description,Department ID,Buyer ID,Unit Cost,Manufacturer\r\n";
    for (const std::string& line : {
             std::string("HT 4001,Claw hammer,10,J,16.2,Stanwick"),
             std::string("HT 4002,Basin wrench,99,J,9.1,Ridgeway"),
             std::string("HT 4003,,10,J,1,Stanwick"),
             std::string("HT 4004,Saw,10,Z,2,"),
             "HT 4005," + kScriptText + ",10,J,-1,Stanwick",
             std::string(
                 "HT 4006,Pliers,\"\"\"><img src=x onerror=document.title='pwned'>\",J,abc,"),
             std::string("HT 4007,\"Hammer, \"\"Corner\"\", large\",98,J,1,Stanwick"),
             std::string("HT 4008,\"Two\r\nlines\",10,J,1,"),
             std::string("HT 4009,Level,10,J,1,Stanwick,left over"),
         })
        csv += line + "\r\n";
    return csv;
}

// The run, made once for the tests that read it.
struct PostedRun {
    TempDir dir;
    std::string data;
    std::vector<Json> errors;  // the rejects file's error lines
};

PostedRun& SeveralKinds() {
    static std::unique_ptr<PostedRun> run = [] {
        auto r = std::make_unique<PostedRun>();
        r->data = r->dir.file("company");
        const Outcome setup = Itpost(r->dir, {"setup", "--data", r->data, kCompany});
        EXPECT_EQ(setup.status, 0) << setup.err;
        const std::string import = r->dir.write("items.csv", ImportOfSeveralKinds());
        const Outcome post =
            Itpost(r->dir, {"post", "--data", r->data, "--import", import, "--layout", "CSV",
                            "--exceptions", "EXC", "--date", "2026-03-16"});
        EXPECT_EQ(post.status, 1) << post.out << post.err;
        std::istringstream in(ReadWholeFile(r->data + "/EXC.ERR.jsonl"));
        for (std::string line; std::getline(in, line);) {
            Json j = Json::parse(line);
            if (j["type"] == "error") r->errors.push_back(std::move(j));
        }
        return r;
    }();
    return *run;
}

// The records of an RFC 4180 text: every record ends with CR LF, a field is quoted when it holds
// a comma, a quote or a line end, a quote inside one doubled. Anything else is an error.
std::vector<std::vector<std::string>> ParseRfc4180(const std::string& text, std::string& error) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    std::size_t i = 0;
    bool fieldStart = true;
    while (i < text.size()) {
        const char c = text[i];
        if (fieldStart && c == '"') {
            ++i;
            while (true) {
                if (i >= text.size()) {
                    error = "a quoted field is not closed";
                    return records;
                }
                if (text[i] == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                    field += '"';
                    i += 2;
                } else if (text[i] == '"') {
                    ++i;
                    break;
                } else {
                    field += text[i++];
                }
            }
            fieldStart = false;
            if (i < text.size() && text[i] != ',' && text[i] != '\r') {
                error = "text after a closing quote at byte " + std::to_string(i);
                return records;
            }
            continue;
        }
        if (c == ',') {
            record.push_back(field);
            field.clear();
            fieldStart = true;
            ++i;
        } else if (c == '\r') {
            if (i + 1 >= text.size() || text[i + 1] != '\n') {
                error = "a CR without LF at byte " + std::to_string(i);
                return records;
            }
            record.push_back(field);
            field.clear();
            records.push_back(record);
            record.clear();
            fieldStart = true;
            i += 2;
        } else if (c == '\n' || c == '"') {
            error = std::string(c == '"' ? "a quote" : "an LF") + " in an unquoted field at byte " +
                    std::to_string(i);
            return records;
        } else {
            field += c;
            fieldStart = false;
            ++i;
        }
    }
    if (!record.empty() || !field.empty()) error = "the last record has no CR LF";
    return records;
}

std::string Unescaped(std::string_view html) {
    static const std::pair<std::string_view, std::string_view> kEntities[] = {
        {"&amp;", "&"},   {"&lt;", "<"},  {"&gt;", ">"},
        {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", "\xC2\xA0"},
    };
    std::string out;
    for (std::size_t i = 0; i < html.size();) {
        bool replaced = false;
        if (html[i] == '&') {
            for (const auto& [entity, text] : kEntities) {
                if (html.substr(i, entity.size()) == entity) {
                    out += text;
                    i += entity.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += html[i++];
    }
    return out;
}

// The text of an HTML fragment: its tags dropped, its entities read.
std::string TextOf(std::string_view html) {
    std::string text;
    bool inTag = false;
    for (char c : html) {
        if (c == '<')
            inTag = true;
        else if (c == '>' && inTag)
            inTag = false;
        else if (!inTag)
            text += c;
    }
    return Unescaped(text);
}

// The value of an attribute of an opening tag ("" when it has it bare, nothing when it has not).
std::optional<std::string> Attribute(std::string_view tag, std::string_view name) {
    const std::string key = " " + std::string(name);
    for (std::size_t at = tag.find(key); at != std::string_view::npos; at = tag.find(key, at + 1)) {
        const std::size_t end = at + key.size();
        if (end >= tag.size()) break;
        if (tag[end] == '=' && end + 1 < tag.size() && tag[end + 1] == '"') {
            const std::size_t close = tag.find('"', end + 2);
            return Unescaped(tag.substr(end + 2, close - end - 2));
        }
        if (tag[end] == ' ' || tag[end] == '>') return std::string();
    }
    return std::nullopt;
}

// A row of the table of errors as the browser holds it.
struct DomRow {
    std::string tag;  // its opening tag
    bool hidden = false;
    std::vector<std::string> cells;  // the cells' texts
};

// The rows of the table of errors (the opened entry's row apart) and the opened entry's row.
struct DomTable {
    std::vector<DomRow> rows;
    std::string detail;  // the HTML of an opened entry's row; empty when none is open
};

DomTable TableOf(const std::string& dom) {
    DomTable table;
    const std::size_t start = dom.find("<tbody id=\"rows\">");
    const std::size_t end = dom.find("</tbody>", start);
    if (start == std::string::npos || end == std::string::npos) return table;
    for (std::size_t at = dom.find("<tr", start); at < end; at = dom.find("<tr", at + 1)) {
        const std::size_t close = dom.find("</tr>", at);
        const std::string_view row(dom.data() + at, close - at);
        const std::string_view tag = row.substr(0, row.find('>') + 1);
        if (Attribute(tag, "class") == "detail") {
            table.detail = std::string(row);
            continue;
        }
        DomRow r;
        r.tag = std::string(tag);
        r.hidden = Attribute(tag, "hidden").has_value();
        for (std::size_t c = row.find("<td"); c != std::string_view::npos;
             c = row.find("<td", c + 1)) {
            const std::size_t open = row.find('>', c) + 1;
            const std::size_t shut = row.find("</td>", open);
            r.cells.push_back(TextOf(row.substr(open, shut - open)));
        }
        table.rows.push_back(std::move(r));
        at = close;
    }
    return table;
}

std::string HtmlTag(const std::string& dom) {
    const std::size_t at = dom.find("<html");
    return at == std::string::npos ? std::string() : dom.substr(at, dom.find('>', at) - at + 1);
}

// ---- The browser ------------------------------------------------------------------------------

class ExceptionsBrowser : public ::testing::Test {
  protected:
    void SetUp() override {
        if (ChromiumBinary().empty())
            GTEST_SKIP() << "chromium is not installed (scripts/deps.sh test installs it)";
    }

    // The page of the run of several kinds, written once.
    static const std::string& Page() {
        static const std::string page = [] {
            PostedRun& run = SeveralKinds();
            const std::string path = run.dir.file("exc.html");
            const Outcome r =
                Itpost(run.dir, {"exceptions", "--data", run.data, "EXC", "--html", "--out", path});
            EXPECT_EQ(r.status, 0) << r.err;
            return path;
        }();
        return page;
    }

    TempDir dir_;
};

// ---- CSV ----------------------------------------------------------------------------------------

TEST(ExceptionsTable, TheCsvTableReadsBackAsTheRejectsFileHasIt) {
    PostedRun& run = SeveralKinds();
    ASSERT_EQ(run.errors.size(), 9u);
    const Outcome r = Itpost(run.dir, {"exceptions", "--data", run.data, "EXC", "--csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    std::string error;
    const auto records = ParseRfc4180(r.out, error);
    ASSERT_TRUE(error.empty()) << error << "\n" << r.out;
    ASSERT_EQ(records.size(), run.errors.size() + 1) << r.out;
    EXPECT_EQ(records[0],
              (std::vector<std::string>{"Entry", "Line", "Item ID", "Field", "Value", "Message"}));
    for (std::size_t i = 0; i < run.errors.size(); ++i) {
        const Json& e = run.errors[i];
        SCOPED_TRACE(e.dump());
        EXPECT_EQ(records[i + 1],
                  (std::vector<std::string>{
                      std::to_string(e["entry"].get<int>()), std::to_string(e["line"].get<int>()),
                      e.value("itemId", ""), e["field"], e.value("value", ""), e["message"]}));
    }
    // Texts that need quoting came back whole: a value with a line break, one with quotes.
    EXPECT_EQ(records[8][4], "Two\r\nlines");
    EXPECT_EQ(records[5][4], kImageText);
    EXPECT_EQ(records[5][5],
              "The value \"><img src=x onerror... of Department ID is not a number.");

    // --out writes the same bytes to a file.
    const std::string path = run.dir.file("errors.csv");
    const Outcome written =
        Itpost(run.dir, {"exceptions", "--data", run.data, "EXC", "--csv", "--out", path});
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_TRUE(written.out.empty()) << written.out;
    EXPECT_EQ(ReadWholeFile(path), r.out);
}

TEST(ExceptionsTable, RefusesWhatItCannotWrite) {
    PostedRun& run = SeveralKinds();
    TempDir dir;
    const std::string empty = dir.makeDirectory("empty");
    const std::string broken = dir.makeDirectory("broken");
    dir.write("broken/EXC.ERR.jsonl",
              "{\"type\":\"header\",\"import\":\"x.csv\"}\n{\"type\":\"error\",\"entry\":1,"
              "\"group\":3,\"number\":31,\"message\":\"m\",\"field\":7}\n");
    const struct {
        std::vector<std::string> args;
        const char* says;
    } kCases[] = {
        {{"--data", run.data, "EXC", "--out", dir.file("x.html")}, "--out names where"},
        {{"--data", empty, "EXC", "--html"}, "there is no rejects file"},
        {{"--data", empty, "EXC", "--csv"}, "there is no rejects file"},
        {{"--data", broken, "EXC", "--html"}, "EXC.ERR.jsonl line 2 is not a rejects line"},
        {{"--data", run.data, "EXC", "--html", "--out", dir.file("none/x.html")}, "cannot write"},
        {{"--data", run.data, "EXC", "--html", "--csv"}, "excludes"},
        {{"--data", run.data, "EXC", "--json", "--html"}, "excludes"},
        // The run's own files are never written over: NAME.CSV is its rejected entries.
        {{"--data", run.data, "EXC", "--csv", "--out", run.data + "/EXC.CSV"},
         "is the run's own file"},
        {{"--data", run.data, "EXC", "--html", "--out", run.data + "/EXC.ERR.jsonl"},
         "is the run's own file"},
        {{"--data", run.data, "EXC", "--html", "--out", run.data + "/../company/EXC.RPT"},
         "is the run's own file"},
    };
    const std::string rejected = ReadWholeFile(run.data + "/EXC.CSV");
    const std::string rejects = ReadWholeFile(run.data + "/EXC.ERR.jsonl");
    const std::string report = ReadWholeFile(run.data + "/EXC.RPT");
    for (const auto& c : kCases) {
        std::vector<std::string> args = {"exceptions"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = Itpost(dir, args);
        SCOPED_TRACE(c.says);
        EXPECT_NE(r.status, 0);
        EXPECT_TRUE(r.out.empty()) << r.out.substr(0, 400);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // Nothing half-written was left behind, and the run's files are as they were.
    EXPECT_FALSE(dir.exists("x.html"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("none")));
    EXPECT_EQ(ReadWholeFile(run.data + "/EXC.CSV"), rejected);
    EXPECT_EQ(ReadWholeFile(run.data + "/EXC.ERR.jsonl"), rejects);
    EXPECT_EQ(ReadWholeFile(run.data + "/EXC.RPT"), report);
    EXPECT_FALSE(rejected.empty() || rejects.empty() || report.empty());
}

// ---- The page as a file -------------------------------------------------------------------------

std::string Sha256Source(std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
    std::string base64(4 * ((length + 2) / 3) + 1, '\0');
    base64.resize(static_cast<std::size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(base64.data()), digest.data(), static_cast<int>(length))));
    return "'sha256-" + base64 + "'";
}

// The text of the only element that opens exactly with open.
std::string ElementText(const std::string& page, const std::string& open,
                        const std::string& close) {
    const std::size_t at = page.find(open);
    EXPECT_NE(at, std::string::npos) << open;
    EXPECT_EQ(page.find(open, at + 1), std::string::npos) << open << " stands twice";
    if (at == std::string::npos) return {};
    const std::size_t start = at + open.size();
    return page.substr(start, page.find(close, start) - start);
}

TEST(ExceptionsTable, ThePageIsOneFileWithNoScriptOrStyleButItsOwn) {
    PostedRun& run = SeveralKinds();
    const Outcome r = Itpost(run.dir, {"exceptions", "--data", run.data, "EXC", "--html"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string& page = r.out;
    ASSERT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u) << page.substr(0, 200);

    // The policy allows the one script and the one style the page holds, by their hashes, and
    // nothing else from anywhere.
    const std::string script = ElementText(page, "<script>", "</script>");
    const std::string style = ElementText(page, "<style>", "</style>");
    const std::string policy =
        ElementText(page, "<meta http-equiv=\"Content-Security-Policy\" content=\"", "\">");
    EXPECT_EQ(policy, "default-src 'none'; script-src " + Sha256Source(script) + "; style-src " +
                          Sha256Source(style) +
                          "; img-src 'none'; base-uri 'none'; form-action 'none'");
    // Two script elements: the data (not run) and the page's own; no other element reaches out.
    std::size_t scripts = 0;
    for (std::size_t at = page.find("<script"); at != std::string::npos;
         at = page.find("<script", at + 1))
        ++scripts;
    EXPECT_EQ(scripts, 2u);
    for (const char* outside : {"<link", "<img", "<iframe", "<object", "<embed", " src=\"",
                                " href=\"", "url(", "@import", "http://", "https://"})
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;
    // The hostile texts stand escaped only: in the table as HTML text, in the data with their
    // angle brackets as JSON escapes.
    EXPECT_EQ(page.find(kScriptText), std::string::npos);
    EXPECT_NE(page.find("<td>&quot;&gt;&lt;img src=x onerror=document.title=&#39;pwned&#39;&gt;"
                        "</td>"),
              std::string::npos);
    EXPECT_NE(page.find("\\u003cscript\\u003edocument.title='pwned'\\u003c/script\\u003e"),
              std::string::npos);
    // The data block is JSON that gives the texts back.
    const Json data = Json::parse(
        ElementText(page, "<script type=\"application/json\" id=\"entries\">", "</script>"));
    ASSERT_EQ(data["entries"].size(), 8u);
    EXPECT_EQ(data["entries"][3]["raw"], "HT 4005," + kScriptText + ",10,J,-1,Stanwick");
}

// A rejects file without its report (removed, or copied alone): the page has the table, and
// each entry opens to its errors and its line, saying why there are no screen images.
TEST(ExceptionsTable, APageWithoutItsReportSaysWhy) {
    PostedRun& run = SeveralKinds();
    TempDir dir;
    const std::string data = dir.makeDirectory("data");
    dir.write("data/EXC.ERR.jsonl", ReadWholeFile(run.data + "/EXC.ERR.jsonl"));
    const Outcome r = Itpost(dir, {"exceptions", "--data", data, "EXC", "--html"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("<dt>Exception report</dt><dd>there is no exception report " + data +
                         "/EXC.RPT</dd>"),
              std::string::npos)
        << r.out.substr(0, 3000);
    const Json entries = Json::parse(ElementText(
        r.out, "<script type=\"application/json\" id=\"entries\">", "</script>"))["entries"];
    ASSERT_EQ(entries.size(), 8u);
    for (const Json& e : entries) {
        EXPECT_FALSE(e.contains("scr")) << e.dump();
        EXPECT_EQ(e.value("why", ""),
                  "No screen images: there is no exception report " + data + "/EXC.RPT");
    }
}

// ---- The page in the browser --------------------------------------------------------------------

TEST_F(ExceptionsBrowser, EveryErrorIsARowWithTheValuesOfTheRejectsFile) {
    const PostedRun& run = SeveralKinds();
    const std::string dom = DumpDom(dir_, Page(), "");
    const DomTable table = TableOf(dom);
    ASSERT_EQ(table.rows.size(), run.errors.size()) << dom.substr(0, 3000);
    EXPECT_TRUE(table.detail.empty());
    for (std::size_t i = 0; i < run.errors.size(); ++i) {
        const Json& e = run.errors[i];
        SCOPED_TRACE(e.dump());
        EXPECT_FALSE(table.rows[i].hidden);
        // The browser reads a CR LF in a text as one line end.
        std::string value = e.contains("value") ? e["value"].get<std::string>() : "";
        for (std::size_t at = value.find("\r\n"); at != std::string::npos; at = value.find("\r\n"))
            value.erase(at, 1);
        EXPECT_EQ(table.rows[i].cells,
                  (std::vector<std::string>{
                      std::to_string(e["entry"].get<int>()), std::to_string(e["line"].get<int>()),
                      e.value("itemId", ""), e["field"], value, e["message"]}));
    }
    const std::string html = HtmlTag(dom);
    EXPECT_EQ(Attribute(html, "data-shown"), "9") << html;
    // The header: the company, the import and the run's counts.
    EXPECT_NE(dom.find("Harbour Lane Hardware Ltd"), std::string::npos);
    EXPECT_NE(dom.find("<b id=\"count-entries\">8</b>"), std::string::npos);
    EXPECT_NE(dom.find("<b id=\"count-errors\">9</b>"), std::string::npos);
    EXPECT_NE(dom.find("2026-03-16"), std::string::npos);
}

TEST_F(ExceptionsBrowser, FiltersLeaveTheRowsOfTheirMessageOrField) {
    const PostedRun& run = SeveralKinds();
    const struct {
        const char* fragment;
        std::vector<int> entries;  // the entries of the rows left, in the order shown
    } kCases[] = {
        {"message=3.31", {2, 7}},
        {"message=8.108", {6, 6}},
        {"field=Description", {3, 8}},
        {"message=3.31&field=Description", {}},
        {"field=Unit%20Cost", {5, 6}},
        {"q=ht%204002", {2}},
        {"field=", {9}},   // the errors of an entry as a whole
        {"q=PWNED", {6}},  // the value read holds it, whatever its case
        {"message=3.31&sort=entry-", {7, 2}},
        {"sort=field", {9, 4, 2, 6, 7, 3, 8, 5, 6}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.fragment);
        const std::string dom = DumpDom(dir_, Page(), c.fragment);
        const DomTable table = TableOf(dom);
        ASSERT_EQ(table.rows.size(), run.errors.size());
        std::vector<int> shown;
        for (const DomRow& row : table.rows)
            if (!row.hidden) shown.push_back(std::stoi(row.cells[0]));
        EXPECT_EQ(shown, c.entries);
        EXPECT_EQ(Attribute(HtmlTag(dom), "data-shown"), std::to_string(c.entries.size()));
    }
}

TEST_F(ExceptionsBrowser, AnOpenedEntryShowsItsScreenImagesWithTheMarkedFields) {
    // Entry 4: a Tangible entry whose buyer, on its second screen, is in error.
    const std::string dom = DumpDom(dir_, Page(), "open=4");
    EXPECT_EQ(Attribute(HtmlTag(dom), "data-open"), "4");
    const std::string detail = TableOf(dom).detail;
    ASSERT_FALSE(detail.empty()) << "no entry is open";
    const std::string text = TextOf(detail);
    for (const char* shown :
         {"Entry 4", "item ID HT 4004", "Edit Inventory Items", "Screen 1 of 3", "Screen 2 of 3",
          "Line 5 of ", "HT 4004,Saw,10,Z,2,", "There is no buyer with this buyer ID."})
        EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
    // The buyer's field is highlighted where the second screen shows it, its marker below it,
    // and the message beside the marker.
    EXPECT_NE(detail.find("<mark class=\"f\" data-marker=\"7\" title=\"There is no buyer with this "
                          "buyer ID.\">Z</mark>"),
              std::string::npos)
        << detail;
    EXPECT_NE(detail.find("<mark class=\"mk\" data-marker=\"7\""), std::string::npos);
    EXPECT_NE(detail.find("<span class=\"note\">^7 There is no buyer with this buyer ID.</span>"),
              std::string::npos);
    EXPECT_EQ(detail.find("data-marker=\"6\""), std::string::npos) << "a field not in error marked";

    // Entry 2: the department on the first screen.
    const std::string two = TableOf(DumpDom(dir_, Page(), "open=2")).detail;
    EXPECT_NE(two.find("<mark class=\"f\" data-marker=\"6\" title=\"There is no department with "
                       "this department ID.\">99</mark>"),
              std::string::npos)
        << two;
    // Entry 6: two fields of the first screen, each with its message beside its marker.
    const std::string six = TableOf(DumpDom(dir_, Page(), "open=6")).detail;
    EXPECT_NE(six.find("<mark class=\"f\" data-marker=\"6\""), std::string::npos) << six;
    EXPECT_NE(six.find("<mark class=\"f\" data-marker=\"28\""), std::string::npos) << six;
    EXPECT_NE(six.find("<span class=\"note\">^28 The value abc of Unit Cost is not a number."),
              std::string::npos)
        << six;
    // Entry 9 could not be read: no screens, its error and its line.
    const std::string nine = TextOf(TableOf(DumpDom(dir_, Page(), "open=9")).detail);
    EXPECT_NE(nine.find("This entry could not be read properly"), std::string::npos) << nine;
    EXPECT_NE(nine.find("Entry 9 has more values than the header has columns: left over"),
              std::string::npos)
        << nine;
    EXPECT_NE(nine.find("HT 4009,Level,10,J,1,Stanwick,left over"), std::string::npos) << nine;

    // A picture of the page with an entry open, kept with the build.
    const std::string shot = ArtefactDirectory() + "/exceptions-page.png";
    std::filesystem::remove(shot);
    const BrowserRun r = Chromium(
        dir_, {"--window-size=1280,1500", "--screenshot=" + shot, FileUrl(Page(), "open=4")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string png = ReadWholeFile(shot);
    ASSERT_GT(png.size(), 20000u) << "the screenshot is missing or blank";
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1A\n");
}

TEST_F(ExceptionsBrowser, ClicksAndChoicesFilterSortAndOpen) {
    DevToolsPage page(dir_, FileUrl(Page()));
    ASSERT_TRUE(page.attached()) << ReadWholeFile(dir_.file("devtools.err")).substr(0, 4000);
    ASSERT_TRUE(page.ready());
    // The entries of the rows shown, in their order, and the page's address.
    const std::string shown =
        "JSON.stringify({rows: Array.prototype.filter.call(document.querySelectorAll("
        "'#rows>tr:not(.detail)'), function (r) { return !r.hidden; }).map(function (r) {"
        " return Number(r.cells[0].textContent); }), hash: location.hash,"
        " open: document.documentElement.getAttribute('data-open'),"
        " detail: (document.querySelector('#rows>tr.detail') || {textContent: ''}).textContent})";
    auto state = [&] { return Json::parse(page.evaluate(shown).get<std::string>()); };

    // A message chosen in its list.
    page.evaluate(
        "var m = document.getElementById('message'); m.value = '3.31';"
        " m.dispatchEvent(new Event('change'));");
    Json s = state();
    EXPECT_EQ(s["rows"], Json::array({2, 7})) << s.dump();
    EXPECT_EQ(s["hash"], "#message=3.31");
    // A field too: no error of that message is of that field.
    page.evaluate(
        "var f = document.getElementById('field'); f.value = 'f:Description';"
        " f.dispatchEvent(new Event('change'));");
    EXPECT_EQ(state()["rows"], Json::array());
    page.evaluate(
        "var m = document.getElementById('message'); m.value = '';"
        " m.dispatchEvent(new Event('change'));");
    EXPECT_EQ(state()["rows"], Json::array({3, 8}));
    page.evaluate(
        "var f = document.getElementById('field'); f.value = '';"
        " f.dispatchEvent(new Event('change'));");
    // A click on the Entry heading sorts by it, a second click the other way.
    page.evaluate(
        "document.querySelector('th[data-key=entry]').click();"
        " document.querySelector('th[data-key=entry]').click();");
    s = state();
    EXPECT_EQ(s["rows"], Json::array({9, 8, 7, 6, 6, 5, 4, 3, 2})) << s.dump();
    EXPECT_EQ(s["hash"], "#sort=entry-");
    // A click on a row opens its entry below it; a second closes it.
    page.evaluate("document.querySelectorAll('#rows>tr')[6].click();");  // entry 4's row
    s = state();
    EXPECT_EQ(s["open"], "4");
    EXPECT_EQ(s["hash"], "#sort=entry-&open=4");
    EXPECT_NE(s["detail"].get<std::string>().find("Screen 2 of 3"), std::string::npos);
    EXPECT_EQ(page.evaluate("document.querySelector('#rows>tr.detail').previousElementSibling"
                            ".cells[0].textContent"),
              "4");
    page.evaluate("document.querySelectorAll('#rows>tr')[6].click();");
    s = state();
    EXPECT_TRUE(s["open"].is_null()) << s.dump();
    EXPECT_EQ(s["detail"], "");
    // A text typed into the search box, once typing pauses.
    page.evaluate(
        "var q = document.getElementById('search'); q.value = 'HT 4006';"
        " q.dispatchEvent(new Event('input'));");
    for (int i = 0; i < 100 && state()["rows"].size() != 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    s = state();
    EXPECT_EQ(s["rows"], Json::array({6, 6})) << s.dump();
    EXPECT_EQ(s["hash"], "#q=HT%204006&sort=entry-");
}

TEST_F(ExceptionsBrowser, HostileTextsAreShownAsTextAndRunNothing) {
    // Entry 5's description is a script: its screens show it; entry 6's department value is an
    // image tag: its row and its line show it. Either, run, would set the page's title.
    const struct {
        const char* fragment;
        std::string opened;  // what the opened entry shows as text; empty when none is open
    } kCases[] = {
        {"open=5", "Description " + kScriptText},
        {"open=6", "HT 4006,Pliers,\"\"\"><img src=x onerror=document.title='pwned'>\",J,abc,"},
        {"q=pwned", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.fragment);
        const std::string dom = DumpDom(dir_, Page(), c.fragment);
        EXPECT_NE(dom.find("<title>Rejected entries of EXC - Harbour Lane Hardware Ltd</title>"),
                  std::string::npos)
            << "the title was changed";
        EXPECT_EQ(dom.find("<img"), std::string::npos) << "an image element was made";
        EXPECT_EQ(dom.find(kScriptText), std::string::npos) << "a script element was made";
        const DomTable table = TableOf(dom);
        ASSERT_EQ(table.rows.size(), 9u);
        EXPECT_EQ(table.rows[4].cells[4], kImageText);
        EXPECT_EQ(table.detail.empty(), c.opened.empty());
        if (!c.opened.empty()) {
            EXPECT_NE(TextOf(table.detail).find(c.opened), std::string::npos)
                << TextOf(table.detail);
        }
    }
}

// 10,000 rejected entries, printed by the real report printer and written by the real rejects
// file writer as a run writes them: two errors each, every tenth a third.
void WriteLongRun(testing::ReportCompany& company, int entries) {
    ExceptionReport report(company.host(), company.gl());
    report.StartExceptionReport(Text<9>::From("EXC"));
    RejectsJsonFile rejects;
    Status status = st::kOk;
    rejects.Open(
        company.dataDir() + "/EXC.ERR.jsonl",
        RejectsJsonHeader{"items.csv", "CSV", "", HostDateFromCivil(2026, 3, 16), false, {}, {}},
        status);
    ASSERT_EQ(status, st::kOk);
    const auto name = [](std::uint16_t field) {
        return field == 5   ? std::string("Department ID")
               : field == 2 ? std::string("Description")
                            : std::string("Unit Cost");
    };
    for (int n = 1; n <= entries; ++n) {
        ItemWorkRecord entry{};
        const std::string id = "HT " + std::to_string(10000 + n);
        entry.master.ItemID.assign(id);
        entry.master.ItemType = kItemTangible;
        ErrorList errors;
        errors.AddError(2, 51, kGroupIC);
        errors.AddError(5, 31, kGroupIC);
        if (n % 10 == 0) errors.AddError(27, 118, kGroupIC);
        report.PrintEntryBlock(entry, errors, n);
        const std::string raw = id + ",,99,J,-1,Stanwick";
        RejectedEntryPlace place;
        place.entry = n;
        place.line = n + 1;
        place.offset = 60 + 30 * n;
        place.raw = raw;
        place.rawLength = static_cast<std::int64_t>(raw.size());
        place.itemId = id;
        rejects.WriteEntry(company.host(), place, errors, name, status,
                           [](std::uint16_t field) -> std::optional<std::string> {
                               if (field == 5) return "99";
                               if (field == 27) return "-1";
                               return std::string();
                           });
        ASSERT_EQ(status, st::kOk);
    }
    rejects.Close(status);
    report.EndExceptionReport();
}

TEST_F(ExceptionsBrowser, TenThousandRejectedEntriesOpenAndFilterInTime) {
    constexpr int kEntries = 10000;
    testing::ReportCompany company;
    WriteLongRun(company, kEntries);
    const std::string page = dir_.file("long.html");
    const Outcome r =
        Itpost(dir_, {"exceptions", "--data", company.dataDir(), "EXC", "--html", "--out", page});
    ASSERT_EQ(r.status, 0) << r.err;

    const std::string dom = DumpDom(dir_, page, "message=3.118&open=5000");
    const DomTable table = TableOf(dom);
    // Every error is a row from the start; the filter leaves the
    // negative amounts.
    ASSERT_EQ(table.rows.size(), static_cast<std::size_t>(2 * kEntries + kEntries / 10));
    std::size_t shown = 0;
    for (const DomRow& row : table.rows) {
        if (row.hidden) continue;
        ++shown;
        EXPECT_EQ(row.cells[5], "The amount may not be negative.");
    }
    EXPECT_EQ(shown, static_cast<std::size_t>(kEntries / 10));
    const std::string html = HtmlTag(dom);
    EXPECT_EQ(Attribute(html, "data-shown"), std::to_string(kEntries / 10));
    // The opened entry is drawn; no other is.
    EXPECT_EQ(Attribute(html, "data-open"), "5000");
    EXPECT_NE(TextOf(table.detail).find("Entry: 5000"), std::string::npos);
    const std::size_t start = dom.find("<tbody id=\"rows\">");
    const std::string body = dom.substr(start, dom.find("</tbody>", start) - start);
    std::size_t drawn = 0;
    for (std::size_t at = body.find("Screen 1 of 3"); at != std::string::npos;
         at = body.find("Screen 1 of 3", at + 1))
        ++drawn;
    EXPECT_EQ(drawn, 1u) << "screens are drawn before their entries are opened";

    // Ready, the filter applied and the entry open, within two seconds
    // of the page's start as the page's own timing counts it.
    const std::optional<std::string> ready = Attribute(html, "data-ready-ms");
    ASSERT_TRUE(ready.has_value()) << html;
    EXPECT_LE(std::stol(*ready), 2000) << html;
    std::cout << "10,000 rejected entries: page of " << std::filesystem::file_size(page) / 1024
              << " KiB ready in " << *ready << " ms (filter " << *Attribute(html, "data-filter-ms")
              << " ms)\n";
}

}  // namespace
}  // namespace itpost

namespace itpost {
namespace {

// The error rows of a rejects file, as the page takes them.
std::vector<RejectsRow> RowsOf(const std::string& path) {
    std::vector<RejectsRow> rows;
    std::istringstream in(ReadWholeFile(path));
    std::string line;
    while (std::getline(in, line)) {
        const Json j = Json::parse(line);
        if (j["type"] != "error") continue;
        RejectsRow r;
        r.entry = j["entry"];
        r.group = j["group"];
        r.number = j["number"];
        r.message = j.value("message", "");
        r.line = j.value("line", 0);
        if (j.contains("offset")) r.offset = j["offset"].get<std::int64_t>();
        if (j.contains("itemId")) r.itemId = j["itemId"].get<std::string>();
        r.field = j.value("field", "");
        r.errorField = j.value("errorField", -1);
        if (j.contains("value") && j["value"].is_string()) r.value = j["value"].get<std::string>();
        r.raw = j.value("raw", "");
        if (j.contains("rawLength")) r.rawLength = j["rawLength"].get<std::int64_t>();
        rows.push_back(r);
    }
    return rows;
}

// Each entry's screen lines as the page's data gives them: a line of the list by its place, or
// one written in the entry itself.
std::vector<std::vector<Json>> ScreensOf(const std::string& page, std::size_t& listed,
                                         std::size_t& written) {
    const std::string open = "<script type=\"application/json\" id=\"entries\">";
    const std::size_t start = page.find(open) + open.size();
    const Json data = Json::parse(page.substr(start, page.find("</script>", start) - start));
    listed = data["lines"].size();
    written = 0;
    std::vector<std::vector<Json>> screens;
    for (const Json& e : data["entries"]) {
        screens.emplace_back();
        for (const Json& k : e.value("scr", Json::array())) {
            if (!k.is_number()) ++written;
            screens.back().push_back(k.is_number() ? data["lines"][k.get<std::size_t>()] : k);
        }
    }
    return screens;
}

// Past the bytes of screen lines a page lists, the lines are written in the entries that show
// them: every entry's screens are the same lines as with a list of them all, and an entry past
// the list opens in the browser to the screens it shows with the whole list.
TEST_F(ExceptionsBrowser, ScreenLinesPastTheListAreWrittenInTheirEntries) {
    testing::ReportCompany company;
    WriteLongRun(company, 40);
    const std::vector<RejectsRow> rows = RowsOf(company.dataDir() + "/EXC.ERR.jsonl");
    const std::string report = ReadWholeFile(company.dataDir() + "/EXC.RPT");
    RejectsPageFeed feed;
    feed.importFile = "items.csv";
    feed.layout = "CSV";
    feed.runDate = "2026-03-16";
    feed.rows = [&rows](const std::function<void(const RejectsRow&)>& visit, std::string&) {
        for (const RejectsRow& r : rows) visit(r);
        return true;
    };
    feed.report = LinesOf(report);
    RejectsPageSource source;
    source.exceptionsName = "EXC";
    source.rejectsFile = "EXC.ERR.jsonl";
    std::string pages[2];
    for (std::string& page : pages) {
        std::ostringstream out;
        std::string error;
        ASSERT_TRUE(WriteRejectsPage(out, feed, source, error)) << error;
        page = out.str();
        feed.indexedLineBytes = 4096;  // the second: about the first entry's lines
    }
    std::size_t listed[2], written[2];
    const auto whole = ScreensOf(pages[0], listed[0], written[0]);
    const auto bounded = ScreensOf(pages[1], listed[1], written[1]);
    ASSERT_EQ(whole.size(), 40u);
    EXPECT_EQ(whole, bounded);
    EXPECT_EQ(written[0], 0u);
    EXPECT_GT(written[1], 40u) << "every entry past the list shows its own item ID at least";
    EXPECT_LT(listed[1], listed[0]);

    std::string details[2];
    for (int i = 0; i < 2; ++i) {
        const std::string path = dir_.write("page" + std::to_string(i) + ".html", pages[i]);
        details[i] = TableOf(DumpDom(dir_, path, "open=40")).detail;
    }
    EXPECT_NE(TextOf(details[1]).find("Entry: 40"), std::string::npos) << details[1];
    EXPECT_NE(details[1].find("data-marker=\"6\""), std::string::npos) << details[1];
    EXPECT_EQ(details[0], details[1]);
}

}  // namespace
}  // namespace itpost
