// The store of a command: --store when given, else the setting the data directory keeps; and
// the company of a command, checked before it opens anything.
#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "host/records/store.h"
#include "ic/schemas.h"

namespace itpost::cli {

bool StoreOfCommand(const std::string& data, const std::optional<std::string>& given,
                    StoreSettings& store, std::string& error) {
    if (given) {
        if (ParseStoreSetting(*given, store, error)) return true;
        error = "--store: " + error;
        return false;
    }
    return LoadStoreSetting(data, store, error);
}

Status CheckCompanyStore(const std::string& data, const StoreSettings& settings,
                         std::string& error) {
    RecordStore store(settings);
    for (const FileSchema& schema : CompanyFileSchemas()) store.declare(schema);
    const Status status = store.checkFiles(data);
    // A database that is not there is a failed connection, and says so itself.
    const bool connected = store.lastError().rfind("cannot connect", 0) != 0;
    if (status == st::kFileNotFound && connected)
        error = "the " + DescribeStore(settings) + " holds no company files (" + store.lastError() +
                "); set it up first with 'itpost setup --data DIR --store ... COMPANY.json'";
    else if (status != st::kOk)
        error = store.lastError();
    return status;
}

bool DiskFullUnder(const std::string& data, const StoreSettings& settings, std::string& said) {
    std::string error;
    if (CheckCompanyStore(data, settings, error) != st::kShortWrite) return false;
    said = "the disk holding " + data + " is full (" + StatusText(st::kShortWrite) + "): " + error;
    return true;
}

bool CompanyOfCommand(const std::string& data, const std::optional<std::string>& given,
                      StoreSettings& store, std::string& error) {
    std::error_code ec;
    if (!std::filesystem::is_directory(data, ec)) {
        error = fmt::format(
            "the data directory {0} does not exist (make it with 'itpost setup --data {0} "
            "COMPANY.json')",
            data);
        return false;
    }
    if (!StoreOfCommand(data, given, store, error)) return false;
    if (!store.postgres() &&
        !std::filesystem::exists(std::filesystem::path(data) / "records.db", ec)) {
        error = fmt::format(
            "the data directory {0} holds no company files; set it up first with 'itpost setup "
            "--data {0} COMPANY.json'",
            data);
        return false;
    }
    // A server that is not there, a refused login or a database without the company's files is
    // one message now, not a refused lock or a failed open later.
    return !store.postgres() || CheckCompanyStore(data, store, error) == st::kOk;
}

}  // namespace itpost::cli
