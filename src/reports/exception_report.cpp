#include "reports/exception_report.h"

#include <cstring>
#include <span>
#include <string>

#include "reports/markers.h"

namespace itpost {

namespace {

constexpr std::int16_t kReportSetting358 = -1;
constexpr std::uint8_t kReportSetting398 = 0;
constexpr std::string_view kReportDestination = "Disk";

// The values passed to the report start: what the host makes of them is its own affair.
constexpr std::int16_t kStartFirst = 0;
constexpr std::int16_t kStartSecond = 3;

constexpr int kHeadingCentre = 40;
constexpr int kEntryLabelColumn = 35;
constexpr int kEntryNumberColumn = 42;
constexpr std::string_view kUnreadable = "This entry could not be read properly";
constexpr std::string_view kErrorsHeading = "Errors for this entry";
constexpr std::string_view kPostedHeading = "Posted with a note: entry";
constexpr std::string_view kErrorsRule = "---------------------";
constexpr std::string_view kClosingRule =
    "================================================================================";
static_assert(kErrorsRule.size() == 21 && kClosingRule.size() == 80);
constexpr std::string_view kMessageLabel = "ICPostC";

// Which items of the first screen an entry hides: a Tangible entry goes on to screen 2, so its
// first screen has no answer row; any other entry ends on screen 1 with "OK? (Y/N)".
const PositionSet kTangibleHiddenFields = PositionSet().set(screenone::kOkAnswerField);
const PositionSet kTangibleHiddenLabels =
    PositionSet().set(screenone::kSetDeletePendingLabel).set(screenone::kOkLabel);
const PositionSet kOneScreenHiddenFields{};
const PositionSet kOneScreenHiddenLabels = PositionSet().set(screenone::kSetDeletePendingLabel);

}  // namespace

PrintSettings PrintSettings::Of(const HostContext& context) {
    PrintSettings s;
    s.setting358 = context.PrintSetting358;
    s.setting398 = context.PrintSetting398;
    s.pageLength = context.PageLength;
    std::memcpy(&s.destination, &context.PrintDestination, sizeof s.destination);
    return s;
}

void PrintSettings::applyTo(HostContext& context) const {
    context.PrintSetting358 = setting358;
    context.PrintSetting398 = setting398;
    context.PageLength = pageLength;
    std::memcpy(&context.PrintDestination, &destination, sizeof destination);
}

ExceptionReport::ExceptionReport(Host& host, GLFiles& gl)
    : host_(host),
      form_(host, gl),
      screenOne_(ScreenOneDefinition()),
      screenTwo_(ScreenTwoDefinition()) {}

ExceptionReport::~ExceptionReport() = default;

void ExceptionReport::StartExceptionReport(const Text<9>& exceptionsFileName) {
    BeginReport(exceptionsFileName, 0);
}

void ExceptionReport::GoOnWithExceptionReport(const Text<9>& exceptionsFileName, int pages) {
    BeginReport(exceptionsFileName, pages);
}

void ExceptionReport::BeginReport(const Text<9>& exceptionsFileName, int pagesBefore) {
    // Once started, the settings in the context are the report's: saving them again would lose
    // the user's.
    if (started_) return;

    HostContext context{};
    host_.readContext(context);
    saved_ = PrintSettings::Of(context);
    settingsSaved_ = true;
    context.PrintSetting358 = kReportSetting358;
    context.PrintSetting398 = kReportSetting398;
    context.PageLength = kReportPageLength;
    context.PrintDestination.assign(kReportDestination);  // the length and 4 characters only
    // For this run only: the report's settings must never outlive it in the user's record, not
    // even when the run is killed before it puts them back.
    host_.setRunContext(context);

    // The screen height is taken from screen 1 as a whole, whatever an earlier entry hid (a
    // start that failed before leaves the flags of that entry behind).
    SetHiddenItems(screenOne_, PositionSet{}, PositionSet{});
    Status status = st::kOk;
    form_.BeginFormReport(screenOne_, kStartFirst, kStartSecond, exceptionsFileName, false, status);
    started_ = status == st::kOk;
    if (started_ && pagesBefore > 0) {
        form_.GoOnAfterPages(pagesBefore);  // the earlier run printed the header
    } else if (started_) {
        form_.PrintReportHeader(kTitle);
        // Below the header, before the first entry: what the run passed over of the import.
        for (const std::string& line : headerLines_) {
            host_.printText(1, line);
            host_.endLine();
        }
        if (!headerLines_.empty()) host_.endLine();
    } else {
        // No report means no reason to keep the user's settings changed.
        putSettingsBack();
    }
}

void ExceptionReport::EndExceptionReport() {
    if (!started_) return;
    started_ = false;
    host_.endReport();
    putSettingsBack();
}

void ExceptionReport::putSettingsBack() {
    if (!settingsSaved_) return;
    HostContext context{};
    host_.readContext(context);
    saved_.applyTo(context);
    host_.setRunContext(context);
    settingsSaved_ = false;
}

void ExceptionReport::PrintInterruptedNote(std::int32_t entriesRead) {
    if (!started_) return;
    host_.endLine();
    const bool one = entriesRead == 1;
    host_.printText(1, "The run was interrupted after " + std::to_string(entriesRead) +
                           (one ? " entry" : " entries") + "; the entries after " +
                           (one ? "it" : "them") + " were not read.");
    host_.endLine();
}

void ExceptionReport::PrintStoppedNote(std::int32_t entriesRead, std::int32_t rejected) {
    if (!started_) return;
    host_.endLine();
    host_.printText(1, "The run stopped at entry " + std::to_string(entriesRead) + ": " +
                           std::to_string(rejected) + (rejected == 1 ? " entry" : " entries") +
                           " rejected, the most allowed; the rest was not read.");
    host_.endLine();
}

void ExceptionReport::PrintEntryBlock(const ItemWorkRecord& entry, const ErrorList& errors,
                                      std::int32_t entryNumber) {
    if (errors.IsUnreadableOnly()) {
        host_.printText(1, kUnreadable);
        host_.endLine();
    } else {
        const bool tangible = entry.master.ItemType == kItemTangible;
        values_.NumberOfScreens = static_cast<std::int16_t>(tangible ? 3 : 1);
        if (tangible)
            SetHiddenItems(screenOne_, kTangibleHiddenFields, kTangibleHiddenLabels);
        else
            SetHiddenItems(screenOne_, kOneScreenHiddenFields, kOneScreenHiddenLabels);

        host_.printCentred(kHeadingCentre, "Edit Inventory Items");
        host_.endLine();
        host_.endLine();
        host_.printText(kEntryLabelColumn, "Entry:");
        host_.printNumberAt(entryNumber, kEntryNumberColumn);
        host_.endLine();

        FormRecords records{};
        records[kWorkRecordValues] =
            std::span(reinterpret_cast<const std::uint8_t*>(&entry), sizeof entry);
        records[kEntryReportValues] =
            std::span(reinterpret_cast<const std::uint8_t*>(&values_), sizeof values_);
        form_.PrintForm(screenOne_, records, [&](std::uint8_t position, MarkerText& marker) {
            ScreenOneMarker(host_, errors, position, marker);
        });
        if (tangible)
            form_.PrintForm(screenTwo_, records, [&](std::uint8_t position, MarkerText& marker) {
                ScreenTwoMarker(host_, errors, position, marker);
            });
    }

    host_.endLine();
    host_.printText(1, kErrorsHeading);
    host_.endLine();
    host_.printText(1, kErrorsRule);
    host_.endLine();
    printErrorLines(errors);
    host_.printText(1, kClosingRule);
    host_.endLine();
}

void ExceptionReport::PrintNotesBlock(const ErrorList& notes, std::int32_t entryNumber,
                                      std::string_view itemId) {
    host_.printText(1, kPostedHeading);
    host_.printNumberAt(entryNumber, static_cast<int>(kPostedHeading.size()) + 2);
    host_.endLine();
    host_.printText(1, "Item ID");
    host_.printText(static_cast<int>(kPostedHeading.size()) + 2,
                    ToUtf8(host_.codePage(), itemId));
    host_.endLine();
    host_.printText(1, kErrorsRule);
    host_.endLine();
    printErrorLines(notes);
    host_.printText(1, kClosingRule);
    host_.endLine();
}

Text<255> ErrorLine(Host& host, const EntryError& error, std::size_t& messageStart) {
    MarkerText marker{};
    if (error.field != kEntryLevelField) {
        ErrorMarker(host, error.field, marker);
        marker.append(kBlank);
    }
    MessageParams params{};
    params.assign(error.params.view());
    // The line holds 255 characters; a longer message is cut to fit beside its marker.
    Text<255> line{};
    line.assign(marker.view());
    messageStart = line.length();
    line.append(host.messageText(error.number, error.group, params, kMessageLabel));
    return line;
}

void ExceptionReport::SetTrialRun(bool trial) {
    form_.SetHeaderNote(trial ? kTrialNote : std::string_view());
}

void ExceptionReport::printErrorLines(const ErrorList& errors) {
    for (int i = 0; i < errors.count(); ++i) {
        std::size_t messageStart = 0;
        const Text<255> line = ErrorLine(host_, errors[i], messageStart);
        host_.printText(1, line.view());
        host_.endLine();
    }
}

}  // namespace itpost
