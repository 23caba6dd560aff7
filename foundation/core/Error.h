// The one base of the system's exceptions. Its message says what failed and names what it failed on:
// the file, settings key, peer or statement, so whoever catches it can report it as it stands.
// Parsers and lower layers throw; the edges (a program's main, a served call, a connection's thread)
// catch it and turn it into an exit code, a result code or a log line. Each layer derives its own
// type where callers need to tell failures apart (FileError, com::ComError, DataPacketError ...).
#pragma once

#include <QString>

#include <stdexcept>
#include <string>

namespace nv {

class Error : public std::runtime_error
{
public:
    explicit Error(const QString& message) : std::runtime_error(message.toStdString()), m_message(message) {}
    // UTF-8 text, for code that builds its message from library errors.
    explicit Error(const char* message) : Error(QString::fromUtf8(message)) {}
    explicit Error(const std::string& message) : Error(QString::fromStdString(message)) {}

    // The message as given (what() holds the same text in UTF-8).
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

} // namespace nv
