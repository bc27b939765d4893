// Stands in for the main program in the updater test: notes each start in
// started.txt beside itself, then lingers for the milliseconds given as its
// argument (none when started without one) and exits.
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string marker(path, length);
    marker = marker.substr(0, marker.find_last_of("\\/") + 1) + "started.txt";
    std::ofstream(marker, std::ios::app) << "started " << GetCurrentProcessId() << "\n";
    if (argc > 1)
        Sleep(static_cast<DWORD>(std::atoi(argv[1])));
    return 0;
}
