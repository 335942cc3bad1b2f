/*
 * Accepts TCP connections on a loopback port and copies bytes both ways between each one and a new
 * connection to the target loopback port. start opens the listening socket and a wake pipe, then
 * runs acceptLoop on a thread of its own. Each accepted client gets a detached thread running
 * pump, and m_open counts these threads under m_mutex. Nothing is ever written to the pipe: the
 * destructor closes its write end, which makes every poll on the read end return, so the accept
 * loop and every pump end. The destructor then joins the accept thread and waits on m_idle until
 * the count reaches zero.
 */
#include "portrelay.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace demo {

namespace {

// The port is cast to 16 bits, so callers must keep it within 0-65535.
sockaddr_in loopback(int port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// send may take only part of the buffer, so this loops until every byte is out and retries on
// EINTR. MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. Any error or zero-byte
// write gives false.
bool sendAll(int fd, const char *data, ssize_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

// On each failure path the unique_ptr frees the relay and its destructor closes what was opened.
// The accept thread is not running yet at that point, so the destructor skips the join.
std::unique_ptr<PortRelay> PortRelay::start(int port, int targetPort, std::string *error)
{
    std::unique_ptr<PortRelay> relay(new PortRelay());
    relay->m_target = targetPort;
    relay->m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (relay->m_listen < 0) {
        *error = std::string("socket: ") + std::strerror(errno);
        return nullptr;
    }
    const int one = 1;
    ::setsockopt(relay->m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in addr = loopback(port);
    if (::bind(relay->m_listen, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(relay->m_listen, 64) != 0) {
        *error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        return nullptr;   // the destructor closes the socket
    }
    if (::pipe2(relay->m_wake, O_CLOEXEC) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return nullptr;
    }
    PortRelay *self = relay.get();
    // The thread holds a raw pointer; the destructor's join keeps the relay alive until the loop
    // has returned.
    relay->m_acceptThread = std::thread([self] { self->acceptLoop(); });
    return relay;
}

// The order matters. Closing the write end first wakes the accept loop and every pump. Joining the
// accept thread before the wait means no new connection can raise m_open once the wait has begun.
// The read end and the listening socket are closed last, because those threads still poll them.
PortRelay::~PortRelay()
{
    if (m_wake[1] >= 0) {
        ::close(m_wake[1]);
        m_wake[1] = -1;
    }
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait(lock, [this] { return m_open == 0; });
    }
    if (m_wake[0] >= 0)
        ::close(m_wake[0]);
    if (m_listen >= 0)
        ::close(m_listen);
}

void PortRelay::acceptLoop()
{
    for (;;) {
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Any event on the wake pipe ends the loop; closing its write end reports POLLHUP there.
        if (fds[1].revents)
            return;
        // Only POLLIN leads to an accept; other events on the listening socket just start the next
        // poll.
        if (!(fds[0].revents & POLLIN))
            continue;
        const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept, such as a client that reset before it was taken, is skipped.
        if (client < 0)
            continue;
        {
            std::lock_guard lock(m_mutex);
            // The count is raised before the thread starts, so the destructor cannot see zero
            // while a connection is still about to be served.
            ++m_open;
        }
        std::thread([this, client] {
            pump(client);
            std::lock_guard lock(m_mutex);
            if (--m_open == 0)
                m_idle.notify_all();
        }).detach();
    }
}

// Each client gets its own upstream connection. If that connect fails, the client is closed
// without any data being sent.
void PortRelay::pump(int client)
{
    const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in addr = loopback(m_target);
    if (upstream < 0 || ::connect(upstream, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        if (upstream >= 0)
            ::close(upstream);
        ::close(client);
        return;
    }
    // TCP_NODELAY on both sockets passes small requests and replies on at once instead of holding
    // them back.
    const int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(upstream, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    // Each direction runs until its reader sees the end; the end is passed
    // on as a half-close so that the other direction can still finish.
    bool clientOpen = true;
    bool upstreamOpen = true;
    char buffer[16384];
    while (clientOpen || upstreamOpen) {
        // poll ignores an entry with a negative descriptor, so a direction that has ended is no
        // longer watched.
        pollfd fds[3] = {{clientOpen ? client : -1, POLLIN, 0},
                         {upstreamOpen ? upstream : -1, POLLIN, 0},
                         {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // A wake ends the connection at once, even with data still pending.
        if (fds[2].revents)
            break;
        bool failed = false;
        for (int i = 0; i < 2 && !failed; ++i) {
            if (!fds[i].revents)
                continue;
            const int from = i == 0 ? client : upstream;
            const int to = i == 0 ? upstream : client;
            // Each ready side gets one read of at most 16384 bytes per round; the other side's
            // send finishes before the next read.
            const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
            if (n > 0) {
                failed = !sendAll(to, buffer, n);
            } else if (n == 0 || errno != EINTR) {
                // A read error ends both directions. End of stream half-closes the other socket
                // and stops reading this one. For example, if the client sends its request and
                // shuts down writing, upstream sees the end but can still send its whole reply.
                if (n < 0) {
                    failed = true;
                    break;
                }
                ::shutdown(to, SHUT_WR);
                (i == 0 ? clientOpen : upstreamOpen) = false;
            }
        }
        // After a failed send or read both sockets are closed, ending both directions.
        if (failed)
            break;
    }
    ::close(upstream);
    ::close(client);
}

} // namespace demo
