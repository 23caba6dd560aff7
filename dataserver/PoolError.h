// The failure a module pool reports when it cannot lend an instance: the message is the text the
// client sees (the build's busy or lock-failure text).
#pragma once

#include <QString>

#include <stdexcept>

namespace nv::dataserver {

class PoolError : public std::runtime_error
{
public:
    explicit PoolError(const QString& message) : std::runtime_error(message.toStdString()), m_message(message)
    {
    }
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

} // namespace nv::dataserver
