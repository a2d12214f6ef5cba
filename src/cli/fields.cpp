// itpost fields: the item fields an import can give, what each takes and what an update does
// with it, and the common names a header row may use for them.
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "cli/commands.h"
#include "host/real_host.h"
#include "ic/icgl.h"
#include "ic/itemid.h"
#include "import/item_fields.h"
#include "import/layouts/column_map.h"

namespace itpost::cli {

namespace {

// Only a text's wording depends on the field itself, through its capacity: 1 gives "text, up to 1
// character", 25 gives "text, up to 25 characters". PrintFields sets the result in a column 42
// wide.
std::string Takes(const ItemFieldInfo& f) {
    switch (f.kind) {
        case ItemFieldKind::kText:
            return "text, up to " + std::to_string(f.capacity) +
                   (f.capacity == 1 ? " character" : " characters");
        case ItemFieldKind::kItemType:
            return "F, V, I or T (the first letter counts)";
        case ItemFieldKind::kAmount:
            return "amount, 2 decimal places";
        case ItemFieldKind::kInteger:
            return "whole number, -32768 to 32767";
        case ItemFieldKind::kLong:
            return "whole number";
        case ItemFieldKind::kYesNo:
            return "yes or no (Y, N, 1, 0)";
    }
    // Reached only by a value outside the cases above. The switch has no default, so a compiler
    // that warns of unhandled enumerators can point out a kind added without its wording.
    return {};
}

// The last column of PrintFields's table: what becomes of the stored value when the entry's item
// exists already. A new update rule needs its wording here, or its column stays blank.
std::string OnUpdate(const ItemFieldInfo& f) {
    switch (f.update) {
        case ItemFieldUpdate::kKey:
            return "names the item";
        case ItemFieldUpdate::kUpdated:
            return "updated";
        case ItemFieldUpdate::kWhenUnset:
            return "updated while it is 0";
        case ItemFieldUpdate::kNotUpdated:
            return "kept (a new item's only)";
    }
    return {};
}

}  // namespace

void PrintFields(std::ostream& out) {
    out << "The fields of an inventory item import, as a header row or a field description file\n"
           "names them:\n\n";
    out << std::left << std::setw(22) << "Field" << std::setw(42) << "Takes"
        << "On an existing item\n";
    // Field ids start at 1 and index kItemFields directly, so the last id is kItemFieldCount
    // itself and entry 0 is not listed.
    for (int id = 1; id <= kItemFieldCount; ++id) {
        const ItemFieldInfo& f = kItemFields[static_cast<std::size_t>(id)];
        // setw holds for the next item only, so each column sets it again. It pads but does not
        // cut: a name of 22 characters or more would run into the next column.
        out << std::left << std::setw(22) << f.name << std::setw(42) << Takes(f) << OnUpdate(f)
            << "\n";
    }
    out << "\n"
           "A table import (CSV, XLSX, ODS, DIF) updates only the fields its sheet gives a value:\n"
           "a column it does not have, or an empty cell, keeps the stored value (with\n"
           "--empty-cells clear an empty cell clears its field). SDF, DEL and TBX update every\n"
           "field marked updated from the entry, a text only when the entry's is not empty.\n"
           "A new item takes the defaults for every field the entry does not give.\n\n";
    // The currency signs are written as their UTF-8 bytes. A hex escape takes in every hex digit
    // that follows it, so the character after each sign must not be one; here it is a blank or a
    // bracket.
    out << "Names a header row may use for a field. Names are compared without case, blanks,\n"
           "_ - . #, currency signs ($ \xC2\xA3 \xE2\x82\xAC \xC2\xA5 \xC2\xA2) and anything in "
           "parentheses, so\n"
           "\"Unit Cost (\xC2\xA3)\" is UnitCost. A name two slips from one of these (one for a "
           "name of\n"
           "four letters or fewer), or the same words in another order, is refused as a likely\n"
           "typo (--map names its field, --skip-column skips it); any other name is skipped, and\n"
           "named.\n\n";
    // Gathers the names under their field's id, so CommonColumnNames need not list them grouped.
    // The map also puts the rows in id order, and a field without common names gets no row.
    std::map<int, std::string> names;
    for (const CommonColumnName& common : CommonColumnNames()) {
        std::string& line = names[common.field];
        if (!line.empty()) line += ", ";
        line += common.name;
    }
    // The names of a field in lines of at most 78 characters, under one another.
    constexpr std::size_t kIndent = 22, kWidth = 78;
    for (const auto& [field, line] : names) {
        std::ostringstream row;
        // Two blanks and a name padded to 20 make the 22 characters of kIndent, so the names of
        // the first line stand right above those of the wrapped lines.
        row << "  " << std::left << std::setw(kIndent - 2)
            << kItemFields[static_cast<std::size_t>(field)].name;
        std::string text = row.str();
        std::size_t column = text.size();
        std::istringstream list(line);
        bool first = true;
        // The joined line is split again at its commas, so a common name must not hold a comma
        // itself.
        for (std::string name; std::getline(list, name, ',');) {
            if (!first) name.erase(0, 1);  // the blank after the comma
            const std::string piece = (first ? "" : ", ") + name;
            // The 1 keeps room for the comma that ends the line if the next name wraps. At column
            // 70 a name of 5 letters fits (70 + 7 + 1 = 78); one of 6 makes 79 and starts a new
            // line, leaving column at 28. The first name stays beside its field however long it
            // is.
            if (!first && column + piece.size() + 1 > kWidth) {
                text += ",\n" + std::string(kIndent, ' ') + name;
                column = kIndent + name.size();
            } else {
                text += piece;
                column += piece.size();
            }
            first = false;
        }
        out << text << "\n";
    }
}

// The item ID format of the company in data, in words; false with why when it cannot be read.
bool CompanyItemIdFormat(const std::string& data, std::string& words, std::string& why) {
    StoreSettings store;
    if (!CompanyOfCommand(data, std::nullopt, store, why)) return false;
    RealHostOptions options;
    options.dataDirectory = data;
    options.store = store;
    options.presenter = PresenterMode::kOff;
    try {
        RealHost host(options);
        ICGL icgl(host);
        host.readContext(icgl.files.context());
        Status status = st::kOk;
        // The item ID format comes from the I/C status record, so the record must be read, and its
        // status checked, before the prefix width below is used.
        icgl.files.ReadICStatus(icgl.init.icStatus(), status);
        if (status != st::kOk) {
            why = "its I/C status record cannot be read (status " + std::to_string(status) + ")";
            return false;
        }
        words = ItemIdFormatInWords(icgl.init.icStatus().ItemIdPrefixWidth.get());
    } catch (const HostError& e) {
        why = e.what();
        return false;
    }
    return true;
}

void AddFieldsCommand(CLI::App& app, Action& run) {
    auto* cmd = app.add_subcommand(
        "fields",
        "List the fields an import can give, what each takes, and the names a header may use");
    // Shared, because the option writes into the string and the action reads it during and after
    // parsing, when this function has long returned.
    auto data = std::make_shared<std::string>();
    cmd->add_option("--data", *data,
                    "also say the item ID format of the company in DIR, in words with an\n"
                    "example")
        ->type_name("DIR");
    cmd->footer(
        "Needs no company: the list is the same for every one. A header row or a field\n"
        "description file names these fields; 'itpost post --map' names the field of a column\n"
        "whose header is none of these names. With --data, the company's item ID format\n"
        "follows (as 'itpost check' says it).");
    // Parsing only stores the action; main calls it once the whole command line has been accepted.
    // run is held by reference and so must outlive the parse.
    cmd->callback([&run, data] {
        run = [data] {
            std::string words, why;
            // The company is read before anything is printed, so a failure leaves standard output
            // empty instead of following a complete list. An empty --data counts as none.
            if (!data->empty() && !CompanyItemIdFormat(*data, words, why)) {
                Say(std::cerr,
                    "itpost fields: the company in " + *data + " cannot be read: " + why);
                return kExitFailed;
            }
            PrintFields(std::cout);
            // words is still empty when no company was asked for, and the closing line is then
            // left out.
            if (!words.empty())
                std::cout << "\nThe item ID format of the company in " << *data << ": " << words
                          << "\n";
            return kExitOk;
        };
    });
}

}  // namespace itpost::cli
