#include "reports/counters.h"

#include <string>

namespace itpost {

void ShowCounts(Host& host, std::string_view label, std::int32_t posted, std::int32_t rejected) {
    // The counters line is the screen's bottom row.
    host.setCursor(2, host.screenRows());
    host.writeText(1, label);
    host.writeText(1, " Posted: ");
    host.writeNumber(1, 1, posted);
    if (rejected > 0) {
        host.writeText(1, "   Rejected: ");
        host.writeNumber(1, 1, rejected);
    }
    host.refresh();
}

void ShowTrialCounts(Host& host, std::string_view label, std::int32_t checked,
                     std::int32_t rejected) {
    host.setCursor(2, host.screenRows());
    host.writeText(1, label);
    host.writeText(1, " checked: ");
    host.writeNumber(1, 1, checked);
    if (rejected > 0) {
        host.writeText(1, "   Rejected: ");
        host.writeNumber(1, 1, rejected);
    }
    host.refresh();
}

void ShowTrialNote(Host& host, bool ended) {
    // The row is blanked first: the two texts are centred and of different lengths.
    host.writeTextAt(1, kTrialNoteRow, std::string(80, ' '));
    host.writeTextAt(0, kTrialNoteRow, ended ? kTrialEnded : kTrialRunning);
    host.refresh();
}

void ShowImportSummary(Host& host, std::int32_t entriesRead, std::int32_t entriesPosted,
                       const Text<9>& exceptionsFileName) {
    const std::int32_t rejected = entriesRead - entriesPosted;
    host.keyPrompt("");
    const std::string rejectedText = host.numberText(rejected);
    const std::string readText = host.numberText(entriesRead);
    host.openWindow(10, 5, 70, 17);

    // Each line is put together in a text of 80 characters, as the note's lines always were.
    Text<80> line{};
    auto put = [&host, &line](int row) {
        host.setCursorInWindow(3, row);
        host.writeText(1, line.view());
        line.clear();
    };

    line.append("Note: You attempted to import ");
    line.append(readText);
    line.append(entriesRead > 1 ? " I/C Inventory Items." : " I/C Inventory Item.");
    put(2);

    if (entriesRead > 1) {
        line.append("Of these, ");
        line.append(rejectedText);
    } else {
        line.append("This");
    }
    line.append(rejected > 1 ? " were" : " was");
    line.append(" NOT posted to G/L because of");
    put(3);

    line.append("field validation errors.");
    put(4);

    line.append("Use the Manage Exceptions command on file ");
    line.append(exceptionsFileName.view());
    put(6);

    line.append("to see the errors.  You may manually re-enter");
    put(7);

    line.append("these into I/C.");
    put(8);

    host.savePromptLine();
    host.setPromptLine(8);
    host.setPromptColumn(23);
    host.waitKey();
    host.restorePromptLine();
    host.closeWindow();
}

}  // namespace itpost
