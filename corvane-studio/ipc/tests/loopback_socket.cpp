/*
 * Opens a listening IPv4 TCP socket, then reads and writes on connections the caller accepts from
 * it; open descriptors stay the caller's to close.
 */
#include "loopback_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace corvane::testing {

int listen_on_loopback(const char* address, int backlog, std::uint16_t& port, int flags) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | flags, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &sa.sin_addr);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot listen");
    }
    // sin_port was left zero, so bind picked the port; this reads the actual one back into sa.
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
    return fd;
}

std::string read_request_head(int fd) {
    std::string head;
    char buf[4096];
    // Searching all of head, not just the new bytes, finds a blank line split between two reads.
    while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
    }
    return head;
}

void send_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        // If send takes 4 of 10 bytes, the next pass sends the remaining 6.
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace corvane::testing
