// A host that passes every service on to another host. A test derives from it and overrides
// exactly the service it wants to fail (an add, a write, a lock, the clock); everything else is
// served by the real host underneath.
#pragma once
#include "host/host.h"

namespace itpost {

class ForwardingHost : public Host {
  public:
    explicit ForwardingHost(Host& target) : target_(target) {}
    Host& target() { return target_; }

    void decArith(DecOp op, const Decimal& a, const Decimal& b, Decimal& result) override {
        target_.decArith(op, a, b, result);
    }
    void decSqrt(const Decimal& a, Decimal& result) override { target_.decSqrt(a, result); }
    bool decCompare(DecCmp code, const Decimal& a, const Decimal& b) override {
        return target_.decCompare(code, a, b);
    }
    Status decFromText(std::string_view text, Decimal& result) override {
        return target_.decFromText(text, result);
    }
    void decFromLong(std::int32_t v, Decimal& result) override { target_.decFromLong(v, result); }
    std::int32_t decToLong(const Decimal& a) override { return target_.decToLong(a); }
    void decRescale(int places, Decimal& a, int mode) override {
        target_.decRescale(places, a, mode);
    }

    void declareFile(const FileSchema& schema) override { target_.declareFile(schema); }
    void openKeyedFile(Status& status, std::string_view path, int keyPath, int word,
                       Handle& handle) override {
        target_.openKeyedFile(status, path, keyPath, word, handle);
    }
    void addRecord(Status& status, Handle h, const void* record) override {
        target_.addRecord(status, h, record);
    }
    void readRecord(Status& status, Handle h, void* record, int mode) override {
        target_.readRecord(status, h, record, mode);
    }
    void rewriteRecord(Status& status, Handle h, const void* record) override {
        target_.rewriteRecord(status, h, record);
    }
    void openRecordFile(Status& status, Handle& handle, std::string_view path) override {
        target_.openRecordFile(status, handle, path);
    }
    void readRecordNumber(Status& status, Handle h, void* record, std::int32_t number) override {
        target_.readRecordNumber(status, h, record, number);
    }
    void writeRecordNumber(Status& status, Handle h, const void* record,
                           std::int32_t number) override {
        target_.writeRecordNumber(status, h, record, number);
    }
    void closeRecordFile(Status& status, Handle h) override { target_.closeRecordFile(status, h); }

    void startReport(Status& status, const Text<9>& name, int a, int b, int c, int d,
                     int pageLength, std::string_view text) override {
        target_.startReport(status, name, a, b, c, d, pageLength, text);
    }
    void newPage() override { target_.newPage(); }
    void printRight(int endColumn, std::string_view text) override {
        target_.printRight(endColumn, text);
    }
    void printText(int column, std::string_view text) override { target_.printText(column, text); }
    void printCentred(int column, std::string_view text) override {
        target_.printCentred(column, text);
    }
    void endLine() override { target_.endLine(); }
    void endReport() override { target_.endReport(); }
    void printDecimalRight(const Decimal& value, int endColumn) override {
        target_.printDecimalRight(value, endColumn);
    }
    void printDecimalRight2(const Decimal& value, int endColumn, int flags) override {
        target_.printDecimalRight2(value, endColumn, flags);
    }
    void printNumberRight(std::int32_t value, int endColumn) override {
        target_.printNumberRight(value, endColumn);
    }
    void printNumberAt(std::int32_t value, int column) override {
        target_.printNumberAt(value, column);
    }
    void printYesNo(std::int16_t flag, int column) override { target_.printYesNo(flag, column); }
    void printBytes6(const std::uint8_t* value, int column) override {
        target_.printBytes6(value, column);
    }
    void printValue32(std::int32_t value, int column) override {
        target_.printValue32(value, column);
    }

    std::string buildPath(std::string_view name, std::string_view path1,
                          std::string_view path2) override {
        return target_.buildPath(name, path1, path2);
    }
    Status removeFile(std::string_view path) override { return target_.removeFile(path); }

    void readContext(HostContext& ctx) override { target_.readContext(ctx); }
    void writeContext(const HostContext& ctx) override { target_.writeContext(ctx); }
    void setRunContext(const HostContext& ctx) override { target_.setRunContext(ctx); }

