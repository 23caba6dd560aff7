// The message envelopes: each kind round trips, failure codes in either spelling, missing or mistyped
// fields refused, and the protocol document's worked example byte for byte.
#include "comserver/Message.h"
#include "comserver/FrameDecoder.h"

#include "foundation/core/Variant.h"

#include <gtest/gtest.h>

using namespace nv::com;

// Each kind is encoded and decoded again, and every field set going in is checked coming out, so a
// field the encoder writes under one key and the decoder reads under another shows here.
TEST(Message, EachKindRoundTrips)
{
    const Message create = Message::decode(Message::create(1, "{A-B}", "Lib.Class").encode());
    EXPECT_EQ(create.kind, Message::Kind::Create);
    EXPECT_EQ(create.id, 1u);
    EXPECT_EQ(create.clsid, "{A-B}");
    EXPECT_EQ(create.progid, "Lib.Class");

    // 4000000000 is above the signed 32-bit maximum of 2147483647, so an id carried through a
    // signed 32-bit type anywhere on the way would not come back equal.
    const Message call = Message::decode(Message::call(4000000000u, 7, "ExecSql", {"db/pw", 5}).encode());
    EXPECT_EQ(call.kind, Message::Kind::Call);
    EXPECT_EQ(call.id, 4000000000u);
    EXPECT_EQ(call.object, 7u);
    EXPECT_EQ(call.method, QVariant("ExecSql"));
    EXPECT_EQ(call.args, (QVariantList{"db/pw", 5}));

    // The failure's description, source and interface id must come back in reply.error.
    CallResult failed = CallResult::failure(E_UNEXPECTED, "boom", "Lib.Class", "{I}");
    const Message reply = Message::decode(Message::replyTo(9, failed).encode());
    EXPECT_EQ(reply.kind, Message::Kind::Reply);
    EXPECT_EQ(reply.reply.hresult, E_UNEXPECTED);
    EXPECT_EQ(reply.reply.error.description, "boom");
    EXPECT_EQ(reply.reply.error.source, "Lib.Class");
    EXPECT_EQ(reply.reply.error.iid, "{I}");
}

TEST(Message, UnsignedSpellingOfAFailureCodeIsAccepted)
{
    // 0x8000FFFF written as a positive 64-bit integer must decode to the negative HRESULT
    // E_UNEXPECTED, so a peer may send the code in either spelling.
    QVariantMap map{{"type", "Reply"}, {"id", 1}, {"hresult", qlonglong(0x8000FFFF)}};
    EXPECT_EQ(Message::decode(ValueCodec::encode(map)).reply.hresult, E_UNEXPECTED);
}

TEST(Message, MissingOrMistypedFieldsAreRefused)
{
    // Each map breaks one rule: no type, a Call without args, a negative id, a method that is a
    // double, an id needing 34 bits, a Create with no names, a text hresult, and an unknown type.
    const QVariantMap cases[] = {
        {{"id", 1}},
        {{"type", "Call"}, {"id", 1}, {"object", 1}, {"method", "x"}},
        {{"type", "Call"}, {"id", -1}, {"object", 1}, {"method", "x"}, {"args", QVariantList{}}},
        {{"type", "Call"}, {"id", 1}, {"object", 1}, {"method", 1.5}, {"args", QVariantList{}}},
        {{"type", "Call"},
         {"id", qlonglong(1) << 33},
         {"object", 1},
         {"method", "x"},
         {"args", QVariantList{}}},
        {{"type", "Create"}, {"id", 1}},
        {{"type", "Reply"}, {"id", 1}, {"hresult", "bad"}},
        {{"type", "Hello"}, {"id", 1}},
    };
    for (const QVariantMap& m : cases) {
        // The hex of the offending envelope is attached, so a failing case can be told apart.
        SCOPED_TRACE(ValueCodec::encode(m).toHex().toStdString());
        EXPECT_THROW(Message::decode(ValueCodec::encode(m)), DecodeError)
            << ValueCodec::encode(m).toHex().constData();
    }
    // A well-formed value that is a list, not a map, is refused as well.
    EXPECT_THROW(Message::decode(ValueCodec::encode(QVariantList{})), DecodeError);
}

TEST(Message, WorkedExampleOfTheProtocolDocumentIsWhatWeSend)
{
    // docs/protocol.md shows these frames byte for byte; a client in another language is written from them.
    const QByteArray create =
        Message::create(1, "{B1F0D66C-C1E7-4412-8ECD-CD100B81B10E}", "NvsoftDataServer.NvDataPooler")
            .encode();
    // The whole frame is compared, framing bytes included, not just the encoded message.
    EXPECT_EQ(
        FrameDecoder::frame(create).toHex(),
        "6400000084a5636c736964d9267b42314630443636432d433145372d343431322d384543442d43443130304238314231"
        "30457da2696401a670726f676964bd4e76736f6674446174615365727665722e4e7644617461506f6f6c6572a4747970"
        "65a6437265617465");
    const QByteArray call = Message::call(2, 1, "ExecSql", {"Shop/secret", "delete from t"}).encode();
    EXPECT_EQ(
        FrameDecoder::frame(call).toHex(),
        "4600000085a46172677392ab53686f702f736563726574ad64656c6574652066726f6d2074a2696402a66d6574686f64"
        "a74578656353716ca66f626a65637401a474797065a443616c6c");
}
