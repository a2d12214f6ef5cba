#include <cstdio>
#include <iostream>

#include "cli/commands.h"

int main(int argc, char** argv) {
    CLI::App app{
        "itpost posts an inventory item import (SDF, DEL or TBX) into a company's Inventory Control\n"
        "files, and writes every rejected entry to an exception report and a rejected entries file.",
        "itpost"};
    app.set_version_flag("--version", std::string("itpost ") + ITPOST_VERSION);
    app.require_subcommand(1);
    app.footer(
        "Start with:\n"
        "  itpost setup --data DIR examples/company.json\n"
        "  itpost post --data DIR --import examples/items.del --layout DEL \\\n"
        "              --fields examples/items.fld --exceptions EXC\n"
        "Run 'itpost COMMAND --help' for the options of a command.");
    itpost::cli::Action run;
    itpost::cli::AddSetupCommand(app, run);
    itpost::cli::AddPostCommand(app, run);
    itpost::cli::AddDumpCommand(app, run);
    itpost::cli::AddExceptionsCommand(app, run);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::cerr << "itpost: " << e.what() << " (try 'itpost --help')\n";
        return itpost::cli::kExitFailed;
    }
    return run ? run() : itpost::cli::kExitFailed;
}
