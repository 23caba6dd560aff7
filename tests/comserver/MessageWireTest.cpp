// The message envelopes byte for byte: what encode() writes for each kind (keys in sorted order, the
// smallest MessagePack forms), and what decode() makes of envelopes written by other hands: keys in
// any order, unknown and repeated keys, wrong types, missing fields, values past the limits. Every
// case states the whole decoded message or the exact error, so a change of the codec that changes
// what peers see, or which error they are told, shows here.
#include "comserver/Message.h"

#include "foundation/core/Variant.h"

#include <QDateTime>
#include <QPoint>

#include <gtest/gtest.h>

#include <limits>

#include <time.h>

using namespace nv::com;

namespace {

QString describe(const QVariant& v)
{
    // The type id is read first, but an invalid variant is reported as Empty before the switch, so
    // it is never shown as the Nullptr-typed Null.
    const int type = v.typeId();
    if (!v.isValid())
        return QStringLiteral("Empty");
    switch (type) {
    case QMetaType::Nullptr:
        return QStringLiteral("Null");
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // Int, LongLong and ULongLong get separate tags, so every expected outcome pins the width the
    // decoder chose, as in int:1 for a small integer.
    case QMetaType::Int:
        return QStringLiteral("int:%1").arg(v.toInt());
    case QMetaType::LongLong:
        return QStringLiteral("long:%1").arg(v.toLongLong());
    case QMetaType::ULongLong:
        return QStringLiteral("ulong:%1").arg(v.toULongLong());
    case QMetaType::Double:
        // 17 significant digits tell apart any two doubles that differ.
        return QStringLiteral("double:%1").arg(v.toDouble(), 0, 'g', 17);
    case QMetaType::QString:
        return QStringLiteral("\"%1\"").arg(v.toString());
    case QMetaType::QByteArray:
        return QStringLiteral("bin:%1").arg(QString::fromLatin1(v.toByteArray().toHex()));
    case QMetaType::QDateTime:
        return QStringLiteral("date:%1").arg(v.toDateTime().toString(Qt::ISODateWithMs));
    // Lists are described item by item through the same function, so nesting shows in brackets.
    case QMetaType::QVariantList: {
        QStringList items;
        for (const QVariant& item : v.toList())
            items << describe(item);
        return QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    case QMetaType::QVariantMap: {
        QStringList items;
        // QVariantMap iterates in key order, so a map prints with sorted keys whatever order its
        // entries arrived in.
        const QVariantMap map = v.toMap();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            items << it.key() + QLatin1Char(':') + describe(it.value());
        return QLatin1Char('{') + items.join(QLatin1Char(',')) + QLatin1Char('}');
    }
    default:
        break;
    }
    // Currency and ObjectRef have type ids known only at run time, so they cannot be switch
    // labels; they print their scaled value and their id.
    if (type == qMetaTypeId<nv::Currency>())
        return QStringLiteral("cur:%1").arg(v.value<nv::Currency>().scaled);
    if (type == qMetaTypeId<nv::ObjectRef>())
        return QStringLiteral("obj:%1").arg(v.value<nv::ObjectRef>().id);
    // Any other type prints its type name, so an unexpected decoded type still appears in the
    // mismatch text.
    return QStringLiteral("type:%1").arg(QLatin1String(v.typeName()));
}

QString describe(const Message& m)
{
    // Each kind prints only its own fields, so a field of another kind that the decoder kept or
    // dropped is never compared.
    switch (m.kind) {
    case Message::Kind::Create:
        return QStringLiteral("Create id=%1 clsid=\"%2\" progid=\"%3\"").arg(m.id).arg(m.clsid, m.progid);
    case Message::Kind::Call:
        return QStringLiteral("Call id=%1 object=%2 method=%3 args=%4 within=%5")
            .arg(m.id)
            .arg(m.object)
            .arg(describe(m.method), describe(m.args))
            .arg(m.within);
    case Message::Kind::Reply:
        // The hresult is printed as its unsigned 32-bit form in 8 zero-padded hex digits, so
        // E_UNEXPECTED shows as 8000ffff however it arrived; the error texts follow in the order
        // description, source, iid.
        return QStringLiteral("Reply id=%1 hresult=%2 result=%3 outArgs=%4 error=\"%5\"|\"%6\"|\"%7\"")
            .arg(m.id)
            .arg(static_cast<std::uint32_t>(m.reply.hresult), 8, 16, QLatin1Char('0'))
            .arg(describe(m.reply.result), describe(m.reply.outArgs), m.reply.error.description,
                 m.reply.error.source, m.reply.error.iid);
    case Message::Kind::Relay:
        return QStringLiteral("Relay id=%1 clsid=\"%2\" registry=\"%3\"").arg(m.id).arg(m.clsid, m.registry);
    }
    // Reached only when kind holds a value outside the four enumerators.
    return QStringLiteral("?");
}

// The decoded message, or the decoder's error.
std::string decodeOutcome(const QByteArray& bytes, const ValueCodec::Limits& limits = {})
{
    // A DecodeError becomes text starting with "error: ", so success and failure are compared as
    // one string per case; limits are default-constructed unless a case passes its own.
    try {
        return describe(Message::decode(bytes, limits)).toStdString();
    } catch (const DecodeError& e) {
        return std::string("error: ") + e.what();
    }
}

// Envelopes written by hand, as another peer might: a fixmap header, then keys and values in the
// order given.
QByteArray mapOf(int entries)
{
    // 0x80 | n is the MessagePack fixmap header, which holds counts 0 to 15 only; each case must
    // pass the number of key-value pairs it appends.
    return QByteArray(1, static_cast<char>(0x80 | entries));
}

QByteArray key(const QByteArray& utf8)
{
    // 0xa0 | size is the MessagePack fixstr header for 0 to 31 bytes; the bytes go in raw, so
    // invalid UTF-8 and the empty key can be sent.
    return QByteArray(1, static_cast<char>(0xa0 | utf8.size())) + utf8;
}

QByteArray val(const QVariant& value)
{
    // Values go through the codec under test, so only map headers and keys are written by hand.
    return ValueCodec::encode(value);
}

QVariant nested(int levels)
{
    // nested(0) is the integer 1, and each level wraps the value in a one-element list: nested(2)
    // is [[1]].
    QVariant value = 1;
    for (int i = 0; i < levels; ++i)
        value = QVariantList{value};
    return value;
}

} // namespace

TEST(MessageWire, EncodedBytesOfEachKind)
{
    // Edge values: the largest 32-bit id, the largest 64-bit object, a method given by DISPID 301,
    // and arguments Empty, Null, true and false.
    Message callWithin = Message::call(4294967295u, std::numeric_limits<std::uint64_t>::max(), 301,
                                       {QVariant(), nv::VarNull(), true, false});
    // Setting within pins the bytes of a call made from inside another call.
    callWithin.within = 77;
    CallResult success;
    // S_FALSE is a success code that is not zero, so the reply must carry the exact code rather
    // than only success or failure.
    success.hresult = S_FALSE;
    success.result = QStringLiteral("结果");
    // Out arguments: Empty, two raw bytes that include a zero, and a long below the 32-bit range.
    success.outArgs = {QVariant(), QByteArray("\x00\x01", 2), qlonglong(-5000000000)};
    const CallResult failure = CallResult::failure(E_UNEXPECTED, "boom", "Lib.Class", "{I}");
    // A failure with no description pins how empty error texts are encoded.
    const CallResult bareFailure = CallResult::failure(DISP_E_UNKNOWNNAME, QString());
    // One value of each kind the codec carries, with integer edges (the smallest int, 2^40, the
    // largest unsigned 64-bit value, a small unsigned int), empty text and bytes, a currency, a
    // date, an object reference, a string list and a map holding an empty list.
    const QVariantList everyType{QVariant(),
                                 nv::VarNull(),
                                 -1,
                                 int(-2147483647 - 1),
                                 qlonglong(1) << 40,
                                 qulonglong(18446744073709551615ull),
                                 uint(200),
                                 2.5,
                                 QStringLiteral("门店"),
                                 QString(),
                                 QByteArray(),
                                 QVariant::fromValue(nv::Currency{-123}),
                                 QVariant(QDateTime(QDate(2005, 1, 1), QTime(13, 5, 9))),
                                 QVariant::fromValue(nv::ObjectRef{9}),
                                 QStringList{"a", "b"},
                                 QVariantMap{{"z", 1}, {"a", QVariantList{}}}};
    // Each case pairs a message with the exact hex of encode(), without any frame.
    const struct
    {
        const char* name;
        Message message;
        const char* hex;
    } cases[] = {
        {"create", Message::create(1, "{A-B}", "Lib.Class"),
         "84a5636c736964a57b412d427da2696401a670726f676964a94c69622e436c617373a474797065a6437265617465"},
        {"create by program identifier only", Message::create(0, QString(), "门店.Class"),
         "84a5636c736964a0a2696400a670726f676964ace997a8e5ba972e436c617373a474797065a6437265617465"},
        {"call by name", Message::call(2, 1, "ExecSql", {"Shop/secret", 5}),
         "85a46172677392ab53686f702f73656372657405a2696402a66d6574686f64a74578656353716ca66f626a656374"
         "01a474797065a443616c6c"},
        {"call by DISPID from inside a call", callWithin,
         "86a46172677394c70000c0c3c2a26964ceffffffffa66d6574686f64cd012da66f626a656374cfffffffffffffff"
         "ffa474797065a443616c6ca677697468696e4d"},
        {"call with a DISPID held as a long", Message::call(3, 4, qlonglong(7), {}),
         "85a46172677390a2696403a66d6574686f6407a66f626a65637404a474797065a443616c6c"},
        {"call with every value type", Message::call(5, 6, "M", everyType),
         "85a461726773dc0010c70000c0ffd280000000cf0000010000000000cfffffffffffffffffccc8cb400400000000"
         "0000a6e997a8e5ba97a0c400d701ffffffffffffff85d70240e2ba3172a1907fd703000000000000000992a161a1"
         "6282a16190a17a01a2696405a66d6574686f64a14da66f626a65637406a474797065a443616c6c"},
        {"reply", Message::replyTo(9, success),
         "85a768726573756c7401a2696409a76f75744172677393c70000c4020001d3fffffffed5fa0e00a6726573756c74"
         "a6e7bb93e69e9ca474797065a55265706c79"},
        {"failed reply", Message::replyTo(10, failure),
         "86a56572726f7283ab6465736372697074696f6ea4626f6f6da3696964a37b497da6736f75726365a94c69622e43"
         "6c617373a768726573756c74d28000ffffa269640aa76f75744172677390a6726573756c74c70000a474797065a5"
         "5265706c79"},
        {"relay", Message::relay(12, "{A-B}", "/srv/门店/Registry.ini"),
         "84a5636c736964a57b412d427da269640ca87265676973747279b82f7372762fe997a8e5ba972f52656769737472"
         "792e696e69a474797065a552656c6179"},
        {"failed reply without error texts", Message::replyTo(11, bareFailure),
         "86a56572726f7283ab6465736372697074696f6ea0a3696964a0a6736f75726365a0a768726573756c74d2800200"
         "06a269640ba76f75744172677390a6726573756c74c70000a474797065a55265706c79"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing hex strings makes a mismatch print both byte sequences readably.
        EXPECT_EQ(c.message.encode().toHex().toStdString(), std::string(c.hex));
    }
}

TEST(MessageWire, EncodingRefusesWhatItCannotCarry)
{
    // The envelope counts as the first level: the arguments' list and 62 lists inside it are the most.
    EXPECT_NO_THROW(Message::call(1, 1, "M", {nested(62)}).encode());
    EXPECT_THROW(Message::call(1, 1, "M", {nested(63)}).encode(), EncodeError);
    CallResult deep;
    deep.result = nested(63);
    // A reply's result sits directly in the envelope, so it gets one level more: nested(63) passes
    // and nested(64) fails.
    EXPECT_NO_THROW(Message::replyTo(1, deep).encode());
    deep.result = nested(64);
    EXPECT_THROW(Message::replyTo(1, deep).encode(), EncodeError);
    try {
        // QPoint has no wire form; the error must name the type, and reaching the next line means
        // it was encoded anyway.
        Message::call(1, 1, "M", {QVariant(QPoint(1, 2))}).encode();
        ADD_FAILURE() << "a QPoint was sent";
    } catch (const EncodeError& e) {
        EXPECT_STREQ(e.what(), "a value of type QPoint cannot be sent");
    }
}

TEST(MessageWire, DecodedEnvelopesAndErrors)
{
    // Each fragment is one key with its value; cases join them in the order under test behind a
    // mapOf count equal to the number of pairs.
    const QByteArray args = key("args") + val(QVariantList{"a", 1});
    const QByteArray id = key("id") + val(7);
    const QByteArray method = key("method") + val("Run");
    const QByteArray object = key("object") + val(3);
    const QByteArray call = key("type") + val("Call");
    const QByteArray reply = key("type") + val("Reply");
    const QByteArray create = key("type") + val("Create");
    const QByteArray hresult = key("hresult") + val(0);
    // The common fields come before the kind: an unknown type with no id fails on the id, and only
    // with an id is the type name itself refused; type names match case-sensitively.
    const struct
    {
        const char* name;
        // Some bytes are wrong on purpose: a key in the longer str8 form (0xd9, length), two
        // invalid UTF-8 keys that both read as U+FFFD and so count as repeated, an extension type
        // the codec does not know, and a map count of 15 with one pair behind it.
        QByteArray bytes;
        // The exact describe text, or "error: " and the decoder's message; for trailing bytes the
        // sorted call envelope is 1 + 9 + 4 + 11 + 8 + 10 = 43 bytes, so the extra value starts at
        // byte 43.
        const char* outcome;
    } cases[] = {
        // Keys in any order, unknown keys skipped whatever they hold.
        {"call, sorted keys", mapOf(5) + args + id + method + object + call,
         "Call id=7 object=3 method=\"Run\" args=[\"a\",int:1] within=0"},
        {"call, keys reversed", mapOf(6) + key("within") + val(5) + call + object + method + id + args,
         "Call id=7 object=3 method=\"Run\" args=[\"a\",int:1] within=5"},
        {"call, unknown keys",
         mapOf(8) + key("zz") + val(QVariantMap{{"x", QVariantList{1, 2}}}) + args + key("Type") + val(1) +
             id + method + key("") + val(nv::VarNull()) + object + call,
         "Call id=7 object=3 method=\"Run\" args=[\"a\",int:1] within=0"},
        {"call, within 0", mapOf(6) + args + id + method + object + call + key("within") + val(0),
         "Call id=7 object=3 method=\"Run\" args=[\"a\",int:1] within=0"},
        {"call, DISPID", mapOf(5) + args + id + key("method") + val(-3) + object + call,
         "Call id=7 object=3 method=int:-3 args=[\"a\",int:1] within=0"},
        {"call, id and object at their largest",
         mapOf(5) + args + key("id") + val(qulonglong(4294967295u)) + method + key("object") +
             val(qulonglong(18446744073709551615ull)) + call,
         "Call id=4294967295 object=18446744073709551615 method=\"Run\" args=[\"a\",int:1] within=0"},
        {"create", mapOf(3) + key("progid") + val("P.Q") + id + create,
         "Create id=7 clsid=\"\" progid=\"P.Q\""},
        {"create, class id only", mapOf(3) + key("clsid") + val("{X}") + id + create,
         "Create id=7 clsid=\"{X}\" progid=\"\""},
        {"reply, unsigned failure code", mapOf(3) + reply + id + key("hresult") + val(qlonglong(0x8000FFFF)),
         "Reply id=7 hresult=8000ffff result=Empty outArgs=[] error=\"\"|\"\"|\"\""},
        {"reply, every field",
         mapOf(6) + key("result") + val("r") + key("outArgs") + val(QVariantList{QVariant(), 2}) + hresult +
             id + reply + key("error") +
             val(QVariantMap{{"source", "S"}, {"iid", "I"}, {"description", "D"}, {"x", 1}}),
         "Reply id=7 hresult=00000000 result=\"r\" outArgs=[Empty,int:2] error=\"D\"|\"S\"|\"I\""},
        {"reply, error map with no texts",
         mapOf(4) + reply + id + hresult + key("error") + val(QVariantMap{}),
         "Reply id=7 hresult=00000000 result=Empty outArgs=[] error=\"\"|\"\"|\"\""},
        {"keys in the longer text form",
         mapOf(5) + args + id + method + object + QByteArray("\xd9\x04type", 6) + val("Call"),
         "Call id=7 object=3 method=\"Run\" args=[\"a\",int:1] within=0"},
        {"fields of another kind, of any type",
         mapOf(7) + key("args") + val(QVariantMap{}) + key("method") + val(1.5) + key("within") + val("x") +
             key("clsid") + val(2) + reply + id + hresult,
         "Reply id=7 hresult=00000000 result=Empty outArgs=[] error=\"\"|\"\"|\"\""},
        // Repeated keys, known or not, and keys that are no text.
        {"id twice", mapOf(6) + args + id + method + object + call + key("id") + val(7),
         "error: map key \"id\" appears twice"},
        {"unknown key twice",
         mapOf(7) + key("x") + val(1) + args + id + method + object + call + key("x") + val(1),
         "error: map key \"x\" appears twice"},
        {"unknown keys that read the same",
         mapOf(7) + key("\xff") + val(1) + args + id + method + object + call + key("\xfe") + val(1),
         "error: map key \"\xEF\xBF\xBD\" appears twice"},
        {"repeated key with a bad value",
         mapOf(6) + args + id + method + object + call + key("args") + QByteArray("\xc7\x00\x09", 3),
         "error: unknown extension type 9"},
        {"integer key", mapOf(6) + args + id + method + object + call + val(1) + val(1),
         "error: map key is not text"},
        {"integer key first", mapOf(6) + val(1) + val(1) + args + id + method + object + call,
         "error: map key is not text"},
        {"repeated key in an argument",
         mapOf(5) + key("args") + mapOf(2) + key("k") + val(1) + key("k") + val(2) + id + method + object +
             call,
         "error: map key \"k\" appears twice"},
        // Missing fields and wrong types.
        {"no type", mapOf(4) + args + id + method + object,
         "error: message: field \"type\" is missing or of the wrong type"},
        {"type of the wrong case", mapOf(5) + args + id + method + object + key("type") + val("call"),
         "error: unknown message type \"call\""},
        {"type no text", mapOf(5) + args + id + method + object + key("type") + val(1),
         "error: message: field \"type\" is missing or of the wrong type"},
        {"no id", mapOf(4) + args + method + object + call,
         "error: message: field \"id\" is missing or of the wrong type"},
        {"negative id", mapOf(5) + args + key("id") + val(-1) + method + object + call,
         "error: message: field \"id\" is missing or of the wrong type"},
        {"id too large", mapOf(5) + args + key("id") + val(qlonglong(4294967296)) + method + object + call,
         "error: message: field \"id\" is missing or of the wrong type"},
        {"id as text", mapOf(5) + args + key("id") + val("7") + method + object + call,
         "error: message: field \"id\" is missing or of the wrong type"},
        {"id as double",
         mapOf(5) + args + key("id") + QByteArray::fromHex("cb401c000000000000") + method + object + call,
         "error: message: field \"id\" is missing or of the wrong type"},
        {"negative object", mapOf(5) + args + id + method + key("object") + val(-1) + call,
         "error: Call: field \"object\" is missing or of the wrong type"},
        {"no object", mapOf(4) + args + id + method + call,
         "error: Call: field \"object\" is missing or of the wrong type"},
        {"no method", mapOf(4) + args + id + object + call,
         "error: Call: field \"method\" is missing or of the wrong type"},
        {"method as double", mapOf(5) + args + id + key("method") + val(1.5) + object + call,
         "error: Call: field \"method\" is missing or of the wrong type"},
        {"method as a long", mapOf(5) + args + id + key("method") + val(qlonglong(1) << 40) + object + call,
         "error: Call: field \"method\" is missing or of the wrong type"},
        {"method as bytes", mapOf(5) + args + id + key("method") + val(QByteArray("x")) + object + call,
         "error: Call: field \"method\" is missing or of the wrong type"},
        {"no args", mapOf(4) + id + method + object + call,
         "error: Call: field \"args\" is missing or of the wrong type"},
        {"args as a map", mapOf(5) + key("args") + val(QVariantMap{}) + id + method + object + call,
         "error: Call: field \"args\" is missing or of the wrong type"},
        {"within as text", mapOf(6) + args + id + method + object + call + key("within") + val("1"),
         "error: Call: field \"within\" is missing or of the wrong type"},
        {"within negative", mapOf(6) + args + id + method + object + call + key("within") + val(-1),
         "error: Call: field \"within\" is missing or of the wrong type"},
        {"create without names", mapOf(2) + id + create,
         "error: Create names neither a class id nor a program identifier"},
        {"create with empty names", mapOf(4) + key("clsid") + val("") + id + key("progid") + val("") + create,
         "error: Create names neither a class id nor a program identifier"},
        {"create with a class id no text", mapOf(3) + key("clsid") + val(1) + id + create,
         "error: Create: field \"clsid\" is missing or of the wrong type"},
        {"relay",
         mapOf(4) + key("registry") + val("/r/Registry.ini") + key("clsid") + val("{X}") + id + key("type") +
             val("Relay"),
         "Relay id=7 clsid=\"{X}\" registry=\"/r/Registry.ini\""},
        {"relay from a registry in no file",
         mapOf(4) + key("registry") + val("") + key("clsid") + val("{X}") + id + key("type") + val("Relay"),
         "Relay id=7 clsid=\"{X}\" registry=\"\""},
        {"relay without a registry", mapOf(3) + key("clsid") + val("{X}") + id + key("type") + val("Relay"),
         "error: Relay: field \"registry\" is missing or of the wrong type"},
        {"relay without a class", mapOf(3) + key("registry") + val("") + id + key("type") + val("Relay"),
         "error: Relay: field \"clsid\" is missing or of the wrong type"},
        {"reply without a code", mapOf(2) + id + reply,
         "error: Reply: field \"hresult\" is missing or of the wrong type"},
        {"reply, code too large", mapOf(3) + reply + id + key("hresult") + val(qlonglong(4294967296)),
         "error: Reply: field \"hresult\" is missing or of the wrong type"},
        {"reply, code too small", mapOf(3) + reply + id + key("hresult") + val(qlonglong(-2147483649)),
         "error: Reply: field \"hresult\" is missing or of the wrong type"},
        {"reply, code above the signed range",
         mapOf(3) + reply + id + key("hresult") + val(qulonglong(9223372036854775808ull)),
         "error: Reply: field \"hresult\" is missing or of the wrong type"},
        {"reply, outArgs no list", mapOf(4) + reply + id + hresult + key("outArgs") + val(1),
         "error: Reply: field \"outArgs\" is missing or of the wrong type"},
        {"reply, error no map", mapOf(4) + reply + id + hresult + key("error") + val("e"),
         "error: Reply: field \"error\" is missing or of the wrong type"},
        {"reply, error description no text",
         mapOf(4) + reply + id + hresult + key("error") + val(QVariantMap{{"description", 1}}),
         "error: Reply error: field \"description\" is missing or of the wrong type"},
        {"unknown type", mapOf(2) + id + key("type") + val("Hello"), "error: unknown message type \"Hello\""},
        {"unknown type without id", mapOf(1) + key("type") + val("Hello"),
         "error: message: field \"id\" is missing or of the wrong type"},
        // No envelope at all.
        {"a list", val(QVariantList{1}), "error: a message must be a map"},
        {"a text", val("Call"), "error: a message must be a map"},
        {"nothing", QByteArray(), "error: no value: the input is empty"},
        {"cut short", QByteArray(mapOf(5) + args + id + method + object + call).chopped(2),
         "error: value is cut short"},
        {"trailing bytes", mapOf(5) + args + id + method + object + call + val(1),
         "error: trailing bytes after the value at byte 43"},
        {"map count above the bytes", mapOf(15) + id, "error: count 15 exceeds the bytes available"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The name is streamed too, so the failing case shows in the assertion line as well as in
        // the trace.
        EXPECT_EQ(decodeOutcome(c.bytes), c.outcome) << c.name;
    }
}

TEST(MessageWire, DecodingLimitsCountTheWholeEnvelope)
{
    // The four fields other than args, in sorted order; withArgs puts args first, so each case is
    // a five-entry envelope unless it adds keys.
    const QByteArray head =
        key("id") + val(1) + key("method") + val("M") + key("object") + val(1) + key("type") + val("Call");
    const auto withArgs = [&](const QVariant& args) -> QByteArray {
        return mapOf(5) + key("args") + val(args) + head;
    };
    // The envelope is the first level and its entries count as elements, unknown ones too.
    const ValueCodec::Limits limits{3, 10};
    // With a depth of 3 and 10 elements: the envelope, args and one inner list are the deepest;
    // the 5 envelope entries plus 5 arguments make 10, and a sixth argument makes 11. An unknown
    // key adds an entry, so 6 entries plus its 5 items exceed the limit, and its map holding a
    // list of a list reaches level 4.
    const struct
    {
        const char* name;
        QByteArray bytes;
        const char* outcome;
    } cases[] = {
        {"deepest", withArgs(QVariantList{QVariantList{1}}),
         "Call id=1 object=1 method=\"M\" args=[[int:1]] within=0"},
        {"one too deep", withArgs(QVariantList{QVariantList{QVariantList{}}}),
         "error: value nested deeper than 3 levels"},
        {"most elements", withArgs(QVariantList{1, 2, 3, 4, 5}),
         "Call id=1 object=1 method=\"M\" args=[int:1,int:2,int:3,int:4,int:5] within=0"},
        {"one element too many", withArgs(QVariantList{1, 2, 3, 4, 5, 6}), "error: more than 10 elements"},
        {"too many in an unknown key",
         mapOf(6) + key("args") + val(QVariantList{}) + key("x") + val(QVariantList{1, 2, 3, 4, 5}) + head,
         "error: more than 10 elements"},
        {"too deep in an unknown key",
         mapOf(6) + key("args") + val(QVariantList{}) + key("x") +
             val(QVariantMap{{"y", QVariantList{QVariantList{}}}}) + head,
         "error: value nested deeper than 3 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // These cases pass their tight limits instead of the default ones.
        EXPECT_EQ(decodeOutcome(c.bytes, limits), c.outcome) << c.name;
    }
}

TEST(MessageWire, AnEnvelopeOfManyUnknownKeysDecodesInTimeLinearInItsSize)
{
    // Unknown keys are kept only to refuse a repeated one: a peer that sends as many as it may must
    // not cost a look through all the earlier ones for each.
    constexpr int kUnknown = 200'000;
    const auto envelope = [](const QByteArray& last) {
        // 200000 unknown keys, the five fields of a call, and one more when a repeated key is
        // appended.
        const quint32 entries = kUnknown + 5 + (last.isEmpty() ? 0 : 1);
        // 0xdf is the MessagePack map32 header, needed because the count exceeds the 65535 that
        // map16 holds; the count follows as four big-endian bytes.
        QByteArray bytes("\xdf", 1);
        // Shifts of 24, 16, 8 and 0 write the most significant byte first.
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes += static_cast<char>((entries >> shift) & 0xff);
        bytes += key("args") + val(QVariantList{}) + key("id") + val(1) + key("method") + val("M") +
                 key("object") + val(1) + key("type") + val("Call");
        // Keys k0 to k199999 are all distinct, each with the one-byte MessagePack nil 0xc0 as its
        // value.
        for (int i = 0; i < kUnknown; ++i)
            bytes += key("k" + QByteArray::number(i)) + '\xc0';
        if (!last.isEmpty())
            bytes += key(last) + '\xc0';
        return bytes;
    };
    // The thread's processor time, not the clock's: a loaded machine stretches the one and not the
    // other. Both decodes take well under a second; a look through the earlier keys for each new one
    // took minutes.
    const auto threadCpuMs = [] {
        // CLOCK_THREAD_CPUTIME_ID counts only this thread's processor time; seconds and
        // nanoseconds are folded into milliseconds.
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return t.tv_sec * 1000 + t.tv_nsec / 1000000;
    };
    const auto before = threadCpuMs();
    // The default limits accept over 200000 entries, so the call decodes with its unknown keys
    // skipped.
    EXPECT_EQ(decodeOutcome(envelope({})), "Call id=1 object=1 method=\"M\" args=[] within=0");
    // The repeated key must still be caught at the very end of the envelope.
    EXPECT_EQ(decodeOutcome(envelope("k7")), "error: map key \"k7\" appears twice");
    // Both decodes together must take under 5000 ms of processor time.
    EXPECT_LT(threadCpuMs() - before, 5000);
}
