#include "cli/commands.h"
#include "host/codepage.h"

namespace itpost::cli {

void Say(std::ostream& out, std::string_view message) {
    // A message quotes what the user gave (paths, names, texts of the import): its control
    // characters are shown, never obeyed by the terminal; its own line ends stay.
    SayData(out, PrintableText(message, "\n"));
}

void SayData(std::ostream& out, std::string_view data) {
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.flush();
}

}  // namespace itpost::cli
