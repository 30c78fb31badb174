// raw_launch: starts the command line held in KAV_RAW_COMMAND_LINE exactly as
// written (no quoting added), waits for it and returns its exit code. Lets
// the Windows tests hand the program a command line byte for byte.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main()
{
    const char* line = std::getenv("KAV_RAW_COMMAND_LINE");
    if (line == nullptr) {
        std::fprintf(stderr, "raw_launch: KAV_RAW_COMMAND_LINE is not set\n");
        return 2;
    }
    std::string commandLine = line;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "raw_launch: CreateProcess failed (%lu)\n", GetLastError());
        return 2;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 2;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}
