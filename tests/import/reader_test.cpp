// The import as a whole: opening and the requests it refuses, the record step and where each
// record came from, the rejected entries file, closing and the end-of-import call.
#include <unistd.h>

#include "import_fixture.h"

namespace itpost::testing {
namespace {

const char* kTwoFields = "ItemID,21\r\nDescription,40\r\n";

TEST_F(ImportTest, LayoutKeywords) {
    EXPECT_EQ(ImportReader::LayoutKeyword(0).str(), "SDF");
    EXPECT_EQ(ImportReader::LayoutKeyword(1).str(), "DEL");
    EXPECT_EQ(ImportReader::LayoutKeyword(2).str(), "DIF");
    EXPECT_EQ(ImportReader::LayoutKeyword(3).str(), "TBX");
    EXPECT_EQ(ImportReader::LayoutKeyword(4).str(), "CSV");
    EXPECT_EQ(ImportReader::LayoutKeyword(6).str(), "XLSX");
    EXPECT_EQ(ImportReader::LayoutKeyword(7).str(), "ODS");
    EXPECT_EQ(ImportReader::LayoutKeyword(9).str(), "");
    EXPECT_EQ(ImportReader::LayoutKeyword(255).str(), "");
}

TEST_F(ImportTest, AnImportFileThatCannotBeOpenedEndsWithoutAMessage) {
    descPath = dir.write("fields.txt", kTwoFields);
    importPath = dir.file("missing.del");
    EXPECT_EQ(OpenPaths(kLayoutDEL), st::kFileNotFound);
    EXPECT_TRUE(Messages().empty());
    EXPECT_FALSE(reader->IsOpen());
}

// A layout without a reader would read nothing for ever: refused before any entry is read.
TEST_F(ImportTest, LayoutsWithoutAReaderAreRefused) {
    struct Case {
        int code;
        std::string parameter;
    } cases[] = {{kLayoutNone, "5"}, {9, "9"}, {0x109, "9"}};
    for (const Case& c : cases) {
        NewHost();
        EXPECT_EQ(Open(kTwoFields, "A001,x\r\n", c.code), kRefusedRequest) << c.code;
        ASSERT_EQ(host->shownMessages().size(), 1u);
        const ShownMessage& m = host->shownMessages()[0];
        EXPECT_EQ(m.number, importmsg::kNoReader);
        EXPECT_EQ(m.group, 8);
        EXPECT_EQ(m.label, "OpenImport");
        EXPECT_EQ(MessageParameter(m.params, 1), c.parameter);
        EXPECT_FALSE(reader->IsOpen());
        Status status = 0;
        reader->NextImportRecord(status);
        EXPECT_EQ(status, st::kNoImport);
    }
}

TEST_F(ImportTest, ExceptionsNamesMustBePlainNames) {
    const std::string names[] = {"", "../EXC", "a/b", "..", "   ", std::string("E\0X", 3), "x\\y"};
    for (const std::string& name : names) {
        NewHost();
        EXPECT_EQ(Open(kTwoFields, "A001,x\r\n", kLayoutDEL, name), kRefusedRequest) << name;
        EXPECT_EQ(Messages(),
                  (std::vector<std::pair<int, int>>{{importmsg::kBadExceptionsName, 8}}))
            << name;
        EXPECT_FALSE(reader->IsOpen());
    }
    NewHost();
    EXPECT_EQ(Open(kTwoFields, "A001,x\r\n", kLayoutDEL, "EXC-2.a"), 0);
}

// Re-importing a corrected EXC.DEL under the exceptions name EXC would empty the file being
// read: refused before anything is written, whatever name reaches the same file.
TEST_F(ImportTest, TheRejectedEntriesFileIsNeverTheImportFile) {
    const std::string content = "A001,first\r\nA002,second\r\n";
    descPath = dir.write("fields.txt", kTwoFields);
    struct Case {
        const char* how;
        std::string importPath;
    } cases[] = {
        {"the same path", dataDir + "/EXC.DEL"},
        {"through a dot", dataDir + "/./EXC.DEL"},
        {"a hard link", dir.file("linked.del")},
        {"a symbolic link", dir.file("symlink.del")},
    };
    for (const Case& c : cases) {
        dir.write("data/EXC.DEL", content);
        ::unlink(dir.file("linked.del").c_str());
        ::unlink(dir.file("symlink.del").c_str());
        ASSERT_EQ(::link((dataDir + "/EXC.DEL").c_str(), dir.file("linked.del").c_str()), 0);
        ASSERT_EQ(::symlink((dataDir + "/EXC.DEL").c_str(), dir.file("symlink.del").c_str()), 0);
        NewHost();
        importPath = c.importPath;
        EXPECT_EQ(OpenPaths(kLayoutDEL), kRefusedRequest) << c.how;
        ASSERT_EQ(Messages(), (std::vector<std::pair<int, int>>{{importmsg::kRejectsIsImport, 8}}))
            << c.how;
        EXPECT_EQ(MessageParameter(host->shownMessages()[0].params, 1), c.importPath);
        EXPECT_EQ(dir.read("data/EXC.DEL"), content) << c.how;
    }
    // Under another exceptions name the same file imports.
    NewHost();
    importPath = dataDir + "/EXC.DEL";
    EXPECT_EQ(OpenPaths(kLayoutDEL, "EXC2"), 0);
}

TEST_F(ImportTest, RecordsKnowTheirLineOffsetAndText) {
    const std::string import = "A1,one\r\nA2,two\nA3,three\r\rA4,four";
    ASSERT_EQ(Open(kTwoFields, import, kLayoutDEL), 0);
    struct Expect {
        std::int32_t line;
        std::int64_t offset;
        std::string text;
    } expect[] = {{1, 0, "A1,one"}, {2, 8, "A2,two"}, {3, 15, "A3,three"}, {5, 25, "A4,four"}};
    for (const Expect& e : expect) {
        Status status = 0;
        reader->NextImportRecord(status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(reader->RecordLineNumber(), e.line) << e.text;
        EXPECT_EQ(reader->RecordStartPosition(), e.offset) << e.text;
        EXPECT_EQ(reader->RecordText(), e.text);
        EXPECT_EQ(reader->CurrentFieldIndex(), 0);
    }
    Status status = 0;
    reader->NextImportRecord(status);
    EXPECT_EQ(status, st::kNotFound);
    EXPECT_EQ(reader->RecordText(), "");
    // The end read, the last record's start still holds (a run's point taken at its end says
    // where its last entry began, for a run that goes on to check).
    EXPECT_EQ(reader->RecordStartPosition(), 25);
    EXPECT_EQ(reader->PreviousRecordStartPosition(), 15);
}

// A line longer than the record buffer is one entry that cannot be read: its first 4096
// characters are the record, every value read fails, and the rest of the line is no entry of its
// own (it would be posted as an item made of the middle of a line). The rejected entries file
// gets the whole line. A line of exactly 4096 characters is whole.
TEST_F(ImportTest, ALineLongerThanTheRecordBufferIsOneUnreadableRecord) {
    const std::string longLine = std::string(4096, 'a') + std::string(5000, 'b') + "tail";
    const std::string exact(4096, 'e');
    ASSERT_EQ(Open(kTwoFields, longLine + "\r\n" + exact + "\r\nnext\r\n", kLayoutDEL), 0);
    Status status = 0;
    reader->NextImportRecord(status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(reader->RecordText(), std::string(4096, 'a'));
    EXPECT_EQ(reader->RecordLineLength(), static_cast<std::int64_t>(longLine.size()));
    EXPECT_TRUE(reader->RecordUnreadable());
    Status read = 0;
    EXPECT_EQ(reader->ReadString(255, 255, read), "");
    EXPECT_EQ(read, st::kNotFound);
    reader->CopyRejectedEntry(status);
    EXPECT_EQ(status, 0);

    reader->NextImportRecord(status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(reader->RecordText(), exact);
    EXPECT_FALSE(reader->RecordUnreadable());
    EXPECT_EQ(reader->RecordLineNumber(), 2);
    reader->CopyRejectedEntry(status);

    reader->NextImportRecord(status);  // no empty record from the exact line's line end
    ASSERT_EQ(status, 0);
    EXPECT_EQ(reader->RecordText(), "next");
    EXPECT_EQ(reader->RecordLineNumber(), 3);
    reader->NextImportRecord(status);
    EXPECT_EQ(status, st::kNotFound);
    reader->CloseImport(status);
    EXPECT_EQ(dir.read("data/EXC.DEL"), longLine + "\r\n" + exact + "\r\n\x1A");
}

// Exceptions name EXC, layout DEL: EXC.DEL in the data directory, the rejected lines as they
// stood, each with CR LF, and one Ctrl-Z at the end. An empty rejected record adds nothing.
TEST_F(ImportTest, RejectedEntriesGoToExcDelInTheDataDirectory) {
    ASSERT_EQ(Open(kTwoFields, "A1,one\nA2,\"two, too\"  \r\n\r\nA4,four\r\nA5,five", kLayoutDEL),
              0);
    EXPECT_EQ(reader->RejectedEntriesPath(), dataDir + "/EXC.DEL");
    Status status = 0;
    for (bool reject : {true, false, true, false, true}) {
        reader->NextImportRecord(status);
        ASSERT_EQ(status, 0);
        if (reject) {
            reader->CopyRejectedEntry(status);
            EXPECT_EQ(status, 0);
        }
    }
    EXPECT_TRUE(dir.exists("data/EXC.DEL"));
    reader->NextImportRecord(status);
    EXPECT_EQ(status, st::kNotFound);
    reader->CloseImport(status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(dir.read("data/EXC.DEL"), "A1,one\r\nA5,five\r\n\x1A");
    reader->FinishImport(importPath, status);
    ASSERT_EQ(host->finishedImports().size(), 1u);
    EXPECT_EQ(host->finishedImports()[0].path, importPath);
}

TEST_F(ImportTest, TheRejectedFileReplacesAnOldOneAndComesOnlyWithARejection) {
    dir.write("data/EXC.SDF", "old rejected lines\r\n\x1A");
    ASSERT_EQ(Open(kTwoFields, "A1 one\r\n", kLayoutSDF), 0);
    Status status = 0;
    reader->NextImportRecord(status);
    reader->CloseImport(status);
    EXPECT_EQ(dir.read("data/EXC.SDF"), "old rejected lines\r\n\x1A");  // nothing rejected

    ASSERT_EQ(Open(kTwoFields, "A1 one\r\n", kLayoutSDF), 0);
    reader->NextImportRecord(status);
    reader->CopyRejectedEntry(status);
    reader->CloseImport(status);
    EXPECT_EQ(dir.read("data/EXC.SDF"), "A1 one\r\n\x1A");
}

TEST_F(ImportTest, ARejectedFileThatCannotBeCreatedIsTriedAgain) {
    ASSERT_EQ(Open(kTwoFields, "A1,one\r\nA2,two\r\n", kLayoutDEL), 0);
    dir.makeDirectory("data/EXC.DEL");  // in the way
    Status status = 0;
    reader->NextImportRecord(status);
    reader->CopyRejectedEntry(status);
    EXPECT_EQ(status, st::kAccessDenied);
    ::rmdir((dataDir + "/EXC.DEL").c_str());
    reader->NextImportRecord(status);
    reader->CopyRejectedEntry(status);
    EXPECT_EQ(status, 0);
    reader->CloseImport(status);
    EXPECT_EQ(dir.read("data/EXC.DEL"), "A2,two\r\n\x1A");
}

TEST_F(ImportTest, CopyingWithoutAnOpenImportIs105) {
    Status status = 0;
    reader->CopyRejectedEntry(status);
    EXPECT_EQ(status, st::kNoImport);
}

TEST_F(ImportTest, TheRejectedFileFollowsTheHostDataPaths) {
    dir.write("data/context.json", "{\"DataPath1\": \"CO1\"}");
    dir.makeDirectory("data/CO1");
    NewHost();
    ASSERT_EQ(Open(kTwoFields, "A1,one\r\n", kLayoutDEL, "REJ"), 0);
    Status status = 0;
    reader->NextImportRecord(status);
    reader->CopyRejectedEntry(status);
    EXPECT_EQ(status, 0);
    reader->CloseImport(status);
    EXPECT_EQ(dir.read("data/CO1/REJ.DEL"), "A1,one\r\n\x1A");
}

}  // namespace
}  // namespace itpost::testing

namespace itpost::testing {
namespace {

// The text each field of the record in hand was read with, for the rejects file: the record's
// bytes, blanks around them trimmed, as long as the record is the one in hand; nothing for a
// field not read yet, not in the description, or of another name.
TEST_F(ImportTest, TheTextsOfTheRecordInHandAreKeptAsRead) {
    const char* description = "ItemID,10\r\nColour,6\r\nDescription,12\r\nDepartmentID,4\r\n";
    const struct {
        int layout;
        std::string import;
    } kLayouts[] = {
        {kLayoutDEL, "\"HT 1\",red,\"  Mug, big \",99\r\n'HT 2',,'',\r\n"},
        {kLayoutSDF, "HT 1      red     Mug, big  99\r\nHT 2\r\n"},
    };
    for (const auto& c : kLayouts) {
        SCOPED_TRACE(c.layout);
        NewHost();
        ASSERT_EQ(Open(description, c.import, c.layout), 0);
        std::string text = "-";
        EXPECT_FALSE(reader->FieldTextRead(1, text)) << "before the first record";
        EXPECT_EQ(NextFields().size(), 4u);
        const struct {
            int id;
            const char* text;  // nullptr: none
        } kFirst[] = {{1, "HT 1"}, {2, "Mug, big"}, {11, "99"}, {0, nullptr}, {4, nullptr}},
          kSecond[] = {{1, "HT 2"}, {2, ""}, {11, ""}, {0, nullptr}};
        for (const auto& f : kFirst) {
            EXPECT_EQ(reader->FieldTextRead(f.id, text), f.text != nullptr) << f.id;
            if (f.text) {
                EXPECT_EQ(text, f.text) << f.id;
            }
        }
        // The next record's texts, once read; before that, none of the first's.
        Status status = 0;
        reader->NextImportRecord(status);
        ASSERT_EQ(status, 0);
        EXPECT_FALSE(reader->FieldTextRead(1, text));
        for (int i = 0; i < reader->FieldCount(); ++i) reader->ReadString(255, 255, status);
        for (const auto& f : kSecond) {
            EXPECT_EQ(reader->FieldTextRead(f.id, text), f.text != nullptr) << f.id;
            if (f.text) {
                EXPECT_EQ(text, f.text) << f.id;
            }
        }
    }
}

}  // namespace
}  // namespace itpost::testing
