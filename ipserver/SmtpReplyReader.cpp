// Mail server replies; see SmtpReplyReader.h.
#include "ipserver/SmtpReplyReader.h"

namespace nv::ip {

// m_pending keeps its lines across Incomplete returns, so a reply split over several reads is
// joined. Example: "250-a\r\n250 b\r\n" gives one reply with code 250 and the lines "250-a" and
// "250 b".
SmtpReplyReader::State SmtpReplyReader::next(SmtpReply& reply)
{
    for (;;) {
        const qsizetype eol = m_buffer.indexOf('\n');
        if (eol < 0) {
            // Without a newline, the bytes held so far are bounded by the line limit.
            if (m_buffer.size() > MaxLineBytes) {
                m_error = "reply line longer than 4096 bytes";
                return State::Error;
            }
            return State::Incomplete;
        }
        if (eol > MaxLineBytes) {
            m_error = "reply line longer than 4096 bytes";
            return State::Error;
        }
        QByteArray line = m_buffer.left(eol);
        m_buffer.remove(0, eol + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.size() < 3 || !std::isdigit(static_cast<unsigned char>(line[0])) ||
            !std::isdigit(static_cast<unsigned char>(line[1])) ||
            !std::isdigit(static_cast<unsigned char>(line[2]))) {
            m_error = "reply line without a code: " + line.left(80);
            return State::Error;
        }
        m_pending.lines.append(line);
        // The count is checked after the append, so the 101st line is the error.
        if (m_pending.lines.size() > MaxLines) {
            m_error = "reply of more than 100 lines";
            return State::Error;
        }
        if (line.size() == 3 || line[3] != '-') {
            m_pending.code = line.left(3).toInt();
            reply = m_pending;
            m_pending = SmtpReply();
            return State::Complete;
        }
    }
}

// Pending lines get their CR LF back and come before the unsplit bytes. m_error is left as it was.
QByteArray SmtpReplyReader::takeUnread()
{
    QByteArray unread;
    for (const QByteArray& line : m_pending.lines)
        unread += line + "\r\n";
    unread += m_buffer;
    m_pending = SmtpReply();
    m_buffer.clear();
    return unread;
}

} // namespace nv::ip
