// What the communication server's tests share: building the byte records, Chinese words whose
// GB18030 bytes are also valid UTF-8 (so a decoder that guesses the encoding gets them wrong), and a
// fake delivery that stands for the clients' callbacks: it records every notice, sends a round's
// notices before it runs any handler (as the real delivery does), and runs the handler of each target.
#pragma once

#include "comserver/CallResult.h"
#include "foundation/core/AnsiText.h"
#include "transserver/CallbackDelivery.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace nv::test {

// A 35-byte header: user and IP, zero-padded.
inline QByteArray headerBytes(const QByteArray& user, const QByteArray& ip = "10.0.0.1")
{
    QByteArray h = user.left(20).leftJustified(20, '\0', true) + ip.left(15).leftJustified(15, '\0', true);
    return h;
}

// A 1020-byte message record: user, then the body padded with zeros to 1000 bytes.
inline QByteArray messageBytes(const QByteArray& user, const QByteArray& body)
{
    return user.left(20).leftJustified(20, '\0', true) + body.left(1000).leftJustified(1000, '\0', true);
}

// `count` CJK characters whose GB18030 bytes are valid UTF-8 too (found by checking, not assumed).
inline QString ambiguousChinese(int count)
{
    QString found;
    for (int lead = 0xC2; lead <= 0xDF && found.size() < count; ++lead) {
        for (int trail = 0xA1; trail <= 0xBF && found.size() < count; ++trail) {
            QByteArray bytes;
            bytes.append(static_cast<char>(lead)).append(static_cast<char>(trail));
            const QString c = nv::DecodeAnsi(bytes);
            if (c.size() == 1 && c[0].unicode() >= 0x4E00 && c[0].unicode() <= 0x9FFF &&
                nv::isValidUtf8(bytes) && nv::EncodeAnsi(c) == bytes)
                found += c;
        }
    }
    return found;
}

class FakeDelivery : public nv::trans::CallbackDelivery
{
public:
    struct Notice
    {
        QString target;
        QString event;
        QByteArray bytes;
    };
    using Handler = std::function<nv::com::CallResult(const QString& event, const QByteArray& bytes)>;

    void setHandler(const QString& target, Handler handler)
    {
        std::lock_guard lock(m_mutex);
        m_handlers[target] = std::move(handler);
    }
    std::vector<Notice> notices() const
    {
        std::lock_guard lock(m_mutex);
        return m_notices;
    }
    // "target:event" for each notice, in the order sent.
    QStringList sent() const
    {
        QStringList list;
        for (const Notice& n : notices())
            list << n.target + QLatin1Char(':') + n.event;
        return list;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_notices.clear();
    }

    std::vector<nv::com::CallResult> deliver(const std::vector<QVariant>& targets, const QString& event,
                                             const QByteArray& bytes, int) override
    {
        std::vector<Handler> handlers;
        {
            std::lock_guard lock(m_mutex);
            for (const QVariant& t : targets) {
                m_notices.push_back({t.toString(), event, bytes});
                auto it = m_handlers.find(t.toString());
                handlers.push_back(it == m_handlers.end() ? Handler() : it->second);
            }
        }
        std::vector<nv::com::CallResult> results;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            if (!targets[i].isValid())
                results.push_back(nv::com::CallResult::failure(nv::com::DISP_E_TYPEMISMATCH, "no callback"));
            else if (handlers[i])
                results.push_back(handlers[i](event, bytes));
            else
                results.push_back(nv::com::CallResult());
        }
        return results;
    }

private:
    mutable std::mutex m_mutex;
    std::map<QString, Handler> m_handlers;
    std::vector<Notice> m_notices;
};

} // namespace nv::test
