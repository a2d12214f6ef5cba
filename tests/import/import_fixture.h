// Fixture of the import reader tests: a real host on a fresh data directory, the import and field
// description files written from the test's own text, and the reader under test.
#pragma once
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/real_host.h"
#include "import/reader.h"
#include "support/temp_dir.h"

namespace itpost::testing {

// A device that fails the Nth write it is given, half of its bytes reaching the file first (a
// disk that fills up, or fails, in the middle of a write), with the error given.
class FailingWriter : public TextFileWriter {
  public:
    explicit FailingWriter(int failAt, int error = EIO) : failAt_(failAt), error_(error) {}
    ssize_t Write(FileHandle handle, const void* buffer, std::size_t count) override {
        if (++calls_ != failAt_) return TextFileWriter::Write(handle, buffer, count);
        const ssize_t half = TextFileWriter::Write(handle, buffer, count / 2);
        if (half < 0) return half;
        errno = error_;
        return -1;
    }

  private:
    int failAt_;
    int error_;
    int calls_ = 0;
};

class ImportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dataDir = dir.makeDirectory("data");
        NewHost();
    }
    // A fresh host on the data directory (it reads the directory's context file) and reader.
    void NewHost() {
        reader.reset();
        RealHostOptions options;
        options.dataDirectory = dataDir;
        host = std::make_unique<RealHost>(options);
        reader = std::make_unique<ImportReader>(*host);
    }

    // Writes the description and the import file (in the test directory, not the data
    // directory) and opens the import.
    Status Open(std::string_view description, std::string_view importBytes, int layout,
                std::string_view exceptions = "EXC") {
        descPath = dir.write("fields.txt", description);
        importPath = dir.write("import.dat", importBytes);
        return OpenPaths(layout, exceptions);
    }
    Status OpenPaths(int layout, std::string_view exceptions = "EXC") {
        Status status = 0;
        reader->OpenImport(importPath, descPath, Text<9>::From(exceptions),
                           static_cast<std::uint16_t>(layout), fieldCount, status);
        if (status == 0) reader->MatchFieldNames(kItemFieldNames);
        return status;
    }

    // Every field of the next record through ReadString (255 characters); empty when the
    // import has ended.
    std::vector<std::string> NextFields() {
        Status status = 0;
        reader->NextImportRecord(status);
        if (status != 0) return {};
        std::vector<std::string> out;
        for (int i = 0; i < reader->FieldCount(); ++i) {
            Status s = 0;
            std::string_view v = reader->ReadString(255, 255, s);
            out.push_back(s == 0 ? std::string(v) : std::string("<101>"));
        }
        return out;
    }

    // Message numbers shown so far, as (number, group).
    std::vector<std::pair<int, int>> Messages() const {
        std::vector<std::pair<int, int>> out;
        for (const ShownMessage& m : host->shownMessages()) out.emplace_back(m.number, m.group);
        return out;
    }

    TempDir dir;
    std::string dataDir;
    std::unique_ptr<RealHost> host;
    std::unique_ptr<ImportReader> reader;
    std::string importPath, descPath;
    std::int16_t fieldCount = 0;
};

}  // namespace itpost::testing
