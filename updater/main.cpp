// lumo_updater <application directory> <hand-over directory> [process id]
#include "updater/updatersequence.h"

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    const std::optional<updater::Arguments> arguments = updater::parseArguments(argc, argv);
    if (!arguments)
        return 1;
    // Only the tests set this: the same run without the pauses meant for a
    // reader.
    const char* fast = std::getenv("LUMO_UPDATER_FAST");
    const bool brief = fast && std::strcmp(fast, "1") == 0;
    return updater::runUpdate(*arguments, brief ? updater::Timing::brief() : updater::Timing(), true);
}
