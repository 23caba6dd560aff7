// Encoding of the protocol's messages; see Message.h. The envelope is read into its fields and written
// field by field, never as a QVariantMap: only the values it carries go through the generic codec.
#include "comserver/Message.h"

#include <QVariantMap>

#include <array>
#include <limits>
#include <optional>
#include <string_view>

namespace nv::com {

namespace {

// The envelope's keys, read straight into these slots (ValueCodec::decodeMap).
enum Field : std::size_t
{
    Type,
    Id,
    Clsid,
    Progid,
    Object,
    Method,
    Args,
    Within,
    Hresult,
    Result,
    OutArgs,
    Error,
    Registry,
    FieldCount
};

constexpr std::array<std::string_view, FieldCount> kFieldNames = {
    "type",   "id",      "clsid",  "progid",  "object", "method",  "args",
    "within", "hresult", "result", "outArgs", "error",  "registry"};

// The fields of the error map of a failed Reply (rare: read as a plain map).
const QString kDescription = QStringLiteral("description");
const QString kSource = QStringLiteral("source");
const QString kIid = QStringLiteral("iid");

struct Envelope
{
    Envelope() = default;
    Envelope(const Envelope&) = delete; // `fields` points into `values`
    Envelope& operator=(const Envelope&) = delete;

    std::array<QVariant, FieldCount> values;
    ValueCodec::MapFields fields{kFieldNames, values};

    // The field's value, or nullptr when the envelope has none.
    QVariant* find(Field field) { return fields.has(field) ? &values[field] : nullptr; }
};

// A signed integer as the decoder makes them: int, or qlonglong past 32 bits. Nothing for any other
// value, the qulonglong of a number above the signed range included. (Read in its own type: reading
// an int as a qlonglong would go through the general conversion.)
std::optional<qint64> signedInteger(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
        return v.toInt();
    case QMetaType::LongLong:
        return v.toLongLong();
    default:
        return std::nullopt;
    }
}

[[noreturn]] void missing(const char* message, std::string_view field)
{
    throw DecodeError(std::string(message) + ": field \"" + std::string(field) +
                      "\" is missing or of the wrong type");
}

// The field's value (const as the pointer is), or DecodeError when the envelope has none.
template <class V> V& required(V* v, const char* message, std::string_view name)
{
    if (!v)
        missing(message, name);
    return *v;
}

quint64 unsignedValue(const QVariant* field, const char* message, std::string_view name, quint64 max)
{
    const QVariant& v = required(field, message, name);
    quint64 value = 0;
    if (v.typeId() == QMetaType::ULongLong)
        value = v.toULongLong();
    else if (const std::optional<qint64> number = signedInteger(v); number && *number >= 0)
        value = static_cast<quint64>(*number);
    else
        missing(message, name);
    if (value > max)
        missing(message, name);
    return value;
}

QString textValue(const QVariant* field, const char* message, std::string_view name, bool optional = false)
{
    if (!field) {
        if (optional)
            return QString();
        missing(message, name);
    }
    if (field->typeId() != QMetaType::QString)
        missing(message, name);
    return field->toString();
}

QVariantList listValue(const QVariant* field, const char* message, std::string_view name)
{
    const QVariant& v = required(field, message, name);
    if (v.typeId() != QMetaType::QVariantList)
        missing(message, name);
    return v.toList();
}

QString errorText(const QVariantMap& error, const QString& name)
{
    const auto it = error.constFind(name);
    return textValue(it == error.constEnd() ? nullptr : &it.value(), "Reply error", name.toStdString(), true);
}

// Writes an envelope entry by entry; the caller gives the keys in sorted order, the order in which
// the envelope went out when it was written as a QVariantMap and that peers have always received.
class EnvelopeWriter
{
public:
    explicit EnvelopeWriter(quint32 entries) { ValueCodec::appendMapHeader(m_out, entries); }

    EnvelopeWriter& word(std::string_view key, std::string_view utf8)
    {
        ValueCodec::appendUtf8(m_out, key);
        ValueCodec::appendUtf8(m_out, utf8);
        return *this;
    }
    EnvelopeWriter& text(std::string_view key, const QString& text)
    {
        ValueCodec::appendUtf8(m_out, key);
        ValueCodec::appendText(m_out, text);
        return *this;
    }
    EnvelopeWriter& unsignedNumber(std::string_view key, quint64 value)
    {
        ValueCodec::appendUtf8(m_out, key);
        ValueCodec::appendUnsigned(m_out, value);
        return *this;
    }
    EnvelopeWriter& signedNumber(std::string_view key, qint64 value)
    {
        ValueCodec::appendUtf8(m_out, key);
        ValueCodec::appendSigned(m_out, value);
        return *this;
    }
    // Any value, one level below the envelope.
    EnvelopeWriter& value(std::string_view key, const QVariant& value)
    {
        ValueCodec::appendUtf8(m_out, key);
        ValueCodec::append(m_out, value, 1);
        return *this;
    }
    // The error map of a failed Reply, its keys sorted too.
    EnvelopeWriter& error(const ErrorInfo& error)
    {
        ValueCodec::appendUtf8(m_out, "error");
        ValueCodec::appendMapHeader(m_out, 3);
        ValueCodec::appendUtf8(m_out, "description");
        ValueCodec::appendText(m_out, error.description);
        ValueCodec::appendUtf8(m_out, "iid");
        ValueCodec::appendText(m_out, error.iid);
        ValueCodec::appendUtf8(m_out, "source");
        ValueCodec::appendText(m_out, error.source);
        return *this;
    }

