#include "host/records/company_settings.h"

#include "host/records/store.h"

namespace itpost {

FileSchema CompanySettingsSchema() {
    return FileSchema{std::string(kCompanySettingsFile), sizeof(CompanySettingsRecord), true, {}};
}

Status WriteCompanySettings(RecordStore& store, const std::string& path,
                            const CompanySettings& settings, std::string& error) {
    CompanySettingsRecord record{};
    record.CodePage.assign(CharsetName(settings.codePage));
    Status status = st::kOk;
    Handle h = kNoHandle;
    store.openNumbered(status, h, path);
    if (status == st::kOk) {
        store.writeNumber(status, h, &record, 0);
        Status ignored = st::kOk;
        store.close(ignored, h);
    }
    if (status != st::kOk)
        error = "cannot write " + std::string(kCompanySettingsFile) + " (" + StatusText(status) +
                "): " + store.lastError();
    return status;
}

Status ReadCompanySettings(RecordStore& store, const std::string& path, CompanySettings& settings,
                           std::string& error) {
    settings = CompanySettings{};
    store.declare(CompanySettingsSchema());
    Status status = st::kOk;
    Handle h = kNoHandle;
    store.openNumbered(status, h, path);
    if (status == st::kFileNotFound) return st::kOk;  // set up before the settings were kept
    CompanySettingsRecord record{};
    if (status == st::kOk) {
        store.readNumber(status, h, &record, 0);
        Status ignored = st::kOk;
        store.close(ignored, h);
        if (status == st::kNoRecordNumber) return st::kOk;
    }
    if (status != st::kOk) {
        error = "cannot read " + std::string(kCompanySettingsFile) + " (" + StatusText(status) +
                "): " + store.lastError();
        return status;
    }
    if (!CharsetFromName(record.CodePage.view(), settings.codePage) ||
        !IsCodePage(settings.codePage)) {
        settings = CompanySettings{};
        error = "the company's code page \"" + record.CodePage.str() +
                "\" is not one this version knows (" + std::string(CodePageNames()) + ")";
        return st::kInvalidData;
    }
    return st::kOk;
}

}  // namespace itpost
