// A rejected line longer than the record buffer is copied to the rejected entries file in
// pieces. `itpost post` killed with SIGKILL while it copies such lines leaves a file that, read
// as a text file is read, holds whole import lines only.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "support/company_fixture.h"
#include "support/host_devices.h"
#include "support/reliability.h"
#include "support/temp_dir.h"

namespace itpost {
namespace {

TEST(KillLoop, AKillWhileALongRejectedLineIsCopiedLeavesNoPartOfIt) {
    testing::CompanyFixture company(testing::ExampleCompany());
    ASSERT_TRUE(company.ok()) << company.error();
    const testing::TempDir& dir = company.temp();
    // Lines of 8 MiB (each one unreadable entry, copied whole) between ordinary ones.
    std::string import;
    for (int i = 0; i < 6; ++i) {
        import += "\"HT " + std::to_string(2000 + i) + "\",\"ok\",10\r\n";
        import += "\"HT " + std::to_string(3000 + i) + "\",\"" + std::string(8 << 20, 'x') +
                  std::to_string(i) + "\",10\r\n";
    }
    const std::string importPath = dir.write("long.del", import);
    const std::string fields = dir.write("f.fld", "ItemID,21\nDescription,40\nDepartmentID,4\n");
    const std::string rejected = company.dataDirectory() + "/EXC.DEL";

    std::mt19937 rng(20261225);
    int cut = 0;
    for (int kill = 0; kill < 12; ++kill) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (!::freopen("/dev/null", "w", stdout)) ::_exit(127);
            ::execl(ITPOST_BINARY, ITPOST_BINARY, "post", "--data", company.dataDirectory().c_str(),
                    "--import", importPath.c_str(), "--layout", "DEL", "--fields", fields.c_str(),
                    "--exceptions", "EXC", "--quiet", "--again", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Somewhere in the run: the copies of the long lines take most of it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 400));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (WIFSIGNALED(status)) ++cut;
        const std::vector<std::string> faults =
            testing::RejectedLinesNotInImport(testing::ReadWholeFile(rejected), import);
        EXPECT_TRUE(faults.empty()) << "kill " << kill << ": " << faults.front();
    }
    // The loop is only worth its time if some of the runs were cut short.
    EXPECT_GT(cut, 0);
}

}  // namespace
}  // namespace itpost
