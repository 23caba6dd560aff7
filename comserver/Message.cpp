// Encoding of the protocol's messages; see Message.h.
#include "comserver/Message.h"

#include <QVariantMap>

#include <limits>

namespace nv::com {

namespace {

const QString kType = QStringLiteral("type");
const QString kId = QStringLiteral("id");
const QString kClsid = QStringLiteral("clsid");
const QString kProgid = QStringLiteral("progid");
const QString kObject = QStringLiteral("object");
const QString kMethod = QStringLiteral("method");
const QString kArgs = QStringLiteral("args");
const QString kWithin = QStringLiteral("within");
const QString kHresult = QStringLiteral("hresult");
const QString kResult = QStringLiteral("result");
const QString kOutArgs = QStringLiteral("outArgs");
const QString kError = QStringLiteral("error");
const QString kDescription = QStringLiteral("description");
const QString kSource = QStringLiteral("source");
const QString kIid = QStringLiteral("iid");

bool isInteger(const QVariant& v)
{
    const int t = v.typeId();
    return t == QMetaType::Int || t == QMetaType::LongLong || t == QMetaType::ULongLong;
}

[[noreturn]] void missing(const char* message, const QString& field)
{
    throw DecodeError(std::string(message) + ": field \"" + field.toStdString() +
                      "\" is missing or of the wrong type");
}

const QVariant& field(const QVariantMap& map, const QString& name, const char* message)
{
    auto it = map.constFind(name);
    if (it == map.constEnd())
        missing(message, name);
    return it.value();
}

quint64 unsignedField(const QVariantMap& map, const QString& name, const char* message, quint64 max)
{
    const QVariant& v = field(map, name, message);
    if (!isInteger(v))
        missing(message, name);
    if (v.typeId() != QMetaType::ULongLong && v.toLongLong() < 0)
        missing(message, name);
    const quint64 value = v.toULongLong();
    if (value > max)
        missing(message, name);
    return value;
}

QString textField(const QVariantMap& map, const QString& name, const char* message, bool optional = false)
{
    auto it = map.constFind(name);
    if (it == map.constEnd()) {
        if (optional)
            return QString();
        missing(message, name);
    }
    if (it->typeId() != QMetaType::QString)
        missing(message, name);
    return it->toString();
}

QVariantList listField(const QVariantMap& map, const QString& name, const char* message)
{
    const QVariant& v = field(map, name, message);
    if (v.typeId() != QMetaType::QVariantList)
        missing(message, name);
    return v.toList();
}

} // namespace

Message Message::create(std::uint32_t id, const QString& clsid, const QString& progid)
{
    Message m;
    m.kind = Kind::Create;
    m.id = id;
    m.clsid = clsid;
    m.progid = progid;
    return m;
}

Message Message::call(std::uint32_t id, std::uint64_t object, const QVariant& method,
                      const QVariantList& args)
{
    Message m;
    m.kind = Kind::Call;
    m.id = id;
    m.object = object;
    m.method = method;
    m.args = args;
    return m;
}

Message Message::replyTo(std::uint32_t id, const CallResult& result)
{
    Message m;
    m.kind = Kind::Reply;
    m.id = id;
    m.reply = result;
    return m;
}

QByteArray Message::encode() const
{
    QVariantMap map;
    map.insert(kId, static_cast<uint>(id));
    switch (kind) {
    case Kind::Create:
        map.insert(kType, QStringLiteral("Create"));
        map.insert(kClsid, clsid);
        map.insert(kProgid, progid);
        break;
    case Kind::Call:
        map.insert(kType, QStringLiteral("Call"));
        map.insert(kObject, static_cast<qulonglong>(object));
        map.insert(kMethod, method.typeId() == QMetaType::QString ? method : QVariant(method.toInt()));
        map.insert(kArgs, args);
        if (within != 0)
            map.insert(kWithin, static_cast<uint>(within));
        break;
    case Kind::Reply:
        map.insert(kType, QStringLiteral("Reply"));
        map.insert(kHresult, static_cast<int>(reply.hresult));
        map.insert(kResult, reply.result);
        map.insert(kOutArgs, reply.outArgs);
        if (Failed(reply.hresult)) {
            QVariantMap error;
            error.insert(kDescription, reply.error.description);
            error.insert(kSource, reply.error.source);
            error.insert(kIid, reply.error.iid);
            map.insert(kError, error);
        }
        break;
    }
    return ValueCodec::encode(map);
}

Message Message::decode(const QByteArray& payload, const ValueCodec::Limits& limits)
{
    const QVariant value = ValueCodec::decode(payload, limits);
    if (value.typeId() != QMetaType::QVariantMap)
        throw DecodeError("a message must be a map");
    const QVariantMap map = value.toMap();
    const QString type = textField(map, kType, "message");
    Message m;
    m.id = static_cast<std::uint32_t>(
        unsignedField(map, kId, "message", std::numeric_limits<std::uint32_t>::max()));
    if (type == QLatin1String("Create")) {
        m.kind = Kind::Create;
        m.clsid = textField(map, kClsid, "Create", true);
        m.progid = textField(map, kProgid, "Create", true);
        if (m.clsid.isEmpty() && m.progid.isEmpty())
            throw DecodeError("Create names neither a class id nor a program identifier");
    } else if (type == QLatin1String("Call")) {
        m.kind = Kind::Call;
        m.object = unsignedField(map, kObject, "Call", std::numeric_limits<std::uint64_t>::max());
        m.method = field(map, kMethod, "Call");
        if (m.method.typeId() != QMetaType::QString && m.method.typeId() != QMetaType::Int)
            missing("Call", kMethod);
        m.args = listField(map, kArgs, "Call");
        if (map.contains(kWithin))
            m.within = static_cast<std::uint32_t>(
                unsignedField(map, kWithin, "Call", std::numeric_limits<std::uint32_t>::max()));
    } else if (type == QLatin1String("Reply")) {
        m.kind = Kind::Reply;
        const QVariant& hr = field(map, kHresult, "Reply");
        // Signed 32-bit as we send it; the unsigned spelling (0x8000FFFF) is taken too.
        if (!isInteger(hr) || hr.typeId() == QMetaType::ULongLong ||
            hr.toLongLong() < std::numeric_limits<std::int32_t>::min() ||
            hr.toLongLong() > static_cast<qint64>(std::numeric_limits<std::uint32_t>::max()))
            missing("Reply", kHresult);
        m.reply.hresult = static_cast<HRESULT>(static_cast<std::uint32_t>(hr.toLongLong()));
        auto result = map.constFind(kResult);
        if (result != map.constEnd())
            m.reply.result = result.value();
        if (map.contains(kOutArgs))
            m.reply.outArgs = listField(map, kOutArgs, "Reply");
        auto error = map.constFind(kError);
        if (error != map.constEnd()) {
            if (error->typeId() != QMetaType::QVariantMap)
                missing("Reply", kError);
            const QVariantMap e = error->toMap();
            m.reply.error.description = textField(e, kDescription, "Reply error", true);
            m.reply.error.source = textField(e, kSource, "Reply error", true);
            m.reply.error.iid = textField(e, kIid, "Reply error", true);
        }
    } else {
        throw DecodeError("unknown message type \"" + type.toStdString() + "\"");
    }
    return m;
}

} // namespace nv::com
