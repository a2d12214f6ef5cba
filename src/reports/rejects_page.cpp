#include "reports/rejects_page.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "host/catalogue.h"
#include "host/codepage.h"
#include "reports/markers.h"
#include "reports/screens.h"

namespace itpost {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kHeaderRule =
    "------------------------------------------------------------------------------";
constexpr std::string_view kClosingRule =
    "================================================================================";
constexpr std::string_view kErrorsRule = "---------------------";
constexpr std::string_view kTitle = "I/C Inventory Item Exception Report";
constexpr std::string_view kHeading = "Edit Inventory Items";
constexpr std::string_view kUnreadable = "This entry could not be read properly";
constexpr std::string_view kErrorsHeading = "Errors for this entry";
constexpr std::string_view kPostedHeading = "Posted with a note: entry";
constexpr std::string_view kInterrupted = "The run was interrupted after";
constexpr std::string_view kScreenOne = "Screen 1 of";
constexpr std::string_view kScreenTwo = "Screen 2 of";

std::string_view Trimmed(std::string_view s) {
    const std::size_t b = s.find_first_not_of(' ');
    if (b == std::string_view::npos) return {};
    const std::size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

std::vector<std::string> ReportLines(std::string_view report) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < report.size()) {
        std::size_t end = report.find('\n', start);
        if (end == std::string_view::npos) end = report.size();
        std::string line(report.substr(start, end - start));
        // A page break stands before the first line of its page.
        line.erase(std::remove(line.begin(), line.end(), '\f'), line.end());
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

bool StartsBlock(const std::string& line) {
    return Trimmed(line) == kHeading || line == kUnreadable || StartsWith(line, kPostedHeading);
}

// The characters of a UTF-8 line, each as its bytes: report columns are characters.
std::vector<std::string_view> Characters(std::string_view line) {
    std::vector<std::string_view> chars;
    for (std::size_t i = 0; i < line.size();) {
        const std::size_t n = std::max<std::size_t>(1, Utf8CharacterLength(line, i));
        chars.push_back(line.substr(i, n));
        i += n;
    }
    return chars;
}

// A marker of a marker line: where it stands (0-based column) and the number it shows.
struct Marker {
    std::size_t column = 0;
    std::size_t length = 0;
    int number = 0;
};

// The markers of a line made of markers ("^3", "^17") and blanks only; empty for any other line.
std::vector<Marker> MarkersOf(std::string_view line) {
    std::vector<Marker> markers;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        if (line[i] != '^' || i + 1 >= line.size() || line[i + 1] < '0' || line[i + 1] > '9')
            return {};
        Marker m;
        m.column = i;
        std::size_t j = i + 1;
        while (j < line.size() && line[j] >= '0' && line[j] <= '9' && j - i < 6) {
            m.number = m.number * 10 + (line[j] - '0');
            ++j;
        }
        if (j < line.size() && line[j] != ' ') return {};
        m.length = j - i;
        markers.push_back(m);
        i = j;
    }
    return markers;
}

// The columns (0-based, end excluded) of the field a marker stands under on a screen; the
// marker's own columns when no field of the screen carries it there.
std::pair<std::size_t, std::size_t> MarkedColumns(int screen, const Marker& m) {
    const std::pair<std::size_t, std::size_t> own{m.column, m.column + m.length};
    if (m.number < 1) return own;
    const int errorField = m.number - 1;
    const ScreenDefinition& definition =
        screen == 2 ? ScreenTwoDefinition() : ScreenOneDefinition();
    int position = -1;
    if (screen == 2) {
        for (std::size_t p = 0; p < definition.fields.size() && p < 256; ++p)
            if (ErrorFieldOnScreenTwo(static_cast<std::uint8_t>(p)) == errorField)
                position = static_cast<int>(p);
    } else if (!IsSecondScreenNumber(static_cast<std::uint16_t>(errorField))) {
        position = errorField;
    }
    if (position < 0 || static_cast<std::size_t>(position) >= definition.fields.size()) return own;
    const FormField& field = definition.fields[static_cast<std::size_t>(position)];
    const std::size_t start = field.column - 1u;
    const std::size_t end = start + field.width;
    // The marker stands at the field's column, or ends at its right end.
    if (m.column != start && m.column + m.length != end) return own;
    return {start, end};
}

// A line of a screen image as the page draws it: a plain text, or parts - texts, and marked
// texts [text, marker number] (a marker itself: [text, number, 1]).
Json LineParts(const std::vector<std::string_view>& chars,
               const std::vector<std::pair<std::pair<std::size_t, std::size_t>, Json>>& marks) {
    Json parts = Json::array();
    std::size_t at = 0;
    std::string plain;
    auto text = [&](std::size_t from, std::size_t to) {
        std::string s;
        for (std::size_t k = from; k < to && k < chars.size(); ++k) s += chars[k];
        return s;
    };
    for (const auto& [columns, tail] : marks) {
        const std::size_t from = std::max(columns.first, at);
        const std::size_t to = std::min(columns.second, chars.size());
        if (from >= to) continue;
        if (from > at) parts.push_back(text(at, from));
        Json part = Json::array({text(from, to)});
        for (const Json& t : tail) part.push_back(t);
        parts.push_back(std::move(part));
        at = to;
    }
    if (at < chars.size()) parts.push_back(text(at, chars.size()));
    return parts;
}

// The screen lines of a block with the fields its markers stand under marked.
std::vector<Json> DrawnScreen(const std::vector<std::string>& screen) {
    std::vector<Json> drawn(screen.size());
    int current = 1;
    for (std::size_t i = 0; i < screen.size(); ++i) {
        const std::string& line = screen[i];
        if (StartsWith(Trimmed(line), kScreenTwo))
            current = 2;
        else if (StartsWith(Trimmed(line), kScreenOne))
            current = 1;
        const std::vector<Marker> markers = i > 0 ? MarkersOf(line) : std::vector<Marker>{};
        if (markers.empty()) {
            if (drawn[i].is_null()) drawn[i] = line;
            continue;
        }
        std::vector<std::pair<std::pair<std::size_t, std::size_t>, Json>> fields, tokens;
        for (const Marker& m : markers) {
            fields.push_back({MarkedColumns(current, m), Json::array({m.number})});
            tokens.push_back({{m.column, m.column + m.length}, Json::array({m.number, 1})});
        }
        std::sort(fields.begin(), fields.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        drawn[i - 1] = LineParts(Characters(screen[i - 1]), fields);
        drawn[i] = LineParts(Characters(line), tokens);
    }
    return drawn;
}

std::string Number(std::int64_t n) {
    return std::to_string(n);
}

// The column of lines or of rows: what the layout names its entries by.
std::string PlaceHeading(const RejectsData& data) {
    bool lines = false, rows = false;
    for (const RejectsRow& r : data.rows) (r.worksheet ? rows : lines) = true;
    if (rows && lines) return "Line or row";
    return rows ? "Row" : "Line";
}

std::string FieldCell(const RejectsRow& r) {
    return r.field;
}

struct Entry {
    std::int64_t number = 0;
    std::vector<std::size_t> rows;  // indexes of its errors
};

std::vector<Entry> EntriesOf(const RejectsData& data) {
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < data.rows.size(); ++i) {
        if (entries.empty() || entries.back().number != data.rows[i].entry)
            entries.push_back({data.rows[i].entry, {}});
        entries.back().rows.push_back(i);
    }
    return entries;
}

std::string MessageKey(const RejectsRow& r) {
    return std::to_string(r.group) + "." + std::to_string(r.number);
}

// A message as the filter names it: the catalogue's text with what differs from entry to entry
// left out; the first message of its kind when the catalogue does not know it.
std::string MessageKind(const RejectsRow& r) {
    const auto pattern = CatalogueLookup(r.group, r.number);
    if (!pattern) return r.message;
    std::string text(*pattern);
    for (const char* mark : {"%1", "%2", "%3"}) {
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
            text.replace(at, 2, "\xE2\x80\xA6");  // an ellipsis
    }
    return text;
}

void CsvField(std::ostream& out, std::string_view text) {
    // A list of rejected values is opened in a spreadsheet, and a value is the import's: one
    // that would start a formula (=HYPERLINK(...), =cmd|..., +, -, @, a tab, a carriage return)
    // is made text. A signed number (-1, +2.50) is a number to the spreadsheet, never a formula,
    // and stays as it is.
    const bool number = text.size() > 1 && (text.front() == '-' || text.front() == '+') &&
                        text.find_first_not_of("0123456789.,", 1) == std::string_view::npos &&
                        text.find_first_of("0123456789") != std::string_view::npos;
    const bool formula = !text.empty() && !number &&
                         std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        if (formula) out << '\'';
        out << text;
        return;
    }
    out << '"';
    if (formula) out << '\'';
    for (char c : text) {
        if (c == '"') out << '"';
        out << c;
    }
    out << '"';
}

