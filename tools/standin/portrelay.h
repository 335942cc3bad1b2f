// Forwards the TCP connections of a fixed port on 127.0.0.1 to another port
// on 127.0.0.1, byte for byte. The HTTP server of the stand-in library always
// picks a free port of its own; a fixed, known port (the demo build has the
// platform and relay addresses built in) is put in front of it this way.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace demo {

class PortRelay
{
public:
    // Listens on 127.0.0.1:port; nullptr and the reason in *error when the
    // port cannot be taken.
    static std::unique_ptr<PortRelay> start(int port, int targetPort, std::string *error);
    // Stops accepting, ends the open connections and waits for them.
    ~PortRelay();

    PortRelay(const PortRelay &) = delete;
    PortRelay &operator=(const PortRelay &) = delete;

private:
    PortRelay() = default;
    void acceptLoop();
    void pump(int client);

    int m_listen = -1;
    int m_target = 0;
    // Closing the write end wakes every poll of the relay for the shutdown.
    int m_wake[2] = {-1, -1};
    std::thread m_acceptThread;
    std::mutex m_mutex;
    std::condition_variable m_idle;
    int m_open = 0;
};

} // namespace demo
