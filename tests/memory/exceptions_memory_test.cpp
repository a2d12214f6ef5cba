// itpost exceptions of a run that rejected 1,000,000 entries, in each of its forms (the report,
// --json, --csv, --html): each shows every entry, and holds no more memory than it does for a run
// of ten rejected entries, give or take 32 MiB. The output is read as it comes and never kept,
// so that the test needs the run's files on disk and nothing more. Under AddressSanitizer, where
// memory figures say nothing of the program, the run is of 20,000 entries and the bound is not
// asked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/sanitizers.h"
#include "support/temp_dir.h"

namespace itpost {
namespace {

using testing::Itpost;
using testing::Outcome;
using testing::TempDir;

// Under AddressSanitizer a run of a million entries takes long, and its peak says nothing.
constexpr bool kMeasured = testing::kPeakMemoryMeasured;
constexpr std::int64_t kEntries = kMeasured ? 1000000 : 20000;
constexpr long kBoundKib = 32 * 1024;

// What a command printed on its standard output, read as it came: how many bytes, how many times
// each of some texts stood in it, its start and its end.
struct Streamed {
    int status = -1;
    long peakKib = 0;
    std::uint64_t bytes = 0;
    std::vector<std::int64_t> marks;
    std::string head, tail;
    std::string err;
};

Streamed RunStreamed(const TempDir& dir, std::vector<std::string> args,
                     const std::vector<std::string>& marks) {
    constexpr std::size_t kKept = 64 * 1024;
    Streamed s;
    s.marks.assign(marks.size(), 0);
    std::size_t longest = 1;
    for (const std::string& mark : marks) longest = std::max(longest, mark.size());
    args.insert(args.begin(), ITPOST_BINARY);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipe[2];
    if (::pipe(pipe) != 0) return s;
    const std::string err = dir.file("streamed.err");
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        if (e < 0 || in < 0) ::_exit(126);
        ::dup2(pipe[1], 1);
        ::dup2(e, 2);
        ::dup2(in, 0);
        ::close(pipe[0]);
        ::close(pipe[1]);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipe[1]);
    std::vector<char> buffer(1 << 20);
    std::string carry;  // the end of the last piece, where a mark may begin
    for (ssize_t n; (n = ::read(pipe[0], buffer.data(), buffer.size())) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        const std::string_view piece(buffer.data(), static_cast<std::size_t>(n));
        s.bytes += piece.size();
        if (s.head.size() < kKept) s.head.append(piece.substr(0, kKept - s.head.size()));
        s.tail.append(piece);
        if (s.tail.size() > kKept) s.tail.erase(0, s.tail.size() - kKept);
        std::string text = carry;
        text.append(piece);
        // A mark is counted where it ends past the carried bytes, so that none is counted twice.
        for (std::size_t m = 0; m < marks.size(); ++m)
            for (std::size_t at = text.find(marks[m]); at != std::string::npos;
                 at = text.find(marks[m], at + 1))
                if (at + marks[m].size() > carry.size()) ++s.marks[m];
        const std::size_t keep = std::min(text.size(), longest - 1);
        carry = text.substr(text.size() - keep);
    }
    ::close(pipe[0]);
    int ws = 0;
    struct rusage usage {};
    if (::wait4(pid, &ws, 0, &usage) == pid) {
        if (WIFEXITED(ws)) s.status = WEXITSTATUS(ws);
        s.peakKib = usage.ru_maxrss;
    }
    s.err = dir.read("streamed.err");
    return s;
}

// A CSV import of entries each rejected for its department, which the company lacks.
std::string Import(const TempDir& dir, const std::string& name, std::int64_t entries) {
    const std::string path = dir.file(name);
    std::ofstream out(path, std::ios::binary);
    out << "Item ID,Description,Department ID,Buyer ID\r\n";
    for (std::int64_t i = 0; i < entries; ++i)
        out << "HT " << 1000 + i % 90000 << ",Thing " << i << ",99,J\r\n";
    return path;
}

TEST(ExceptionsMemory, AMillionRejectedEntriesAreShownInEveryFormInTheMemoryOfTen) {
    const TempDir dir;
    const std::string data = dir.file("company");
    Outcome r = Itpost(dir, {"setup", "--data", data, ITPOST_SOURCE_DIR "/examples/company.json"});
    ASSERT_EQ(0, r.status) << r.err;
    for (const auto& [name, entries] :
         {std::pair<std::string, std::int64_t>{"TEN", 10}, {"MANY", kEntries}}) {
        r = Itpost(dir,
                   {"post", "--data", data, "--import", Import(dir, name + ".csv", entries),
                    "--layout", "CSV", "--exceptions", name, "--date", "2026-03-16", "--quiet"});
        ASSERT_EQ(1, r.status) << r.out << r.err;
    }
    // For each form: a text each entry shows once, and texts the whole shows once each (those
    // of the run of ten in brackets).
    const struct {
        const char* form;  // the option; none for the report
        std::string each;
        std::vector<std::string> once;
        std::string endsWith;
    } forms[] = {
        {nullptr, "Edit Inventory Items", {"Rejected entries file (CSV): "}, "it rejects.)\n"},
        {"--json", "\"rejectedEntries\": ", {}, "}\n"},
        {"--csv", ",Department ID,99,", {"Entry,Line,Item ID,Field,Value,Message\r\n"}, "ID.\r\n"},
        {"--html",
         "<tr data-e=\"",
         {"<b id=\"count-entries\">[]</b>rejected entries", "<b id=\"count-errors\">[]</b>errors",
          "<tr data-e=\"[-1]\"", "\"b\":\"HT 1000,Thing 0,99,J\""},
         "</html>\n"},
    };
    for (const auto& f : forms) {
        SCOPED_TRACE(f.form ? f.form : "the report");
        auto marks = [&](std::int64_t entries) {
            std::vector<std::string> all = {f.each};
            for (std::string once : f.once) {
                for (const auto& [bracket, value] :
                     {std::pair<std::string, std::int64_t>{"[]", entries}, {"[-1]", entries - 1}})
                    if (const std::size_t at = once.find(bracket); at != std::string::npos)
                        once.replace(at, bracket.size(), std::to_string(value));
                all.push_back(once);
            }
            return all;
        };
        std::vector<std::string> args = {"exceptions", "--data", data, "TEN"};
        if (f.form) args.push_back(f.form);
        const Streamed small = RunStreamed(dir, args, marks(10));
        ASSERT_EQ(0, small.status) << small.err;
        args[3] = "MANY";
        const Streamed s = RunStreamed(dir, args, marks(kEntries));
        ASSERT_EQ(0, s.status) << s.err;
        EXPECT_NE(s.tail.find(f.endsWith), std::string::npos) << s.tail.substr(s.tail.size() / 2);
        for (const Streamed* run : {&small, &s}) {
            const std::int64_t entries = run == &small ? 10 : kEntries;
            if (f.form && std::string(f.form) == "--json") {
                const nlohmann::json summary = nlohmann::json::parse(run->head);
                EXPECT_EQ(summary["rejectedEntries"], entries);
                EXPECT_EQ(summary["errors"], entries);
                EXPECT_EQ(summary["run"]["rejected"], entries);
            } else {
                std::vector<std::int64_t> expected(run->marks.size(), 1);
                expected[0] = entries;
                EXPECT_EQ(run->marks, expected) << entries << " entries";
            }
        }
        std::cout << (f.form ? f.form : "report") << ": " << s.bytes << " bytes, peak " << s.peakKib
                  << " KiB (" << small.peakKib << " KiB for ten entries)\n";
        if (kMeasured) {
            EXPECT_LE(s.peakKib, small.peakKib + kBoundKib) << "against " << small.peakKib;
        }
    }
}

}  // namespace
}  // namespace itpost
