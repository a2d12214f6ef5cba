// NullHost: a Host whose every pure service does nothing, for tests of pure logic only (decimal
// routines, margins, text handling) that must build a Host but never touch files, screen or
// reports. The defaults it returns:
//   statuses 0, handles left at kNoHandle, records and buffers untouched;
//   texts empty; acquireLock true (nothing else holds a lock); screenRows 25;
//   readContext and importRequest leave their argument as it was.
// The non-pure services (decimal arithmetic, parameters, conversions, dates) are the Host's own.
// Anything that depends on what a record file, the screen or a report holds needs the real host.
#pragma once
#include "host/host.h"

namespace itpost::testing {

class NullHost : public Host {
  public:
    void declareFile(const FileSchema&) override {}

    void openKeyedFile(Status& status, std::string_view, int, int, Handle& handle) override;
    void addRecord(Status& status, Handle, const void*) override { status = st::kOk; }
    void readRecord(Status& status, Handle, void*, int) override { status = st::kOk; }
    void rewriteRecord(Status& status, Handle, const void*) override { status = st::kOk; }

    void openRecordFile(Status& status, Handle& handle, std::string_view) override;
    void readRecordNumber(Status& status, Handle, void*, std::int32_t) override {
        status = st::kOk;
    }
    void writeRecordNumber(Status& status, Handle, const void*, std::int32_t) override {
        status = st::kOk;
    }
    void closeRecordFile(Status& status, Handle) override { status = st::kOk; }

    void startReport(Status& status, const Text<9>&, int, int, int, int, int,
                     std::string_view) override {
        status = st::kOk;
    }
    void newPage() override {}
    void printRight(int, std::string_view) override {}
    void printText(int, std::string_view) override {}
    void printCentred(int, std::string_view) override {}
    void endLine() override {}
    void endReport() override {}
    void printDecimalRight(const Decimal&, int) override {}
    void printDecimalRight2(const Decimal&, int, int) override {}
    void printNumberRight(std::int32_t, int) override {}
    void printNumberAt(std::int32_t, int) override {}
    void printYesNo(std::int16_t, int) override {}
    void printBytes6(const std::uint8_t*, int) override {}
    void printValue32(std::int32_t, int) override {}

    std::string buildPath(std::string_view, std::string_view, std::string_view) override {
        return {};
    }

    void readContext(HostContext&) override {}
    void writeContext(const HostContext&) override {}

    void showText(std::string_view) override {}
    std::string messageText(int, int, const MessageParams&, std::string_view) override {
        return {};
    }
    void showMessage(int, int, const MessageParams&, std::string_view) override {}

    Status beginTransaction() override { return st::kOk; }
    Status abortTransaction() override { return st::kOk; }
    Status commitTransaction() override { return st::kOk; }

    void keyPrompt(std::string_view) override {}
    void waitKey() override {}

    void setPromptLine(int) override {}
    void setPromptColumn(int) override {}
    void savePromptLine() override {}
    void restorePromptLine() override {}

    void closeWindow() override {}
    void refresh() override {}
    void endOfRunNotice(int) override {}
    void openWindow(int, int, int, int) override {}
    void setCursorInWindow(int, int) override {}
    void setCursor(int, int) override {}
    void writeText(int, std::string_view) override {}
    void writeNumber(int, int, std::int32_t) override {}
    void writeTextAt(int, int, std::string_view) override {}
    int screenRows() override { return 25; }

    void finishImport(std::string_view, Status& status) override { status = st::kOk; }

    std::string leftHeaderText() override { return {}; }
    std::string rightHeaderText() override { return {}; }

    void importRequest(RunRequest&) override {}

    bool acquireLock(int, int, int) override { return true; }
    void releaseLock(int, int, int) override {}
};

}  // namespace itpost::testing