    void showText(std::string_view text) override { target_.showText(text); }
    std::string messageText(int number, int group, const MessageParams& params,
                            std::string_view label) override {
        return target_.messageText(number, group, params, label);
    }
    void showMessage(int number, int group, const MessageParams& params,
                     std::string_view label) override {
        target_.showMessage(number, group, params, label);
    }
    void setTextParameter(std::string_view text, int n, MessageParams& params) override {
        target_.setTextParameter(text, n, params);
    }
    void setNumberParameter(std::int32_t value, int n, MessageParams& params) override {
        target_.setNumberParameter(value, n, params);
    }

    Status beginTransaction() override { return target_.beginTransaction(); }
    Status abortTransaction() override { return target_.abortTransaction(); }
    Status commitTransaction() override { return target_.commitTransaction(); }
    Status beginTrial() override { return target_.beginTrial(); }
    Status endTrial() override { return target_.endTrial(); }
    bool beginEntryGroups() override { return target_.beginEntryGroups(); }
    bool entryPointDue() override { return target_.entryPointDue(); }
    Status keepEntryPoint(const RunPoint& point) override { return target_.keepEntryPoint(point); }
    Status endEntryGroups(const RunPoint& point) override { return target_.endEntryGroups(point); }
    void abandonEntryGroups() override { target_.abandonEntryGroups(); }

    void keyPrompt(std::string_view text) override { target_.keyPrompt(text); }
    void waitKey() override { target_.waitKey(); }

    void setPromptLine(int value) override { target_.setPromptLine(value); }
    void setPromptColumn(int value) override { target_.setPromptColumn(value); }
    void savePromptLine() override { target_.savePromptLine(); }
    void restorePromptLine() override { target_.restorePromptLine(); }

    void closeWindow() override { target_.closeWindow(); }
    void refresh() override { target_.refresh(); }
    void showProgress(std::int64_t done, std::int64_t total, std::int64_t records) override {
        target_.showProgress(done, total, records);
    }
    void endOfRunNotice(int code) override { target_.endOfRunNotice(code); }
    void openWindow(int left, int top, int right, int bottom) override {
        target_.openWindow(left, top, right, bottom);
    }
    void setCursorInWindow(int column, int row) override { target_.setCursorInWindow(column, row); }
    void setCursor(int column, int row) override { target_.setCursor(column, row); }
    void writeText(int attribute, std::string_view text) override {
        target_.writeText(attribute, text);
    }
    void writeNumber(int attribute, int width, std::int32_t value) override {
        target_.writeNumber(attribute, width, value);
    }
    void writeTextAt(int column, int row, std::string_view text) override {
        target_.writeTextAt(column, row, text);
    }
    std::string choiceText(int position, std::string_view text, std::string_view list,
                           int width) override {
        return target_.choiceText(position, text, list, width);
    }
    int screenRows() override { return target_.screenRows(); }

    void finishImport(std::string_view importPath, Status& status) override {
        target_.finishImport(importPath, status);
    }

    Status textToInt16(std::string_view text, std::int16_t& value) override {
        return target_.textToInt16(text, value);
    }
    Status textToInt32(std::string_view text, std::int32_t& value) override {
        return target_.textToInt32(text, value);
    }
    std::string dayDigits(std::int32_t day) override { return target_.dayDigits(day); }
    std::int32_t makeDate(int month, int day, int year) override {
        return target_.makeDate(month, day, year);
    }
    std::string numberText(std::int32_t value) override { return target_.numberText(value); }
    std::string leftHeaderText() override { return target_.leftHeaderText(); }
    std::string rightHeaderText() override { return target_.rightHeaderText(); }
    Charset codePage() override { return target_.codePage(); }

    void importRequest(RunRequest& request) override { target_.importRequest(request); }

    bool acquireLock(int a, int b, int c) override { return target_.acquireLock(a, b, c); }
    void releaseLock(int a, int b, int c) override { target_.releaseLock(a, b, c); }

    bool interrupted() override { return target_.interrupted(); }

  private:
    Host& target_;
};

}  // namespace itpost
