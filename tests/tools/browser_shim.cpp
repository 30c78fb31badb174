// A browser for the desk's tests under Wine, put at one of the paths the
// generated script launches: it hands its command line to the test's browser
// broker (a TCP port on 127.0.0.1, named by DESK_TEST_BROWSER_BROKER), which
// starts Debian's Chromium for it, and writes what the broker sends back
// (Chromium's standard error, with its "DevTools listening on ws://..." line)
// to its own standard error until the broker closes the connection, then
// ends. Ending it (as puppeteer-core does when it closes the browser) closes
// the connection, and the broker ends that Chromium.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main()
{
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
