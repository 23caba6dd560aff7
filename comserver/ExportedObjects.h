// The objects this side of a channel has handed to its peer, by the ids the peer calls them with, and
// the admission they give the peer (Channel::Options::maxFrameBytesBeforeObject): once an object was
// exported, or while a Create of the peer's that was read is not answered yet (frames pipelined behind
// one keep the full cap), the peer's frames may be as large as maxFrameBytes.
//
// Guarded by the channel's lock: every method but release() is called with it held. They stay under
// that lock because admission is read together with the rest of the reader's state in one look.
#pragma once

#include "comserver/DispatchObject.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

namespace nv::com {

class ExportedObjects
{
public:
    struct Entry
    {
        std::shared_ptr<DispatchObject> object;
        QString source;
        std::function<void()> onRelease;
    };
    using Map = std::unordered_map<std::uint64_t, Entry>;

    // Returns the new object's id (never 0).
    std::uint64_t addLocked(std::shared_ptr<DispatchObject> object, const QString& source,
                            std::function<void()> onRelease);
    // A copy, which keeps the object alive for a call; false when no object has the id.
    bool findLocked(std::uint64_t id, Entry* entry) const;
    int countLocked() const { return static_cast<int>(m_objects.size()); }
    Map takeAllLocked();
    // Without the lock: lets go of the objects taken, running their onRelease; `peer` names the
    // connection in the warning when one fails.
    static void release(Map& objects, const QString& peer);

    bool admitsLocked() const { return m_objectExported || m_createsPending > 0; }
    void createReadLocked() { ++m_createsPending; }
    void createAnsweredLocked() { --m_createsPending; }

private:
    Map m_objects;
    std::uint64_t m_nextId = 1;
    bool m_objectExported = false;
    int m_createsPending = 0;
};

} // namespace nv::com