    QByteArray take() { return std::move(m_out); }

private:
    QByteArray m_out;
};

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

Message Message::relay(std::uint32_t id, const QString& clsid, const QString& registry)
{
    Message m;
    m.kind = Kind::Relay;
    m.id = id;
    m.clsid = clsid;
    m.registry = registry;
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
    switch (kind) {
    case Kind::Create:
        return EnvelopeWriter(4)
            .text("clsid", clsid)
            .unsignedNumber("id", id)
            .text("progid", progid)
            .word("type", "Create")
            .take();
    case Kind::Call: {
        EnvelopeWriter writer(within != 0 ? 6 : 5);
        writer.value("args", args).unsignedNumber("id", id);
        if (method.typeId() == QMetaType::QString)
            writer.text("method", method.toString());
        else
            writer.signedNumber("method", method.toInt());
        writer.unsignedNumber("object", object).word("type", "Call");
        if (within != 0)
            writer.unsignedNumber("within", within);
        return writer.take();
    }
    case Kind::Reply: {
        EnvelopeWriter writer(Failed(reply.hresult) ? 6 : 5);
        if (Failed(reply.hresult))
            writer.error(reply.error);
        return writer.signedNumber("hresult", static_cast<int>(reply.hresult))
            .unsignedNumber("id", id)
            .value("outArgs", reply.outArgs)
            .value("result", reply.result)
            .word("type", "Reply")
            .take();
    }
    case Kind::Relay:
        return EnvelopeWriter(4)
            .text("clsid", clsid)
            .unsignedNumber("id", id)
            .text("registry", registry)
            .word("type", "Relay")
            .take();
    }
    return QByteArray();
}

Message Message::decode(const QByteArray& payload, const ValueCodec::Limits& limits)
{
    Envelope envelope;
    if (!ValueCodec::decodeMap(payload, limits, envelope.fields))
        throw DecodeError("a message must be a map");
    const QString type = textValue(envelope.find(Type), "message", kFieldNames[Type]);
    Message m;
    m.id = static_cast<std::uint32_t>(unsignedValue(envelope.find(Id), "message", kFieldNames[Id],
                                                    std::numeric_limits<std::uint32_t>::max()));
    if (type == QLatin1String("Create")) {
        m.kind = Kind::Create;
        m.clsid = textValue(envelope.find(Clsid), "Create", kFieldNames[Clsid], true);
        m.progid = textValue(envelope.find(Progid), "Create", kFieldNames[Progid], true);
        if (m.clsid.isEmpty() && m.progid.isEmpty())
            throw DecodeError("Create names neither a class id nor a program identifier");
    } else if (type == QLatin1String("Call")) {
        m.kind = Kind::Call;
        m.object = unsignedValue(envelope.find(Object), "Call", kFieldNames[Object],
                                 std::numeric_limits<std::uint64_t>::max());
        m.method = std::move(required(envelope.find(Method), "Call", kFieldNames[Method]));
        if (m.method.typeId() != QMetaType::QString && m.method.typeId() != QMetaType::Int)
            missing("Call", kFieldNames[Method]);
        m.args = listValue(envelope.find(Args), "Call", kFieldNames[Args]);
        if (const QVariant* within = envelope.find(Within))
            m.within = static_cast<std::uint32_t>(unsignedValue(within, "Call", kFieldNames[Within],
                                                                std::numeric_limits<std::uint32_t>::max()));
    } else if (type == QLatin1String("Reply")) {
        m.kind = Kind::Reply;
        const std::optional<qint64> code =
            signedInteger(required(envelope.find(Hresult), "Reply", kFieldNames[Hresult]));
        // Signed 32-bit as we send it; the unsigned spelling (0x8000FFFF) is taken too.
        if (!code || *code < std::numeric_limits<std::int32_t>::min() ||
            *code > static_cast<qint64>(std::numeric_limits<std::uint32_t>::max()))
            missing("Reply", kFieldNames[Hresult]);
        m.reply.hresult = static_cast<HRESULT>(static_cast<std::uint32_t>(*code));
        if (QVariant* result = envelope.find(Result))
            m.reply.result = std::move(*result);
        if (const QVariant* outArgs = envelope.find(OutArgs))
            m.reply.outArgs = listValue(outArgs, "Reply", kFieldNames[OutArgs]);
        if (const QVariant* error = envelope.find(Error)) {
            if (error->typeId() != QMetaType::QVariantMap)
                missing("Reply", kFieldNames[Error]);
            const QVariantMap e = error->toMap();
            m.reply.error.description = errorText(e, kDescription);
            m.reply.error.source = errorText(e, kSource);
            m.reply.error.iid = errorText(e, kIid);
        }
    } else if (type == QLatin1String("Relay")) {
        m.kind = Kind::Relay;
        m.clsid = textValue(envelope.find(Clsid), "Relay", kFieldNames[Clsid]);
        // Empty when NvSocket's registry is kept in no file; the server decides what that means.
        m.registry = textValue(envelope.find(Registry), "Relay", kFieldNames[Registry]);
    } else {
        throw DecodeError("unknown message type \"" + type.toStdString() + "\"");
    }
    return m;
}

} // namespace nv::com
