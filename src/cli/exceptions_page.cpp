#include "cli/exceptions_page.h"

#include <openssl/evp.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string_view>

#include "cli/commands.h"
#include "host/catalogue.h"
#include "host/codepage.h"
#include "host/real_host.h"
#include "ic/icgl.h"
#include "ic/itemid.h"
#include "ic/reference_lists.h"
#include "import/reader.h"
#include "posting/module.h"
#include "reports/rejects_json.h"

namespace itpost::cli {

namespace {

using Json = nlohmann::ordered_json;

// The messages the page's checks say, as the run says them.
constexpr std::pair<int, int> kMessages[] = {
    {3, 12},  {3, 31},  {3, 34},  {3, 51},  {3, 58},  {3, 61},  {3, 106}, {3, 107}, {3, 108},
    {3, 118}, {8, 10},  {8, 75},  {8, 102}, {8, 103}, {8, 105}, {8, 106}, {8, 107}, {8, 108},
    {8, 109}, {8, 110}, {8, 140}, {8, 141}, {8, 143}, {8, 144}, {8, 145},
};

std::string Text(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A count and a choice of the file's header or end line, as a run writes them; anything else in
// their place (a file edited by hand) counts as absent rather than stopping the command.
std::int64_t Count(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_number() ? it->get<std::int64_t>() : 0;
}

bool Flag(const Json& object, const char* key, bool otherwise) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() ? it->get<bool>() : otherwise;
}

// The 256 characters of a one-byte set, each byte's code point; null for UTF-8.
Json CharacterTable(Charset charset) {
    if (!IsCodePage(charset)) return nullptr;
    Json table = Json::array();
    for (int b = 0; b < 256; ++b) {
        const std::string utf8 = ToUtf8(charset, std::string(1, static_cast<char>(b)));
        // One UTF-8 character back to its code point.
        unsigned int code = static_cast<unsigned char>(utf8[0]);
        if (utf8.size() == 2)
            code = ((code & 0x1F) << 6) | (static_cast<unsigned char>(utf8[1]) & 0x3F);
        else if (utf8.size() == 3)
            code = ((code & 0x0F) << 12) | ((static_cast<unsigned char>(utf8[1]) & 0x3F) << 6) |
                   (static_cast<unsigned char>(utf8[2]) & 0x3F);
        table.push_back(code);
    }
    return table;
}

// The records of a rejected entries file, read one at a time. One of CSV: each ends with CR LF
// outside quotes, the header (with a byte order mark before it) first when the run read one. One
// of DEL or SDF: each line ends with CR LF, the file with a Ctrl-Z.
class RejectedRecords {
  public:
    // False when the file cannot be read.
    bool Open(const std::string& path, bool csv, bool header, std::string& head) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) return false;
        in_.open(path, std::ios::binary);
        if (!in_) return false;
        csv_ = csv;
        if (csv) {
            char bom[3] = {};
            in_.read(bom, 3);
            const std::string start(bom, static_cast<std::size_t>(in_.gcount()));
            if (start == "\xEF\xBB\xBF")
                head = start;
            else
                pending_ = start;
            in_.clear();
            std::string first;
            if (header && Next(first)) head += first + "\r\n";
        }
        return !in_.bad();
    }
    // The record of the k-th entry; entries are asked for in order.
    std::optional<std::string> Record(std::size_t k) {
        std::string record;
        while (next_ <= k) {
            if (!Next(record)) return std::nullopt;
            ++next_;
        }
        return next_ == k + 1 ? std::optional<std::string>(std::move(record)) : std::nullopt;
    }

  private:
    int Get() {
        if (taken_ < pending_.size()) return static_cast<unsigned char>(pending_[taken_++]);
        return in_.rdbuf()->sbumpc();
    }
    int Peek() {
        if (taken_ < pending_.size()) return static_cast<unsigned char>(pending_[taken_]);
        return in_.rdbuf()->sgetc();
    }
    bool Next(std::string& record) {
        record.clear();
        if (!in_.is_open()) return false;
        bool quoted = false, ended = false;
        for (int c; (c = Get()) != std::char_traits<char>::eof();) {
            if (csv_ && c == '"') quoted = !quoted;
            if (!quoted && c == '\r' && Peek() == '\n') {
                Get();
                ended = true;
                break;
            }
            record += static_cast<char>(c);
        }
        if (ended) return true;
        // The file's last record; a Ctrl-Z ends a text file.
        if (!csv_ && !record.empty() && record.back() == '\x1A') record.pop_back();
        return !record.empty();
    }

    std::ifstream in_;
    bool csv_ = false;
    std::string pending_;  // the bytes read to look for a byte order mark that were none
    std::size_t taken_ = 0;
    std::size_t next_ = 0;  // the index of the record Next gives next
};

