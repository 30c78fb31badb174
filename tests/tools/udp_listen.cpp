// udp_listen PORT SECONDS COUNT FILE: receives up to COUNT datagrams on
// 0.0.0.0:PORT within SECONDS and writes each to FILE.N (N from 1), then
// exits 0. Writes FILE.ready once it listens. A test tool; runs only inside
// the tests' private network namespace.
#ifdef _WIN32
#include <winsock2.h>
using socket_t = SOCKET;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
using socket_t = int;
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: udp_listen PORT SECONDS COUNT FILE\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int seconds = std::atoi(argv[2]);
    const int count = std::atoi(argv[3]);
    const std::string file = argv[4];
#ifdef _WIN32
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
    const socket_t s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // A failed bind, such as on a port already in use, ends with 1 and wrong usage with 2, so a
    // caller can tell them apart.
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::fprintf(stderr, "udp_listen: cannot bind port %d\n", port);
        return 1;
    }
    // Comes after bind because datagrams are queued from then on; a sender that waits for this
    // file does not send to an unbound port.
    std::ofstream(file + ".ready") << "listening\n";

    // One deadline covers the whole run, so arriving datagrams do not extend it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (int received = 0; received < count;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now()).count();
        // Running out of time still exits 0; the number of FILE.N files shows how many datagrams
        // came.
        if (left <= 0) break;
#ifdef _WIN32
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s, &readable);
        // Splits the milliseconds left into seconds and microseconds: 2500 gives 2 and 500000. A
        // timeout goes back to the deadline check.
        timeval wait{static_cast<long>(left / 1000), static_cast<long>(left % 1000) * 1000};
        if (select(0, &readable, nullptr, nullptr, &wait) <= 0) continue;
#else
        pollfd waiting{s, POLLIN, 0};
        if (poll(&waiting, 1, static_cast<int>(left)) <= 0) continue;
#endif
        // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut
        // short.
        static char buffer[65536];
        const int size = static_cast<int>(recv(s, buffer, sizeof buffer, 0));
        // Size 0 is an empty datagram, which counts and gets an empty file.
        if (size < 0) break;
        ++received;
        std::ofstream(file + "." + std::to_string(received), std::ios::binary)
            .write(buffer, size);
    }
    return 0;
}
