// The store setting: what is read as SQLite, what as a PostgreSQL connection string, what is
// refused (a password above all), and store.conf of a data directory.
#include "host/records/store_settings.h"

#include <gtest/gtest.h>

#include "support/host_devices.h"

namespace itpost {
namespace {

using testing::ScratchDirectory;

// Accepted rows must also survive being written out and read back; refused rows are checked only
// for their message, so what s holds after a refusal is left open.
TEST(StoreSettings, TextsAreReadAsSqliteOrAConnectionOrRefused) {
    struct {
        const char* text;
        bool ok;
        bool postgres;
        const char* says;  // part of the refusal
    } cases[] = {
        {"", true, false, ""},
        {"  SQLite \n", true, false, ""},
        {"host=/run/postgresql dbname=company", true, true, ""},
        {"postgresql:///company?host=/run/postgresql", true, true, ""},
        {"postgres://station@db.example/company", true, true, ""},
        {"host=db dbname=company password=hunter2", false, false, "holds a password"},
        {"postgresql://station:hunter2@db/company", false, false, "holds a password"},
        {"host=db sslpassword=hunter2", false, false, "holds a password"},
        {"dbname='host=db password=hunter2'", false, false, "itself a connection string"},
        {"dbname=postgresql://u:hunter2@db/x", false, false, "itself a connection string"},
        {"company", false, false, "neither"},
        {"host=db nosuchkey=hunter2", false, false, "neither"},
        {"postgresql://u@db/x?%zzhunter2", false, false, "neither"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts from a connection rather than the default, so the rows read as SQLite pass only
        // if the parser replaces the old value.
        StoreSettings s{"was"};
        std::string error;
        EXPECT_EQ(c.ok, ParseStoreSetting(c.text, s, error)) << error;
        if (!c.ok) {
            EXPECT_NE(std::string::npos, error.find(c.says)) << error;
            // Holds for the malformed rows too: a message that quoted the unreadable text, such as
            // the bad escape before hunter2, would show the secret.
            EXPECT_EQ(std::string::npos, error.find("hunter2")) << error;
            continue;
        }
        EXPECT_EQ(c.postgres, s.postgres());
        // The written text need not equal the input, as with "  SQLite \n"; only the settings read
        // from it must be equal.
        StoreSettings again;
        EXPECT_TRUE(ParseStoreSetting(StoreSettingText(s), again, error));
        EXPECT_EQ(s, again);
    }
}

TEST(StoreSettings, AShownConnectionHasNoPassword) {
    // The whole string is compared, so order counts: the URI and the keyword form below both come
    // out with dbname before host, whatever order they came in.
    EXPECT_EQ("user=station dbname=company host=db",
              ScrubConnection("postgresql://station:hunter2@db/company"));
    EXPECT_EQ("dbname='my company' host=/run/postgresql",
              ScrubConnection("host=/run/postgresql password=hunter2 dbname='my company'"));
    // With no way to tell which part is the password, the whole text is withheld.
    EXPECT_EQ("(a connection string that cannot be read)", ScrubConnection("x hunter2"));
    EXPECT_EQ("SQLite (records.db in the data directory)", DescribeStore({}));
    EXPECT_EQ("PostgreSQL database dbname=company", DescribeStore({"dbname=company"}));
}

TEST(StoreSettings, StoreConfIsKeptInTheDataDirectory) {
    ScratchDirectory dir;
    // Not the default, so a load that succeeds without touching s would fail the check below.
    StoreSettings s{"x"};
    std::string error;
    ASSERT_TRUE(LoadStoreSetting(dir.path(), s, error)) << error;
    EXPECT_FALSE(s.postgres()) << "no store.conf: SQLite";

    const StoreSettings pg{"host=/run/postgresql dbname=company"};
    // s is SQLite at this point, so the equality after the load can only come from the saved file.
    ASSERT_TRUE(SaveStoreSetting(dir.path(), pg, error)) << error;
    ASSERT_TRUE(LoadStoreSetting(dir.path(), s, error)) << error;
    EXPECT_EQ(pg, s);

    // A password put in by hand is refused on reading, and not shown.
    testing::WriteWholeFile(dir.file("store.conf"), "# edited\n\nhost=db password=hunter2\n");
    EXPECT_FALSE(LoadStoreSetting(dir.path(), s, error));
    EXPECT_NE(std::string::npos, error.find("store.conf")) << error;
    EXPECT_EQ(std::string::npos, error.find("hunter2")) << error;
    // The password rule holds on writing as well, so a setting built in code cannot bypass the
    // parser's refusal.
    EXPECT_FALSE(SaveStoreSetting(dir.path(), StoreSettings{"host=db password=hunter2"}, error));

    // A file with no setting line counts as SQLite, just like an absent file, and is no error.
    testing::WriteWholeFile(dir.file("store.conf"), "# only a comment\n");
    ASSERT_TRUE(LoadStoreSetting(dir.path(), s, error)) << error;
    EXPECT_FALSE(s.postgres());

    // The directory was never created, and saving into it must report failure.
    EXPECT_FALSE(SaveStoreSetting(dir.file("missing"), pg, error));
}

}  // namespace
}  // namespace itpost
