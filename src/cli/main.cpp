#include <iostream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "host/records/store.h"

int main(int argc, char** argv) {
    CLI::App app{
        "itpost posts an inventory item import (CSV, XLSX, ODS, DIF, SDF, DEL or TBX) into a "
        "company's\n"
        "Inventory Control files, and writes every rejected entry to an exception report and a\n"
        "rejected entries file.",
        "itpost"};
    // The version, the database libraries it runs with and how it was built.
    app.set_version_flag("--version", std::string("itpost ") + ITPOST_VERSION + "\n" +
                                          itpost::SqliteLibraryVersion() + ", " +
                                          itpost::PgLibraryVersion() + "\nbuild type " +
                                          ITPOST_BUILD_TYPE);
    app.require_subcommand(1);
    itpost::cli::Action run;
    itpost::cli::AddSetupCommand(app, run);
    itpost::cli::AddCheckCommand(app, run);
    itpost::cli::AddPostCommand(app, run);
    itpost::cli::AddDumpCommand(app, run);
    itpost::cli::AddExceptionsCommand(app, run);
    itpost::cli::AddFieldsCommand(app, run);
    itpost::cli::AddRunsCommand(app, run);
    itpost::cli::AddUndoCommand(app, run);
    itpost::cli::AddCompletionCommand(app, run);
    // After the commands: a command takes the footer its app has when it is added, and this one
    // is the whole program's, not theirs.
    app.footer(
        "Start with:\n"
        "  itpost setup --data company examples/company.json\n"
        "  itpost post --data company --import examples/items.csv --layout CSV --exceptions EXC\n"
        "  itpost exceptions --data company EXC\n"
        "Run 'itpost COMMAND --help' for the options of a command.\n"
        "Exit status: 0 done, 1 'itpost post' rejected some entries, 2 failure.");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // One line: what is wrong and where to read more.
        std::string command = "itpost";
        for (const CLI::App* sub : app.get_subcommands()) command += " " + sub->get_name();
        std::string what = e.what();
        // An unknown option is the first thing to mend; the parser would name a missing one
        // first.
        std::vector<std::string> extra = app.remaining();
        for (const CLI::App* sub : app.get_subcommands())
            for (const std::string& r : sub->remaining()) extra.push_back(r);
        if (!extra.empty() && dynamic_cast<const CLI::RequiredError*>(&e)) {
            what = "unknown command, option or argument:";
            for (const std::string& r : extra) what += " " + r;
        }
        while (!what.empty() && (what.back() == '\n' || what.back() == ' ')) what.pop_back();
        for (char& c : what)
            if (c == '\n') c = ' ';
        itpost::cli::Say(std::cerr, command + ": " + what + " (try '" + command + " --help')\n");
        return itpost::cli::kExitFailed;
    }
    return run ? run() : itpost::cli::kExitFailed;
}
