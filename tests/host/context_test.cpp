/*
 * Checks how the context settings travel between context.json in a directory, a ContextSettings
 * value and the HostContext record. Loading fills the settings from the file, setSettings replaces
 * them in memory, save writes them out, and record builds a HostContext from them with the date it
 * is given. Tests that save read the result through a second ContextFile, so that the values must
 * come from the disk and not from the first object. Each test works in its own TempDir.
 */
#include "host/context.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "support/host_devices.h"
#include "support/temp_dir.h"

namespace itpost {
namespace {

using testing::ReadWholeFile;
using testing::TempDir;
using testing::WriteWholeFile;

TEST(ContextFile, DefaultsWhenNeverWritten) {
    TempDir dir;
    ContextFile f(dir.path());
    std::string error;
    // A missing file is not an error: load succeeds and leaves the defaults.
    ASSERT_TRUE(f.load(error)) << error;
    EXPECT_EQ(f.settings(), ContextSettings{});
    const HostContext ctx = f.record(45000);
    EXPECT_EQ(ctx.PageLength, 66);
    EXPECT_EQ(ctx.PrintSetting358, 0);
    EXPECT_EQ(ctx.PrintSetting398, 0);
    EXPECT_EQ(ctx.PrintDestination.view(), "Print");
    EXPECT_TRUE(ctx.DataPath1.empty());
    EXPECT_TRUE(ctx.DataPath2.empty());
    EXPECT_EQ(ctx.CurrentDate, 45000);
}

TEST(ContextFile, SavedSettingsAreReadBackAndUnknownKeysKept) {
    TempDir dir;
    WriteWholeFile(dir.file("context.json"), R"({"PageLength": 60, "Operator": "kim"})");
    ContextFile f(dir.path());
    std::string error;
    ASSERT_TRUE(f.load(error)) << error;
    EXPECT_EQ(f.settings().pageLength, 60);

    // Starts from the loaded settings, so the page length of 60 must survive the save along with
    // the changed fields.
    ContextSettings s = f.settings();
    s.dataPath1 = "CO1";
    s.dataPath2 = "IC";
    s.printSetting358 = -1;
    s.printSetting398 = 7;
    s.printDestination = "Disk";
    f.setSettings(s);
    ASSERT_TRUE(f.save(error)) << error;

    ContextFile again(dir.path());
    ASSERT_TRUE(again.load(error)) << error;
    EXPECT_EQ(again.settings(), s);
    EXPECT_NE(ReadWholeFile(dir.file("context.json")).find("\"Operator\": \"kim\""),
              std::string::npos);
    // Nothing but the file itself is left behind.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    // A temporary file left by save would make this 2.
    EXPECT_EQ(entries, 1);
}

TEST(ContextFile, ANameInTheWayOfTheTemporaryFileIsNeverWrittenThrough) {
    // Whatever stands where the temporary file would go - a link to another file, or a file a
    // killed run of the same process id left - stays as it is, and the record is still saved.
    struct Case {
        const char* what;
        bool link;
    } cases[] = {{"a link", true}, {"a left file", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string victim = dir.write("victim.txt", "not the context\n");
        // The process id is part of the name, so the obstacle has to be built with this process's
        // own id.
        const std::string temp = dir.file("context.json.tmp" + std::to_string(::getpid()));
        if (c.link)
            ASSERT_EQ(::symlink(victim.c_str(), temp.c_str()), 0);
        else
            WriteWholeFile(temp, "left\n");
        ContextFile f(dir.path());
        ContextSettings s;
        s.pageLength = 60;
        f.setSettings(s);
        std::string error;
        ASSERT_TRUE(f.save(error)) << error;
        // Had save written through the link, the victim would now hold the settings.
        EXPECT_EQ(ReadWholeFile(victim), "not the context\n");
        EXPECT_EQ(std::filesystem::is_symlink(temp), c.link);
        // Renaming the link itself onto context.json would also leave the victim's text alone, but
        // the context would then be a link to it.
        EXPECT_FALSE(std::filesystem::is_symlink(f.path()));
        ContextFile back(dir.path());
        ASSERT_TRUE(back.load(error)) << error;
        EXPECT_EQ(back.settings().pageLength, 60);
    }
}

// Takes a record to settings and back to a record, without a file. "ABCDEFGH" fills all 8
// characters DataPath1 may hold, so a conversion that gave up one place to a terminator would show
// here.
TEST(ContextFile, RecordRoundTrip) {
    HostContext ctx{};
    ctx.DataPath1.assign("ABCDEFGH");
    ctx.DataPath2.assign("XYZ");
    ctx.PrintSetting358 = -1;
    ctx.PrintSetting398 = 0;
    ctx.PageLength = 66;
    ctx.PrintDestination.assign("Disk");
    const ContextSettings s = ContextFile::FromRecord(ctx);
    EXPECT_EQ(s.dataPath1, "ABCDEFGH");
    EXPECT_EQ(s.printSetting358, -1);
    TempDir dir;
    ContextFile f(dir.path());
    f.setSettings(s);
    const HostContext back = f.record(1);
    // Compares the whole field byte by byte, including whatever it stores besides the visible
    // text.
    EXPECT_EQ(std::memcmp(&back.DataPath1, &ctx.DataPath1, sizeof ctx.DataPath1), 0);
    EXPECT_EQ(back.PrintDestination.view(), "Disk");
    EXPECT_EQ(back.PrintSetting358, -1);
}

// Covers text that does not parse, JSON that is not an object, and single values of the wrong
// type, length or range. 70000 is a whole number and is still refused, because the range counts
// too.
TEST(ContextFile, DamagedFileIsRefusedWithItsReason) {
    struct Case {
        const char* content;
        const char* reason;
    } cases[] = {
        {"{not json", "not a valid JSON object"},
        {"[1, 2]", "not a valid JSON object"},
        {R"({"DataPath1": "TOOLONGPATH"})", "DataPath1 holds at most 8 characters"},
        {R"({"PrintDestination": 5})", "PrintDestination must be a text"},
        {R"({"PageLength": "66"})", "PageLength must be a whole number"},
        {R"({"PageLength": 70000})", "PageLength must be a whole number"},
        {R"({"PrintSetting398": -1})", "PrintSetting398 must be a whole number from 0 to 255"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        WriteWholeFile(dir.file("context.json"), c.content);
        ContextFile f(dir.path());
        std::string error;
        EXPECT_FALSE(f.load(error)) << c.content;
        // Only a part of the message is looked for, so the wording around the reason may change
        // without breaking the test.
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(f.settings(), ContextSettings{}) << c.content;  // nothing half-read
    }
}

TEST(ContextFile, SaveIntoAMissingDirectoryFails) {
    TempDir dir;
    // The directory "gone" is never created, and save has to report that instead of making it.
    ContextFile f(dir.file("gone"));
    std::string error;
    EXPECT_FALSE(f.save(error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace itpost
