// The objects handed to a channel's peer; see ExportedObjects.h.
#include "comserver/ExportedObjects.h"

#include "comserver/ComLog.h"

namespace nv::com {

std::uint64_t ExportedObjects::addLocked(std::shared_ptr<DispatchObject> object, const QString& source,
                                         std::function<void()> onRelease)
{
    // Ids count up from 1 and are never handed out twice, so an id the peer keeps after its object
    // is gone finds nothing.
    const std::uint64_t id = m_nextId++;
    m_objects.emplace(id, Entry{std::move(object), source, std::move(onRelease)});
    // Admission stays granted once any object was exported, even after every entry has been taken.
    m_objectExported = true;
    return id;
}

bool ExportedObjects::findLocked(std::uint64_t id, Entry* entry) const
{
    const auto it = m_objects.find(id);
    if (it == m_objects.end())
        return false;
    *entry = it->second;
    return true;
}

ExportedObjects::Map ExportedObjects::takeAllLocked()
{
    Map taken;
    // The swap leaves m_objects empty under the lock, so the entries can be released after the
    // lock is dropped.
    taken.swap(m_objects);
    return taken;
}

void ExportedObjects::release(Map& objects, const QString& peer)
{
    for (auto& [id, entry] : objects) {
        entry.object.reset();
        if (entry.onRelease) {
            try {
                // A std::exception from one onRelease is logged, and the loop goes on with the
                // remaining entries.
                entry.onRelease();
            } catch (const std::exception& e) {
                qCWarning(lcCom).noquote() << QStringLiteral("releasing object %1 of %2 failed: %3")
                                                  .arg(id)
                                                  .arg(peer, QString::fromUtf8(e.what()));
            }
        }
    }
}

} // namespace nv::com
