#include "cli/post_summary.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "cli/commands.h"

namespace itpost::cli {

void WriteJsonSummary(std::ostream& out, const PostSummary& summary, double seconds,
                      int exitStatus) {
    nlohmann::ordered_json files = nlohmann::ordered_json::object();
    for (const auto& [kind, path] : summary.files) files[kind] = path;
    nlohmann::ordered_json j;
    j["read"] = summary.read;
    j["posted"] = summary.posted;
    j["rejected"] = summary.rejected;
    j["created"] = summary.created;
    j["updated"] = summary.updated;
    j["trial"] = summary.trial;
    j["files"] = std::move(files);
    j["skippedColumns"] = summary.skippedColumns;
    if (summary.changesAsked) {
        nlohmann::ordered_json changes = nlohmann::ordered_json::array();
        for (const ItemChange& c : summary.changes) {
            nlohmann::ordered_json change;
            change["entry"] = c.entry;
            change["itemId"] = c.itemId;
            change["action"] = c.created ? "create" : "update";
            nlohmann::ordered_json fields = nlohmann::ordered_json::object();
            for (const FieldChange& f : c.fields)
                fields[f.name] = {nlohmann::ordered_json::parse(f.before),
                                  nlohmann::ordered_json::parse(f.after)};
            change["fields"] = std::move(fields);
            changes.push_back(std::move(change));
        }
        j["changes"] = std::move(changes);
    }
    // Milliseconds are enough for a script, and a short number reads better.
    j["seconds"] = std::round(seconds * 1000.0) / 1000.0;
    j["exitStatus"] = exitStatus;
    if (!summary.error.empty()) j["error"] = summary.error;
    if (!summary.refusal.empty()) j["refusal"] = summary.refusal;
    if (!summary.failure.empty()) j["failure"] = summary.failure;
    SayData(out, j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

}  // namespace itpost::cli
