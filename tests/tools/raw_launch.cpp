// raw_launch: starts the command line held in KAV_RAW_COMMAND_LINE exactly as
// written (no quoting added), waits for it and returns its exit code. Lets
// the Windows tests hand the program a command line byte for byte. The wide
// calls keep every character as typed, whatever this launcher's code page.
#include <windows.h>

#include <cstdio>
#include <vector>

int main()
{
    const DWORD size = GetEnvironmentVariableW(L"KAV_RAW_COMMAND_LINE", nullptr, 0);
    if (size == 0) {
        std::fprintf(stderr, "raw_launch: KAV_RAW_COMMAND_LINE is not set\n");
        return 2;
    }
    std::vector<wchar_t> commandLine(size + 1, L'\0');
    GetEnvironmentVariableW(L"KAV_RAW_COMMAND_LINE", commandLine.data(), size + 1);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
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
