// A print failure: the port that failed and why, in one message for the caller and the log.
#pragma once

#include <QString>

#include <stdexcept>

namespace nv::trans {

class PrintError : public std::runtime_error
{
public:
    explicit PrintError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

} // namespace nv::trans
