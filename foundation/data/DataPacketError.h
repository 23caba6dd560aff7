// The failure of encoding or decoding a data packet: a malformed or truncated packet, or a value
// that does not fit its field. The message says where (byte offset, row and field).
#pragma once

#include <QString>

#include <stdexcept>

namespace nv {

class DataPacketError : public std::runtime_error
{
public:
    explicit DataPacketError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

} // namespace nv