constexpr std::string_view kStyle = R"CSS(
:root{color-scheme:light;font:14px/1.4 system-ui,sans-serif;color:#1a1a1a;background:#fff}
body{margin:0 1.5rem 2rem}
h1{font-size:1.4rem;margin:1rem 0 .25rem}
h2{font-size:1.1rem;margin:0 0 .25rem}
h3{font-size:.95rem;margin:.8rem 0 .25rem}
dl.facts{display:grid;grid-template-columns:max-content 1fr;gap:.1rem 1rem;margin:.5rem 0}
dl.facts dt{color:#555}
dl.facts dd{margin:0;overflow-wrap:anywhere}
ul.counts{display:flex;flex-wrap:wrap;gap:2rem;margin:.5rem 0 1rem;padding:0;list-style:none}
ul.counts b{font-size:1.25rem;display:block}
.notes p{margin:.2rem 0;color:#7a4a00}
.controls{display:flex;flex-wrap:wrap;gap:1rem;align-items:flex-end;position:sticky;top:0;
background:#fff;padding:.5rem 0;border-bottom:1px solid #bbb;z-index:1}
.controls label{display:flex;flex-direction:column;font-size:.85rem;color:#444}
select,input{font:inherit;max-width:34rem}
#shown{color:#444;padding-bottom:.2rem}
table{border-collapse:collapse;width:100%;table-layout:fixed}
col.c-entry,col.c-line{width:5.5rem}col.c-item{width:10rem}col.c-field{width:10rem}
col.c-value{width:13rem}
th,td{border-bottom:1px solid #e2e2e2;padding:.2rem .4rem;text-align:left;vertical-align:top;
overflow-wrap:anywhere}
th{cursor:pointer;user-select:none;background:#f0f0f0}
th[aria-sort=ascending]::after{content:" \25B2"}
th[aria-sort=descending]::after{content:" \25BC"}
html[data-state=loading] #rows{display:none}
#rows>tr:not(.detail){cursor:pointer}
#rows>tr:not(.detail):hover{background:#f3f3fb}
#rows>tr[aria-expanded=true]{background:#dcdcf4}
#rows>tr:not(.detail)>td:first-child{color:#1a4fa0;text-decoration:underline;
font-variant-numeric:tabular-nums}
#rows>tr:not(.detail)>td:nth-child(2){font-variant-numeric:tabular-nums}
#rows>tr:not(.detail)>td:nth-child(5){font-family:ui-monospace,monospace;white-space:pre-wrap}
#rows>tr>td.absent{color:#888;font-style:italic;font-family:inherit}
tr.detail>td{background:#f7f7f2;padding:.8rem 1rem 1rem}
.place{margin:0 0 .5rem;color:#444}
.screen{font-family:ui-monospace,monospace;font-size:13px;line-height:1.3;background:#fff;
border:1px solid #bbb;padding:.5rem;overflow-x:auto}
.l{display:flex;white-space:pre;min-height:1.3em}
.t{flex:0 0 82ch}
mark.f{background:#ffd54f;color:#000;outline:1px solid #d09a00}
mark.mk,.errs .mk{background:none;color:#c00;font-weight:bold}
.note{color:#c00;white-space:pre-wrap;font-family:system-ui,sans-serif;font-size:12px}
ul.errs{margin:.2rem 0;padding-left:1.2rem}
pre.raw{white-space:pre-wrap;overflow-wrap:anywhere;background:#fff;border:1px solid #bbb;
padding:.5rem;margin:0}
.why{color:#666;font-style:italic}
)CSS";

constexpr std::string_view kScript = R"JS(
(function () {
  "use strict";
  var root = document.documentElement;
  var data = JSON.parse(document.getElementById("entries").textContent);
  var lines = data.lines, entries = data.entries;
  var byNumber = {};
  entries.forEach(function (e, i) { byNumber[e.n] = i; });
  var tbody = document.getElementById("rows");
  var rows = Array.prototype.slice.call(tbody.rows);
  var texts = new Array(rows.length);
  var message = document.getElementById("message");
  var field = document.getElementById("field");
  var search = document.getElementById("search");
  var shown = document.getElementById("shown");
  var heads = Array.prototype.slice.call(document.querySelectorAll("#errors thead th"));
  var detail = null, openIndex = -1, sortColumn = -1, sortDescending = false, searchTimer = 0;

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function apply() {
    var m = message.value, f = field.value, q = search.value.trim().toLowerCase(), n = 0;
    for (var i = 0; i < rows.length; ++i) {
      var r = rows[i];
      var ok = (m === "" || r.getAttribute("data-m") === m) &&
               (f === "" || r.getAttribute("data-f") === f);
      if (ok && q !== "") {
        if (texts[i] === undefined) texts[i] = r.textContent.toLowerCase();
        ok = texts[i].indexOf(q) >= 0;
      }
      if (r.hidden === ok) r.hidden = !ok;
      if (ok) ++n;
    }
    shown.textContent = n === rows.length ? "All " + n + " errors shown"
                                          : n + " of " + rows.length + " errors shown";
    root.setAttribute("data-shown", String(n));
  }

  function messagesOf(e, number) {
    var said = [];
    e.err.forEach(function (x) { if (x[0] === number) said.push(x[1]); });
    return said;
  }

  function drawLine(line, e) {
    var d = el("div", "l"), t = el("span", "t"), notes = [];
    if (typeof line === "string") {
      t.textContent = line;
    } else {
      line.forEach(function (p) {
        if (typeof p === "string") { t.appendChild(document.createTextNode(p)); return; }
        var said = messagesOf(e, p[1]);
        var m = el("mark", p[2] ? "mk" : "f", p[0]);
        m.setAttribute("data-marker", String(p[1]));
        m.title = said.join("\n");
        t.appendChild(m);
        if (p[2]) notes.push("^" + p[1] + " " + said.join(" / "));
      });
    }
    d.appendChild(t);
    if (notes.length) d.appendChild(el("span", "note", notes.join("   ")));
    return d;
  }

  function drawEntry(e, td) {
    td.appendChild(el("h2", null, "Entry " + e.n + (e.item !== null ? " \u2013 item ID " + e.item : "")));
    td.appendChild(el("p", "place", e.at));
    if (e.scr) {
      var box = el("div", "screen");
      e.scr.forEach(function (k) { box.appendChild(drawLine(lines[k], e)); });
      td.appendChild(box);
    } else {
      td.appendChild(el("p", "why", e.why));
    }
    td.appendChild(el("h3", null, "Errors for this entry"));
    var ul = el("ul", "errs");
    e.err.forEach(function (x) {
      var li = el("li");
      if (x[0]) { li.appendChild(el("span", "mk", "^" + x[0])); li.appendChild(document.createTextNode(" ")); }
      li.appendChild(document.createTextNode(x[1]));
      ul.appendChild(li);
    });
    td.appendChild(ul);
    td.appendChild(el("h3", null, data.rawHeading));
    td.appendChild(el("pre", "raw", e.raw));
    if (e.cut) td.appendChild(el("p", "why", "The line is " + e.cut + " characters long; its start is shown."));
  }

  function closeEntry() {
    if (!detail) return;
    var row = detail.previousElementSibling;
    if (row) row.removeAttribute("aria-expanded");
    detail.remove();
    detail = null;
    openIndex = -1;
    root.removeAttribute("data-open");
  }

  function openEntry(index, row) {
    closeEntry();
    if (!row) {
      for (var i = 0; i < rows.length && !row; ++i)
        if (Number(rows[i].getAttribute("data-e")) === index && !rows[i].hidden) row = rows[i];
      for (i = 0; i < rows.length && !row; ++i)
        if (Number(rows[i].getAttribute("data-e")) === index) row = rows[i];
    }
    if (!row) return;
    var e = entries[index];
    detail = el("tr", "detail");
    var td = el("td");
    td.colSpan = heads.length;
    detail.appendChild(td);
    drawEntry(e, td);
    row.parentNode.insertBefore(detail, row.nextSibling);
    row.setAttribute("aria-expanded", "true");
    openIndex = index;
    root.setAttribute("data-open", String(e.n));
  }

  var collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
  function sortBy(column, descending) {
    closeEntry();
    var numeric = heads[column].hasAttribute("data-numeric");
    var keyed = rows.map(function (r, i) {
      var text = r.cells[column].textContent;
      return { r: r, i: i, k: numeric ? (parseInt(text, 10) || 0) : text };
    });
    keyed.sort(function (a, b) {
      var c = numeric ? a.k - b.k : collator.compare(a.k, b.k);
      if (descending) c = -c;
      return c !== 0 ? c : a.i - b.i;
    });
    var frag = document.createDocumentFragment();
    keyed.forEach(function (x) { frag.appendChild(x.r); });
    tbody.appendChild(frag);
    heads.forEach(function (h, i) {
      if (i === column) h.setAttribute("aria-sort", descending ? "descending" : "ascending");
      else h.removeAttribute("aria-sort");
    });
    sortColumn = column;
    sortDescending = descending;
  }

  function readHash() {
    var s = {};
    location.hash.replace(/^#/, "").split("&").forEach(function (kv) {
      if (!kv) return;
      var at = kv.indexOf("=");
      var k = at < 0 ? kv : kv.slice(0, at), v = at < 0 ? "" : kv.slice(at + 1);
      try { s[decodeURIComponent(k)] = decodeURIComponent(v.replace(/\+/g, " ")); } catch (x) {}
    });
    return s;
  }

  function writeHash() {
    var parts = [];
    if (message.value) parts.push("message=" + encodeURIComponent(message.value));
    if (field.value) parts.push("field=" + encodeURIComponent(field.value.slice(2)));
    if (search.value) parts.push("q=" + encodeURIComponent(search.value));
    if (sortColumn >= 0)
      parts.push("sort=" + heads[sortColumn].getAttribute("data-key") + (sortDescending ? "-" : ""));
    if (openIndex >= 0) parts.push("open=" + entries[openIndex].n);
    try {
      history.replaceState(null, "", parts.length ? "#" + parts.join("&") : location.pathname + location.search);
    } catch (x) {}
  }

  function choose(select, value) {
    select.value = value;
    if (select.value !== value) select.value = "";
  }

  function fromHash() {
    var s = readHash();
    choose(message, s.message || "");
    choose(field, s.field !== undefined ? "f:" + s.field : "");
    search.value = s.q || "";
    var started = performance.now();
    apply();
    root.setAttribute("data-filter-ms", String(Math.round(performance.now() - started)));
    if (s.sort) {
      var down = s.sort.slice(-1) === "-", key = down ? s.sort.slice(0, -1) : s.sort;
      heads.forEach(function (h, i) { if (h.getAttribute("data-key") === key) sortBy(i, down); });
    }
    if (s.open !== undefined && byNumber[s.open] !== undefined) openEntry(byNumber[s.open]);
    else closeEntry();
  }

  message.addEventListener("change", function () { apply(); writeHash(); });
  field.addEventListener("change", function () { apply(); writeHash(); });
  search.addEventListener("input", function () {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(function () { apply(); writeHash(); }, 150);
  });
  heads.forEach(function (h, i) {
    h.addEventListener("click", function () {
      sortBy(i, sortColumn === i ? !sortDescending : false);
      writeHash();
    });
  });
  tbody.addEventListener("click", function (event) {
    var row = event.target.closest("tr");
    if (!row || row.parentNode !== tbody || row === detail) return;
    var index = Number(row.getAttribute("data-e"));
    if (openIndex === index && detail && detail.previousElementSibling === row) closeEntry();
    else openEntry(index, row);
    writeHash();
  });
  window.addEventListener("hashchange", fromHash);

  fromHash();
  // The table is laid out once, now that its rows are filtered, and only then is it ready.
  root.setAttribute("data-state", "ready");
  void document.getElementById("errors").offsetHeight;
  root.setAttribute("data-ready-ms", String(Math.round(performance.now())));
})();
)JS";

void Fact(std::ostream& out, std::string_view name, std::string_view value) {
    out << "<dt>" << HtmlEscaped(name) << "</dt><dd>" << HtmlEscaped(value) << "</dd>\n";
}

}  // namespace

std::string HtmlEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string ScriptSafeJson(std::string_view json) {
    std::string out;
    out.reserve(json.size() + json.size() / 16);
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            out += "\\u0026";
        } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
                   (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
            out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string CspHashSource(std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1)
        return "'none'";  // no hash: the page's script is refused rather than any script allowed
    std::string base64(4 * ((length + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest.data(),
                                  static_cast<int>(length));
    base64.resize(static_cast<std::size_t>(std::max(0, n)));
    return "'sha256-" + base64 + "'";
}

ParsedReport ParseExceptionReport(std::string_view text) {
    ParsedReport report;
    const std::vector<std::string> lines = ReportLines(text);
    std::size_t i = 0;
    // The header: a note (or an empty line), the company, the date and the title, the rule.
    std::size_t rule = 0;
    while (rule < lines.size() && lines[rule] != kHeaderRule) ++rule;
    if (rule < lines.size() && rule >= 3) {
        report.headerNote = Trimmed(lines[rule - 3]);
        report.company = Trimmed(lines[rule - 2]);
        const std::string& dated = lines[rule - 1];
        report.printedOn = Trimmed(std::string_view(dated).substr(0, dated.find(kTitle)));
        i = rule + 1;
    }
    for (; i < lines.size() && !StartsBlock(lines[i]); ++i) {
        if (StartsWith(lines[i], kInterrupted))
            report.closingNote = lines[i];
        else if (!Trimmed(lines[i]).empty())
            report.headerLines.push_back(lines[i]);
    }
    while (i < lines.size()) {
        const std::string& first = lines[i];
        if (StartsWith(first, kInterrupted)) report.closingNote = first;
        if (!StartsBlock(first)) {
            ++i;
            continue;
        }
        const bool noted = StartsWith(first, kPostedHeading);
        ReportEntryBlock block;
        block.unreadable = first == kUnreadable;
        std::size_t j = i;
        // The screen images run to the errors section; the block to its closing rule.
        if (!noted && !block.unreadable) {
            for (; j < lines.size(); ++j) {
                if (lines[j] == kErrorsHeading && j + 1 < lines.size() &&
                    lines[j + 1] == kErrorsRule)
                    break;
                if (lines[j] == kClosingRule) break;
                block.screen.push_back(lines[j]);
                const std::string_view t = Trimmed(lines[j]);
                if (!block.entry && StartsWith(t, "Entry:")) {
                    const std::string_view digits = Trimmed(t.substr(6));
                    std::int64_t n = 0;
                    const char* end = digits.data() + digits.size();
                    const auto read = std::from_chars(digits.data(), end, n);
                    if (!digits.empty() && read.ec == std::errc() && read.ptr == end && n >= 0)
                        block.entry = n;
                }
            }
            while (!block.screen.empty() && Trimmed(block.screen.back()).empty())
                block.screen.pop_back();
        }
        while (j < lines.size() && lines[j] != kClosingRule) ++j;
        if (noted)
            ++report.notedEntries;
        else
            report.rejected.push_back(std::move(block));
        i = j + 1;
    }
    return report;
}

void WriteRejectsCsvHeading(std::ostream& out, bool lines, bool rows) {
    const std::string_view place = rows && lines ? "Line or row" : rows ? "Row" : "Line";
    for (const std::string_view heading :
         {std::string_view("Entry"), place, std::string_view("Item ID"), std::string_view("Field"),
          std::string_view("Value"), std::string_view("Message")}) {
        if (heading != "Entry") out << ',';
        CsvField(out, heading);
    }
    out << "\r\n";
}

void WriteRejectsCsvRow(std::ostream& out, const RejectsRow& r) {
    out << r.entry << ',';
    if (r.line > 0) out << r.line;
    out << ',';
    CsvField(out, r.itemId.value_or(""));
    out << ',';
    CsvField(out, FieldCell(r));
    out << ',';
    CsvField(out, r.value.value_or(""));
    out << ',';
    CsvField(out, r.message);
    out << "\r\n";
}

void WriteRejectsCsv(std::ostream& out, const RejectsData& data) {
    bool lines = false, rows = false;
    for (const RejectsRow& r : data.rows) (r.worksheet ? rows : lines) = true;
    WriteRejectsCsvHeading(out, lines, rows);
    for (const RejectsRow& r : data.rows) WriteRejectsCsvRow(out, r);
}

void WriteRejectsPage(std::ostream& out, const RejectsData& data, const RejectsPageSource& source) {
    const std::vector<Entry> entries = EntriesOf(data);
    const ParsedReport* report = source.report;
    const std::string place = PlaceHeading(data);

    // The entries with their screen images: the report's blocks of rejected entries stand in
    // the order of the rejects file's entries; a block that names another entry ends the match
    // (the report and the rejects file are not of the same run from there on).
    Json lines = Json::array();
    std::map<std::string, std::size_t> lineIndex;
    Json entryData = Json::array();
    bool matching = report != nullptr;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const Entry& entry = entries[k];
        const RejectsRow& first = data.rows[entry.rows.front()];
        Json e;
        e["n"] = entry.number;
        e["item"] = first.itemId ? Json(*first.itemId) : Json(nullptr);
        std::string at;
        if (first.line > 0)
            at = (first.worksheet ? "Row " : "Line ") + Number(first.line) + " of " +
                 data.importFile;
        else
            at = "In " + data.importFile;
        if (first.offset) at += " (byte offset " + Number(*first.offset) + ")";
        e["at"] = at;
        e["raw"] = first.raw;
        if (first.rawLength) e["cut"] = *first.rawLength;
        Json errors = Json::array();
        for (std::size_t i : entry.rows) {
            const RejectsRow& r = data.rows[i];
            const bool marked = !r.field.empty() && r.errorField >= 0 && r.errorField < 255;
            errors.push_back(Json::array({marked ? r.errorField + 1 : 0, r.message}));
        }
        e["err"] = std::move(errors);
        const ReportEntryBlock* block = nullptr;
        if (matching && k < report->rejected.size()) {
            block = &report->rejected[k];
            if (block->entry && *block->entry != entry.number) {
                matching = false;
                block = nullptr;
            }
        }
        if (block && !block->unreadable && !block->screen.empty()) {
            Json screen = Json::array();
            for (Json& line : DrawnScreen(block->screen)) {
                const std::string key = line.dump();
                auto [it, added] = lineIndex.try_emplace(key, lineIndex.size());
                if (added) lines.push_back(std::move(line));
                screen.push_back(it->second);
            }
            e["scr"] = std::move(screen);
        } else if (block) {
            e["why"] = std::string(kUnreadable) + ": the report shows no screen images of it.";
        } else {
            e["why"] = report ? "The exception report holds no block of this entry."
                              : "No screen images: " + source.reportNote;
        }
        entryData.push_back(std::move(e));
    }
    Json pageData;
    pageData["rawHeading"] = "Its line in the import";
    pageData["lines"] = std::move(lines);
    pageData["entries"] = std::move(entryData);

    const std::string style(kStyle), script(kScript);
    const std::string title = "Rejected entries of " + source.exceptionsName +
                              (report && !report->company.empty() ? " - " + report->company : "");
    out << "<!DOCTYPE html>\n<html lang=\"en\" data-state=\"loading\">\n<head>\n"
        << "<meta charset=\"utf-8\">\n"
        << "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        << "script-src " << CspHashSource(script) << "; style-src " << CspHashSource(style)
        << "; img-src 'none'; base-uri 'none'; form-action 'none'\">\n"
        << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        << "<title>" << HtmlEscaped(title) << "</title>\n"
        << "<style>" << style
        << "</style>\n"
        // The data before the table: a long text after a long table is slow to take in.
        << "<script type=\"application/json\" id=\"entries\">"
        << ScriptSafeJson(pageData.dump(-1, ' ', false, Json::error_handler_t::replace))
        << "</script>\n</head>\n<body>\n<header>\n"
        << "<h1>Rejected entries of " << HtmlEscaped(source.exceptionsName) << "</h1>\n"
        << "<dl class=\"facts\">\n";
    if (report && !report->company.empty()) Fact(out, "Company", report->company);
    Fact(out, "Import", data.importFile);
    Fact(out, "Layout", data.layout);
    if (!data.descriptionFile.empty()) Fact(out, "Field description", data.descriptionFile);
    Fact(out, "Run date", data.runDate + (data.trial ? " (a trial run: nothing was posted)" : ""));
    Fact(out, "Rejects file", source.rejectsFile);
    if (!report) Fact(out, "Exception report", source.reportNote);
    out << "</dl>\n<ul class=\"counts\">\n"
        << "<li><b id=\"count-entries\">" << entries.size() << "</b>rejected entries</li>\n"
        << "<li><b id=\"count-errors\">" << data.rows.size() << "</b>errors</li>\n";
    if (report)
        out << "<li><b id=\"count-noted\">" << report->notedEntries
            << "</b>entries posted with a note (in the exception report)</li>\n";
    out << "</ul>\n";
    if (report && (!report->headerLines.empty() || !report->closingNote.empty())) {
        out << "<div class=\"notes\">\n";
        for (const std::string& line : report->headerLines)
            out << "<p>" << HtmlEscaped(Trimmed(line)) << "</p>\n";
        if (!report->closingNote.empty())
            out << "<p>" << HtmlEscaped(report->closingNote) << "</p>\n";
        out << "</div>\n";
    }
    out << "</header>\n";

    // The filters: each kind of message and each field, with how many errors it has.
    std::map<std::string, std::pair<std::string, std::size_t>> kinds;
    std::map<std::string, std::size_t> fields;
    for (const RejectsRow& r : data.rows) {
        auto& kind = kinds[MessageKey(r)];
        if (kind.second++ == 0) kind.first = MessageKind(r);
        ++fields[r.field];
    }
    std::vector<std::pair<std::string, std::pair<std::string, std::size_t>>> kindList(kinds.begin(),
                                                                                      kinds.end());
    std::stable_sort(kindList.begin(), kindList.end(),
                     [](const auto& a, const auto& b) { return a.second.first < b.second.first; });
    out << "<div class=\"controls\">\n<label>Message <select id=\"message\">"
        << "<option value=\"\">All messages</option>";
    for (const auto& [key, kind] : kindList)
        out << "<option value=\"" << HtmlEscaped(key) << "\">" << HtmlEscaped(kind.first) << " ("
            << kind.second << ")</option>";
    out << "</select></label>\n<label>Field <select id=\"field\">"
        << "<option value=\"\">All fields</option>";
    for (const auto& [name, count] : fields)
        out << "<option value=\"f:" << HtmlEscaped(name) << "\">"
            << HtmlEscaped(name.empty() ? "(the entry as a whole)" : name) << " (" << count
            << ")</option>";
    out << "</select></label>\n<label>Search <input id=\"search\" type=\"search\" "
           "placeholder=\"item ID, value, text\"></label>\n"
        << "<span id=\"shown\" aria-live=\"polite\"></span>\n</div>\n";

    out << "<table id=\"errors\">\n<colgroup><col class=\"c-entry\"><col class=\"c-line\">"
           "<col class=\"c-item\"><col class=\"c-field\"><col class=\"c-value\">"
           "<col class=\"c-message\"></colgroup>\n"
        << "<thead><tr><th data-key=\"entry\" data-numeric>Entry</th><th data-key=\"line\" "
           "data-numeric>"
        << HtmlEscaped(place)
        << "</th><th data-key=\"item\">Item ID</th><th data-key=\"field\">Field</th>"
           "<th data-key=\"value\">Value read</th><th data-key=\"message\">Message</th></tr>"
           "</thead>\n<tbody id=\"rows\">\n";
    for (std::size_t k = 0; k < entries.size(); ++k) {
        for (std::size_t i : entries[k].rows) {
            const RejectsRow& r = data.rows[i];
            out << "<tr data-e=\"" << k << "\" data-m=\"" << MessageKey(r)
                << "\" data-f=\"f:" << HtmlEscaped(r.field) << "\"><td>" << r.entry << "</td><td>";
            if (r.line > 0) out << r.line;
            out << "</td><td>" << HtmlEscaped(r.itemId.value_or("")) << "</td><td>"
                << HtmlEscaped(r.field) << "</td>";
            if (r.value)
                out << "<td>" << HtmlEscaped(*r.value) << "</td>";
            else if (!r.field.empty())
                out << "<td class=\"absent\">not in the import</td>";
            else
                out << "<td></td>";
            out << "<td>" << HtmlEscaped(r.message) << "</td></tr>\n";
        }
    }
    out << "</tbody>\n</table>\n<script>" << script << "</script>\n</body>\n</html>\n";
}

}  // namespace itpost
