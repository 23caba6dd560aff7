// The data layer's message boxes; see DataMessages.h.
#include "foundation/data/DataMessages.h"

#include "foundation/data/DataLog.h"

#include <mutex>

namespace nv {

namespace {
std::mutex handlerMutex;
DataMessageHandler currentHandler;
} // namespace

DataMessageHandler setDataMessageHandler(DataMessageHandler handler)
{
    std::lock_guard lock(handlerMutex);
    return std::exchange(currentHandler, std::move(handler));
}

void showDataMessage(int kind, const QString& text)
{
    DataMessageHandler handler;
    {
        std::lock_guard lock(handlerMutex);
        // The handler is copied under the mutex and called outside it, so a handler that shows a
        // box, or installs another handler, does not hold up other callers.
        handler = currentHandler;
    }
    if (handler)
        handler(kind, text);
    else
        qCWarning(lcData).noquote() << "message" << kind << ":" << text;
}

} // namespace nv
