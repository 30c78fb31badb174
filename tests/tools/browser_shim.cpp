// A browser for the desk's tests under Wine, put at one of the paths the
// generated script launches: it hands its command line to the test's browser
// broker (a TCP port on 127.0.0.1, named by DESK_TEST_BROWSER_BROKER), which
// starts Debian's Chromium for it, and writes what the broker sends back
// (Chromium's standard error, with its "DevTools listening on ws://..." line)
// to its own standard error until the broker closes the connection, then
// ends. Ending it (as puppeteer-core does when it closes the browser) closes
// the connection, and the broker ends that Chromium.
// When DESK_TEST_BROWSER_ENV names a file, the shim first adds to it the
// environment it was started with (one NAME=value a line, UTF-8), so that a
// test can see what the script handed to its browser.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

static void RecordEnvironment()
{
    wchar_t file[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"DESK_TEST_BROWSER_ENV", file, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    std::string text;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; entry != nullptr && *entry != L'\0'; entry += wcslen(entry) + 1) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, entry, -1, nullptr, 0, nullptr, nullptr);
        std::string line(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
        if (size > 1) WideCharToMultiByte(CP_UTF8, 0, entry, -1, line.data(), size, nullptr, nullptr);
        text += line + "\n";
    }
    if (block != nullptr) FreeEnvironmentStringsW(block);
    const HANDLE out = CreateFileW(file, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(out);
}

int main()
{
    RecordEnvironment();
    const char* port = std::getenv("DESK_TEST_BROWSER_BROKER");
    if (port == nullptr) {
        std::fputs("browser_shim: DESK_TEST_BROWSER_BROKER is not set\n", stderr);
        return 2;
    }
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 2;
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(std::atoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s == INVALID_SOCKET || connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::fputs("browser_shim: no broker\n", stderr);
        return 2;
    }
    std::string line = GetCommandLineA();
    line += '\n';
    send(s, line.data(), static_cast<int>(line.size()), 0);
    char buffer[4096];
    for (;;) {
        int n = recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        std::fwrite(buffer, 1, static_cast<std::size_t>(n), stderr);
        std::fflush(stderr);
    }
    closesocket(s);
    WSACleanup();
    return 0;
}
