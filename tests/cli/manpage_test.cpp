// The manual page and the shell completions against the command line as it is: every command and
// option that 'itpost --help' and 'itpost COMMAND --help' list is read out of the help text (never
// listed here), so an option added without its entry in man/itpost.1 fails, and the scripts of
// 'itpost completion bash|zsh' offer every one of them. The bash completion is also driven once
// as bash-completion drives it (complete -F with COMP_WORDS and COMP_CWORD).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/cli_run.h"
#include "support/temp_dir.h"

namespace itpost {
namespace {

using testing::TempDir;

// What one --help lists: the option names ("-h", "--help", "--no-header") and the subcommands.
struct Help {
    std::vector<std::string> options;
    std::vector<std::string> subcommands;
    std::string text;
};

Help ReadHelp(const TempDir& dir, std::vector<std::string> args) {
    args.push_back("--help");
    const testing::Outcome o = testing::Itpost(dir, args);
    EXPECT_EQ(o.status, 0) << o.err;
    Help help;
    help.text = o.out;
    // An option's line starts with its names, indented by 2 (4 in an option group): "  -h,--help"
    // or "    --header,--no-header{false}"; lines of descriptions are indented further.
    static const std::regex kOption(R"(^ {2,4}(-[^ ]+))");
    static const std::regex kSubcommand(R"(^  ([a-z][a-z0-9-]*) )");
    bool inSubcommands = false;
    std::istringstream in(o.out);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (line.empty()) inSubcommands = false;
        if (line == "Subcommands:") inSubcommands = true;
        if (inSubcommands && std::regex_search(line, m, kSubcommand)) {
            help.subcommands.push_back(m[1]);
        } else if (std::regex_search(line, m, kOption)) {
            std::istringstream names(m[1].str());
            for (std::string name; std::getline(names, name, ',');)
                help.options.push_back(name.substr(0, name.find('{')));
        }
    }
    return help;
}

// The text of a part of the page: from its heading (macro .SH or .SS, title quoted or not) to
// the next heading of its level or a higher one. Empty when the page has no such heading.
std::string Part(const std::string& page, const std::string& macro, const std::string& title) {
    std::size_t at = page.find("\n" + macro + " " + title + "\n");
    if (at == std::string::npos) at = page.find("\n" + macro + " \"" + title + "\"\n");
    if (at == std::string::npos) return "";
    std::size_t end = page.find("\n.SH ", at + 1);
    if (macro == ".SS") end = std::min(end, page.find("\n.SS ", at + 1));
    return page.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Whether text holds word whole: not followed by a letter, a digit or a hyphen (roff's \- or a
// plain one), so "--data" is not found in "--date" nor "--header" in "--header-rows".
bool HoldsWord(const std::string& text, const std::string& word) {
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const std::string after = text.substr(at + word.size(), 2);
        if (after.empty()) return true;
        if (std::isalnum(static_cast<unsigned char>(after[0])) || after[0] == '-' || after == "\\-")
            continue;
        return true;
    }
    return false;
}

// An option name as roff writes it: every hyphen \-.
std::string Roff(const std::string& name) {
    std::string r;
    for (char c : name) r += c == '-' ? std::string("\\-") : std::string(1, c);
    return r;
}

std::string ReadPage() {
    std::ifstream in(ITPOST_SOURCE_DIR "/man/itpost.1", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A shell command's status and what it printed (standard output and error together).
testing::Outcome Shell(const TempDir& dir, const std::string& command) {
    const int rc =
        std::system((command + " >'" + dir.file("shell.out") + "' 2>&1 </dev/null").c_str());
    return testing::Outcome{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, dir.read("shell.out"), ""};
}

std::string Script(const TempDir& dir, const std::string& shell) {
    const testing::Outcome o = testing::Itpost(dir, {"completion", shell});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    return o.out;
}

// The lines of text from the first that matches `first` up to the first after it that matches
// `last`, or the first line alone without `last`.
std::string Lines(const std::string& text, const std::regex& first,
                  const std::regex* last = nullptr) {
    std::istringstream in(text);
    std::string block;
    for (std::string line; std::getline(in, line);) {
        if (block.empty() && !std::regex_search(line, first)) continue;
        const bool opening = block.empty();
        block += line + "\n";
        if (!last || (!opening && std::regex_search(line, *last))) break;
    }
    return block;
}

TEST(ManPage, NamesEveryCommandAndOptionTheHelpLists) {
    TempDir dir;
    const std::string page = ReadPage();
    ASSERT_FALSE(page.empty()) << "no man/itpost.1";
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "LAYOUTS",
                                "FILES", "EXIT STATUS", "ENVIRONMENT", "EXAMPLES", "SEE ALSO"})
        EXPECT_NE(Part(page, ".SH", section), "") << "no section " << section;

    // An option of every command (-h, --help) may be described once, before the commands' own.
    const std::string everyCommand = Part(page, ".SS", "Options of every command");
    const auto expectOptions = [&](const Help& help, const std::string& command) {
        const std::string own = Part(page, ".SS", command);
        EXPECT_NE(own, "") << "no options section .SS \"" << command << "\"";
        for (const std::string& option : help.options)
            EXPECT_TRUE(HoldsWord(own, Roff(option)) || HoldsWord(everyCommand, Roff(option)))
                << "'" << command << " --help' lists " << option << ", which the section .SS \""
                << command << "\" of man/itpost.1 does not describe (as " << Roff(option) << ")";
    };

    const Help top = ReadHelp(dir, {});
    ASSERT_GE(top.subcommands.size(), 5u) << top.text;
    EXPECT_NE(std::find(top.options.begin(), top.options.end(), "--version"), top.options.end());
    expectOptions(top, "itpost");
    const std::string commands = Part(page, ".SH", "COMMANDS");
    const std::string synopsis = Part(page, ".SH", "SYNOPSIS");
    for (const std::string& sub : top.subcommands) {
        EXPECT_NE(commands.find("\n.B " + sub + "\n"), std::string::npos)
            << "COMMANDS does not describe " << sub;
        EXPECT_NE(synopsis.find("\n.B itpost " + sub + "\n"), std::string::npos)
            << "SYNOPSIS has no line for " << sub;
        const Help help = ReadHelp(dir, {sub});
        EXPECT_FALSE(help.options.empty()) << help.text;
        expectOptions(help, "itpost " + sub);
    }

    // Every layout --layout takes, as its help names them (CSV|SDF|DEL|TBX|DIF), has its part.
    const Help post = ReadHelp(dir, {"post"});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(post.text, m, std::regex(R"(--layout ([A-Z|]+))"))) << post.text;
    const std::string layouts = Part(page, ".SH", "LAYOUTS");
    std::istringstream names(m[1].str());
    for (std::string layout; std::getline(names, layout, '|');)
        EXPECT_NE(layouts.find("\n.SS " + layout + "\n"), std::string::npos)
            << "LAYOUTS has no part for " << layout;

    const std::string files = Part(page, ".SH", "FILES");
    for (const char* file :
         {"records.db", "store.conf", ".RPT", ".ERR.jsonl", ".CSV", ".DEL", ".SDF", "context.json"})
        EXPECT_NE(files.find(file), std::string::npos) << "FILES does not name " << file;
    const std::string status = Part(page, ".SH", "EXIT STATUS");
    for (const char* code : {"\n.B 0\n", "\n.B 1\n", "\n.B 2\n", "130", "143", "129"})
        EXPECT_NE(status.find(code), std::string::npos) << "EXIT STATUS lacks " << code;
}

// Every option and positional of every command names its value with a plain word (DIR, FILE, N)
// and says its default in words: none of the parser's own notation ("TEXT", ":INT", "{false}",
// "in [1 - 1000000]", "=100") is left in a help.
TEST(Help, EveryOptionNamesItsValueInPlainWords) {
    TempDir dir;
    const Help top = ReadHelp(dir, {});
    std::vector<std::vector<std::string>> commands = {{}};
    for (const std::string& c : top.subcommands) commands.push_back({c});
    ASSERT_GT(commands.size(), 4u);
    static const std::regex kNoise(R"(\bTEXT\b|:INT\b|\{|\bin \[|=[0-9])");
    // The names and the value of an entry: its first words, up to the gap before its text.
    static const std::regex kHead(R"(^ {2,4}(\S.*?)( {2}|$))");
    for (const auto& command : commands) {
        const Help help = ReadHelp(dir, command);
        std::istringstream in(help.text);
        bool listing = false;  // inside the lists of positionals and options, not the footer
        for (std::string line; std::getline(in, line);) {
            if (line == "Positionals:" || line == "Options:" ||
                line.rfind("[Option Group:", 0) == 0)
                listing = true;
            else if (line.empty())
                listing = false;
            std::smatch m;
            if (listing && std::regex_search(line, m, kHead)) {
                EXPECT_FALSE(std::regex_search(m[1].str(), kNoise))
                    << "itpost " << (command.empty() ? "" : command[0]) << ": " << line;
            }
        }
    }
    // The program's own help names every layout that post takes.
    const Help post = ReadHelp(dir, {"post"});
    std::smatch layouts;
    ASSERT_TRUE(std::regex_search(post.text, layouts, std::regex(R"(--layout ([A-Z|]+))")));
    const std::string about = top.text.substr(0, top.text.find("Usage:"));
    std::istringstream names(layouts[1].str());
    for (std::string layout; std::getline(names, layout, '|');)
        EXPECT_TRUE(HoldsWord(about, layout)) << layout << " is not named in: " << about;
}

TEST(Completion, BashScriptOffersEveryOptionAndParses) {
    TempDir dir;
    const std::string script = Script(dir, "bash");
    EXPECT_NE(script.find("\ncomplete -F _itpost itpost\n"), std::string::npos);
    const Help top = ReadHelp(dir, {});
    ASSERT_FALSE(top.subcommands.empty());
    // The options of a command are one line: 'post') _itpost_words '-h' '--help' ...
    const auto optionsOf = [&](const std::string& command) {
        return Lines(script, std::regex("^ +'" + command + "'\\) _itpost_words "));
    };
    for (const std::string& option : top.options)
        EXPECT_TRUE(HoldsWord(optionsOf(""), "'" + option + "'")) << option;
    for (const std::string& sub : top.subcommands) {
        EXPECT_NE(script.find(" '" + sub + "'"), std::string::npos) << "the commands lack " << sub;
        const std::string line = optionsOf(sub);
        for (const std::string& option : ReadHelp(dir, {sub}).options)
            EXPECT_NE(line.find("'" + option + "'"), std::string::npos)
                << "the bash completion of " << sub << " lacks " << option << ": " << line;
    }
    const testing::Outcome syntax =
        Shell(dir, "bash -n '" + dir.write("itpost.bash", script) + "'");
    EXPECT_EQ(syntax.status, 0) << syntax.out;
}

TEST(Completion, ZshScriptOffersEveryOptionAndParses) {
    TempDir dir;
    const std::string script = Script(dir, "zsh");
    EXPECT_EQ(script.rfind("#compdef itpost\n", 0), 0u) << script.substr(0, 80);
    EXPECT_NE(script.find("compdef _itpost itpost"), std::string::npos);
    const Help top = ReadHelp(dir, {});
    ASSERT_FALSE(top.subcommands.empty());
    for (const std::string& sub : top.subcommands) {
        EXPECT_NE(script.find("'" + sub + ":"), std::string::npos) << "the commands lack " << sub;
        // A command's case: "                post)" up to its ";;".
        const std::regex end("^ +;;$");
        const std::string block = Lines(script, std::regex("^ +" + sub + "\\)$"), &end);
        ASSERT_NE(block, "") << "no case for " << sub;
        for (const std::string& option : ReadHelp(dir, {sub}).options)
            EXPECT_TRUE(HoldsWord(block, option))
                << "the zsh completion of " << sub << " lacks " << option << ":\n"
                << block;
    }
    const std::string path = dir.write("_itpost", script);
    if (Shell(dir, "command -v zsh").status != 0)
        GTEST_SKIP() << "zsh is not installed: 'zsh -n' of the zsh completion was not run";
    const testing::Outcome syntax = Shell(dir, "zsh -n '" + path + "'");
    EXPECT_EQ(syntax.status, 0) << syntax.out;
}

// The bash completion function as bash-completion calls it: the function that complete -F names
// for itpost, with COMP_WORDS and COMP_CWORD of the line being completed; it leaves its offers
// in COMPREPLY, printed one a line.
std::vector<std::string> Offers(const TempDir& dir, const std::string& script,
                                const std::string& words) {
    const std::string driver =
        "bash -c 'source \"$0\" || exit 3; registered=$(complete -p itpost) || exit 4; "
        "fn=${registered#*-F }; fn=${fn%% *}; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); "
        "COMPREPLY=(); \"$fn\" || exit 5; printf \"%s\\n\" \"${COMPREPLY[@]}\"' '" +
        script + "' " + words;
    const testing::Outcome o = Shell(dir, driver);
    EXPECT_EQ(o.status, 0) << words << ": " << o.out;
    std::vector<std::string> offers;
    std::istringstream in(o.out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) offers.push_back(line);
    return offers;
}

TEST(Completion, BashFunctionCompletesAnOptionAndItsValue) {
    TempDir dir;
    const std::string script = dir.write("itpost.bash", Script(dir, "bash"));
    using V = std::vector<std::string>;
    EXPECT_EQ(Offers(dir, script, "itpost post --la"), V{"--layout"});
    const V layouts = Offers(dir, script, "itpost post --layout ''");
    EXPECT_NE(std::find(layouts.begin(), layouts.end(), "CSV"), layouts.end())
        << ::testing::PrintToString(layouts);
    // --layout=C: bash splits the word at '=', and the value is completed all the same.
    EXPECT_EQ(Offers(dir, script, "itpost post --layout = C"), V{"CSV"});
}

}  // namespace
}  // namespace itpost
