// The messages of the wire protocol, each one MessagePack map in one frame (Relay only between NvSocket
// and a server):
//   Create {type, id, clsid, progid}                  make an object of a class; answered by a Reply
//                                                     whose result is the object's reference
//   Call   {type, id, object, method, args[, within]} call a method of an object owned by the receiver;
//                                                     method is a name (matched ignoring case) or a DISPID;
//                                                     within: the id of the receiver's Call the sender is
//                                                     answering while it makes this one (0: none)
//   Reply  {type, id, hresult, result, outArgs[, error {description, source, iid}]}
//   Relay  {type, id, clsid, registry}                NvSocket to a server, first on a connection it
//                                                     relays: are you the server of this class that this
//                                                     "Registry.ini" names? Answered by a Reply, which
//                                                     succeeds only when it is (ObjectServer.h)
// Either side may send Create and Call; ids are chosen by the sender of the request and come back in
// its Reply. Decoding checks every field's presence and type and throws DecodeError otherwise.
#pragma once

#include "comserver/CallResult.h"
#include "comserver/ValueCodec.h"

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <cstdint>

namespace nv::com {

struct Message
{
    enum class Kind
    {
        Create,
        Call,
        Reply,
        Relay
    };

    Kind kind = Kind::Call;
    std::uint32_t id = 0;

    // Create (and Relay: the class NvSocket admitted)
    QString clsid;
    QString progid;

    // Relay: the "Registry.ini" NvSocket found the class's endpoint in (ClassLookup::registryLocation())
    QString registry;

    // Call
    std::uint64_t object = 0;
    QVariant method; // QString name or int DISPID
    QVariantList args;
    // The peer's Call this one is made from inside of: a waiting receiver runs such a Call at once,
    // any other in its turn (Channel.h (1)). 0 when the sender makes it of its own accord.
    std::uint32_t within = 0;

    // Reply
    CallResult reply;

    static Message create(std::uint32_t id, const QString& clsid, const QString& progid);
    static Message call(std::uint32_t id, std::uint64_t object, const QVariant& method,
                        const QVariantList& args);
    static Message replyTo(std::uint32_t id, const CallResult& result);
    static Message relay(std::uint32_t id, const QString& clsid, const QString& registry);

    QByteArray encode() const;
    static Message decode(const QByteArray& payload, const ValueCodec::Limits& limits = ValueCodec::Limits());
};

} // namespace nv::com
