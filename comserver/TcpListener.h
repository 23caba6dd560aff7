// A listening TCP socket whose accept() blocks until a peer connects or close() is called from
// another thread (close wakes it through an event descriptor, so no accept is left hanging).
#pragma once

#include "comserver/TcpSocket.h"

#include <QString>

#include <atomic>
#include <cstdint>

namespace nv::com {

class TcpListener
{
public:
    TcpListener() = default;
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Binds `address` ("127.0.0.1", "0.0.0.0") and `port` (0: the system picks one). On failure
    // returns false with the reason in *error and the errno value in *errorCode.
    bool listen(const QString& address, std::uint16_t port, QString* error, int* errorCode = nullptr);
    std::uint16_t port() const { return m_port; }
    bool isListening() const { return m_fd >= 0; }

    // The next connection, or an invalid socket once close() was called.
    TcpSocket accept();
    void close();

private:
    int m_fd = -1;
    int m_wakeFd = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_closing{false};
};

} // namespace nv::com
