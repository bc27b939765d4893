// lumo_updater <application directory> <hand-over directory> [process id]
#include "updater/updatersequence.h"

#include "platform/updaterhost.h"

#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv)
{
    const std::vector<std::string> texts = platform::programArguments(argc, argv);
    std::vector<const char*> pointers;
    for (const std::string& text : texts)
        pointers.push_back(text.c_str());
    const std::optional<updater::Arguments> arguments
        = updater::parseArguments(static_cast<int>(pointers.size()), pointers.data());
    if (!arguments)
        return 1;
    // Only the tests set this: the same run without the pauses meant for a
    // reader.
    const char* fast = std::getenv("LUMO_UPDATER_FAST");
    const bool brief = fast && std::strcmp(fast, "1") == 0;
    return updater::runUpdate(*arguments, brief ? updater::Timing::brief() : updater::Timing(), true);
}
