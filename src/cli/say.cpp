#include "cli/commands.h"

namespace itpost::cli {

void Say(std::ostream& out, std::string_view message) {
    out.write(message.data(), static_cast<std::streamsize>(message.size()));
    out.flush();
}

}  // namespace itpost::cli