std::string CsvName(const std::string& name) {
    if (name.find_first_of(",\"\r\n") == std::string::npos && name.find(' ') != 0 &&
        (name.empty() || name.back() != ' '))
        return name;
    std::string q = "\"";
    for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// A name for the run that posts the corrected file: not this run's, and none whose files are
// in the data directory already.
std::string NewName(const std::string& name,
                    const std::function<std::string(const std::string&)>& place) {
    for (char suffix : std::string("23456789XYZ")) {
        const std::string next = name.substr(0, 8) + suffix;
        if (next == name) continue;
        std::error_code ec;
        if (!std::filesystem::exists(place(next + ".RPT"), ec) &&
            !std::filesystem::exists(place(next + std::string(kRejectsJsonExtension)), ec))
            return next;
    }
    return name.substr(0, 8) + "2";
}

std::string Sha256Hex(const std::string& path, const std::string& more) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return more;
    EVP_DigestUpdate(ctx.get(), more.data(), more.size());
    std::ifstream in(path, std::ios::binary);
    std::array<char, 65536> chunk{};
    while (in) {
        in.read(chunk.data(), chunk.size());
        if (in.gcount() > 0)
            EVP_DigestUpdate(ctx.get(), chunk.data(), static_cast<std::size_t>(in.gcount()));
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest.data(), &length);
    static const char* kHex = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 15];
    }
    return hex;
}

// The company as the page checks against it; false with why when it cannot be read.
bool CompanyData(const std::string& data, Json& company, Charset& codePage, std::string& why) {
    StoreSettings settings;
    if (!StoreOfCommand(data, std::nullopt, settings, why)) return false;
    RealHostOptions options;
    options.dataDirectory = data;
    options.store = settings;
    options.presenter = PresenterMode::kOff;
    try {
        RealHost host(options);
        ICGL icgl(host);
        host.readContext(icgl.files.context());
        Status status = st::kOk;
        ICStatusRecord& ic = icgl.init.icStatus();
        icgl.files.ReadICStatus(ic, status);
        if (status != st::kOk) {
            why = "the company's I/C status record cannot be read (status " +
                  std::to_string(status) + ")";
            return false;
        }
        codePage = host.codePage();
        const int width = ic.ItemIdPrefixWidth.get();
        company["itemIdWidth"] = width;
        company["itemIdWords"] = ItemIdFormatInWords(width);
        company["itemIdExample"] = ItemIdExample(width);
        company["defaultDepartment"] = ic.DefaultDepartment.get();
        ReferenceLists lists(icgl.files);
        auto listOf = [&](const std::vector<ReferenceEntry>& entries) {
            Json list = Json::array();
            for (const ReferenceEntry& e : entries)
                list.push_back(
                    Json::array({JsonText(e.key, codePage), JsonText(e.name, codePage)}));
            return list;
        };
        company["departments"] = listOf(lists.departments());
        company["buyers"] = listOf(lists.buyers());
        company["locations"] = listOf(lists.locations());
    } catch (const HostError& e) {
        why = e.what();
        return false;
    }
    return true;
}

}  // namespace

