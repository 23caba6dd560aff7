// The peer's requests of one channel that were read and wait for its home thread (Channel.h (3a)).
// At most maxRequests wait, and none is added once they add up to maxBytes. While the queue is full
// and no reply is awaited on the connection, the reader stops reading until the home thread has taken
// one (the peer's sending slows down, nothing is lost); while a reply is awaited the reader must read
// on, and a peer that sends more than the queue holds ahead of their answers then is dropped (the
// channel's route()). Taking a request from a full queue, or a call of ours whose answer becomes due,
// wakes a reader paused for room.
//
// Guarded by the channel's lock: every method is called with it held. The reader's pause waits on the
// channel's condition variable for its reader thread, which the caller passes in.
#pragma once

#include "comserver/Message.h"

#include <condition_variable>
#include <deque>

namespace nv::com {

class RequestQueue
{
public:
    RequestQueue(int maxRequests, qint64 maxBytes, std::condition_variable& reader)
        : m_maxRequests(maxRequests), m_maxBytes(maxBytes), m_reader(reader)
    {
    }

    bool emptyLocked() const { return m_queued.empty(); }
    bool fullLocked() const
    {
        return static_cast<int>(m_queued.size()) >= m_maxRequests || m_bytes >= m_maxBytes;
    }
    // `bytes`: its frame's payload.
    void pushLocked(Message request, qsizetype bytes)
    {
        m_queued.push_back(Queued{std::move(request), bytes});
        m_bytes += bytes;
    }
    // Takes the first request for which runs(request) holds; false when there is none.
    template <typename Runs> bool takeFirstLocked(const Runs& runs, Message* request)
    {
        for (auto it = m_queued.begin(); it != m_queued.end(); ++it) {
            if (runs(it->request)) {
                *request = take(it);
                return true;
            }
        }
        return false;
    }
    bool takeFrontLocked(Message* request)
    {
        if (m_queued.empty())
            return false;
        *request = take(m_queued.begin());
        return true;
    }

    // The reader waits for room (FrameReader::waitForRoom()).
    void setReaderPausedLocked(bool paused) { m_readerPaused = paused; }
    // A call of ours now awaits its answer: a paused reader reads on whatever the queue holds.
    void answerDueLocked()
    {
        if (m_readerPaused)
            m_reader.notify_all();
    }

private:
    struct Queued
    {
        Message request;
        qsizetype bytes;
    };

    Message take(std::deque<Queued>::iterator position)
    {
        // A reader waiting for room in a full queue may read on now.
        if (m_readerPaused && fullLocked())
            m_reader.notify_all();
        Message request = std::move(position->request);
        m_bytes -= position->bytes;
        m_queued.erase(position);
        return request;
    }

    int m_maxRequests;
    qint64 m_maxBytes;
    std::condition_variable& m_reader;
    std::deque<Queued> m_queued;
    qint64 m_bytes = 0;
    bool m_readerPaused = false;
};

} // namespace nv::com
