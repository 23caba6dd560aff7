// Splits the bytes a mail server sends into replies: a reply is one or more lines "NNN-text" ended
// by a line "NNN text" (or just "NNN"). Lines longer than 4 KiB, or a reply of more than 100 lines,
// are an error: a server cannot make us hold unbounded text.
#pragma once

#include <QByteArray>
#include <QList>

#include <cctype>

namespace nv::ip {

struct SmtpReply
{
    int code = 0;            // the last line's code
    QList<QByteArray> lines; // without CR LF
    QByteArray lastLine() const { return lines.isEmpty() ? QByteArray() : lines.last(); }
};

class SmtpReplyReader
{
public:
    static constexpr int MaxLineBytes = 4096;
    static constexpr int MaxLines = 100;

    enum class State
    {
        Incomplete,
        Complete,
        Error
    };

    void feed(const QByteArray& bytes) { m_buffer += bytes; }
    // Takes the next complete reply out of what was fed.
    State next(SmtpReply& reply);
    QByteArray error() const { return m_error; }
    // Empties the reader and returns what it held beyond the replies taken: the lines of an
    // unfinished reply and bytes not yet split. Before the connection changes its security
    // (STARTTLS), nothing received in the clear may be read as a later reply.
    QByteArray takeUnread();

private:
    QByteArray m_buffer;
    SmtpReply m_pending;
    QByteArray m_error;
};

} // namespace nv::ip