void PreparePageEditing(const PageEditingInput& in, RejectsPageSource& source) {
    const Json& header = in.header;
    if (in.end.is_object()) {
        RejectsPageSource::Counts c;
        c.read = Count(in.end, "read");
        c.posted = Count(in.end, "posted");
        c.created = Count(in.end, "created");
        c.updated = Count(in.end, "updated");
        c.rejected = Count(in.end, "rejected");
        c.noted = Count(in.end, "noted");
        source.counts = c;
    }
    const std::string layout = Text(header, "layout");
    const bool book = layout == "XLSX" || layout == "ODS" || layout == "DIF";
    const bool csv = layout == "CSV";
    const std::string kind = csv               ? "csv"
                             : book            ? "book"
                             : layout == "DEL" ? "del"
                             : layout == "SDF" ? "sdf"
                                               : "";
    const std::string ext = layout == "XLSX" ? "xlsx" : layout;
    const std::string rejectedPath = in.place(in.name + "." + ext);
    std::error_code ec;
    if (layout != "TBX" && std::filesystem::is_regular_file(rejectedPath, ec))
        source.rejectedEntriesFile = JsonText(rejectedPath);

    if (kind.empty()) {
        source.editNote = layout == "TBX"
                              ? "A worksheet's rejected entries are not copied: correct them in "
                                "the worksheet and post it again."
                              : "Entries of the layout " + layout + " cannot be corrected here.";
        return;
    }
    const auto columns = header.find("columns");
    if (columns == header.end() || !columns->is_array() || columns->empty()) {
        source.editNote =
            "The rejects file does not name the import's columns (an earlier version wrote it): "
            "correct the entries in the rejected entries file.";
        return;
    }
    Json company;
    Charset codePage = Charset::kLatin1;
    std::string why;
    if (!CompanyData(in.data, company, codePage, why)) {
        source.editNote = "The entries cannot be checked here: " + why + ".";
        return;
    }

    Json reading = header.contains("reading") && header["reading"].is_object() ? header["reading"]
                                                                               : Json::object();
    Charset fileCharset = codePage;
    if (csv && !CharsetFromName(Text(reading, "encoding"), fileCharset))
        fileCharset = Charset::kUtf8;
    if (book) fileCharset = Charset::kUtf8;
    const std::string delimiter = csv ? Text(reading, "delimiter") : ",";
    const bool hasHeader = !(csv || book) ? false : Flag(reading, "header", true);

    Json edit;
    edit["layout"] = layout;
    edit["kind"] = kind;
    edit["columns"] = *columns;
    edit["reading"] = reading;
    edit["delimiter"] = delimiter.empty() ? "," : delimiter;
    edit["fileTable"] = CharacterTable(fileCharset);
    edit["fileCharset"] = std::string(CharsetName(fileCharset));
    edit["codePage"] = CharacterTable(codePage);
    edit["codePageName"] = std::string(CharsetName(codePage));
    edit["company"] = company;

    // How the run reads each known field.
    Json fields = Json::object();
    std::string_view names = kItemFieldNames;
    for (int id = 1; id <= 31 && !names.empty(); ++id) {
        const std::size_t comma = names.find(',');
        const std::string fieldName(names.substr(0, comma));
        names.remove_prefix(comma == std::string_view::npos ? names.size() : comma + 1);
        const ImportFieldInfo info = ImportFieldInfoOf(id);
        fields[fieldName] = {
            {"reader", std::string(info.reader)}, {"cap", info.capacity}, {"ef", info.errorField}};
    }
    edit["fields"] = std::move(fields);
    Json messages = Json::object();
    for (const auto& [group, number] : kMessages)
        if (const auto text = CatalogueLookup(group, number))
            messages[std::to_string(group) + "." + std::to_string(number)] = std::string(*text);
    edit["messages"] = std::move(messages);

    // Each entry's record: the rejected entries file's, byte for byte; a workbook's row as the
    // rejects file gives it (a CSV line of its texts).
    std::string head;
    if (book) {
        if (hasHeader) {
            std::string line;
            for (std::size_t i = 0; i < columns->size(); ++i)
                line += (i ? "," : "") + CsvName(Text((*columns)[i], "name"));
            head = line + "\r\n";
        }
        source.record = [](std::size_t, const RejectsRow& first) {
            return std::optional<std::string>(first.raw);
        };
    } else {
        auto records = std::make_shared<RejectedRecords>();
        if (!records->Open(rejectedPath, csv, hasHeader, head)) {
            source.editNote = "There is no rejected entries file " + JsonText(rejectedPath) +
                              ": the entries cannot be corrected here.";
            return;
        }
        source.record = [records](std::size_t k, const RejectsRow&) { return records->Record(k); };
    }
    edit["head"] = ToUtf8(Charset::kLatin1, head);
    edit["noRecord"] =
        "The rejected entries file holds no record of this entry: it cannot be corrected here.";

    // The command that posts the corrected file as the import was read.
    const std::string next = NewName(in.name, in.place);
    const std::string fileExt = csv || book ? "csv" : layout == "DEL" ? "del" : "sdf";
    const std::string file = in.name + "-corrected." + fileExt;
    // The command is run where the browser saved the file, so the data directory is named whole.
    std::error_code ignored;
    const std::filesystem::path absolute = std::filesystem::absolute(in.data, ignored);
    const std::string dataPath = absolute.empty() ? in.data : absolute.lexically_normal().string();
    std::string command = "itpost post --data " + ShellWord(dataPath) + " --import " +
                          ShellWord(file) + " --layout " + (book ? std::string("CSV") : layout);
    const std::string fieldsFile = Text(header, "fields");
    if (!fieldsFile.empty()) command += " --fields " + ShellWord(fieldsFile);
    if (csv) {
        if (delimiter == "\t")
            command += " --delimiter tab";
        else if (!delimiter.empty() && delimiter != ",")
            command += " --delimiter " + ShellWord(delimiter);
        if (fileCharset != Charset::kUtf8)
            command += " --encoding " + std::string(CharsetName(fileCharset));
    }
    if ((csv || book) && !hasHeader) command += " --no-header";
    if ((csv || book) && Flag(reading, "decimalComma", false)) command += " --decimal-comma";
    if ((csv || book) && Flag(reading, "cutLongTexts", false)) command += " --cut-long-texts";
    if ((csv || book) && Flag(reading, "transliterate", false)) command += " --transliterate";
    if ((csv || book) && Text(reading, "lineBreaks") == "space") command += " --line-breaks space";
    // The columns the run was told how to read, told the same; the header is the corrected
    // file's first row, whatever row it was in the import.
    if (const auto map = reading.find("map"); map != reading.end() && map->is_object())
        for (const auto& [header, field] : map->items())
            if (field.is_string())
                command += " --map " + ShellWord(header + "=" + field.get<std::string>());
    if (const auto skip = reading.find("skipColumns"); skip != reading.end() && skip->is_array())
        for (const Json& header : *skip)
            if (header.is_string())
                command += " --skip-column " + ShellWord(header.get<std::string>());
    command += " --exceptions " + next;
    source.postCommand = command;
    edit["file"] = file;
    edit["command"] = command;
    edit["run"] = Sha256Hex(in.rejectsPath, in.rejectsPath + "\n" + in.name + "\n");
    source.editJson = edit.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace itpost::cli
