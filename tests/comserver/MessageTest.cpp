#include "comserver/Message.h"

#include "foundation/core/Variant.h"

#include <gtest/gtest.h>

using namespace nv::com;

TEST(Message, EachKindRoundTrips)
{
    const Message create = Message::decode(Message::create(1, "{A-B}", "Lib.Class").encode());
    EXPECT_EQ(create.kind, Message::Kind::Create);
    EXPECT_EQ(create.id, 1u);
    EXPECT_EQ(create.clsid, "{A-B}");
    EXPECT_EQ(create.progid, "Lib.Class");

    const Message call = Message::decode(Message::call(4000000000u, 7, "ExecSql", {"db/pw", 5}).encode());
    EXPECT_EQ(call.kind, Message::Kind::Call);
    EXPECT_EQ(call.id, 4000000000u);
    EXPECT_EQ(call.object, 7u);
    EXPECT_EQ(call.method, QVariant("ExecSql"));
    EXPECT_EQ(call.args, (QVariantList{"db/pw", 5}));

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
    QVariantMap map{{"type", "Reply"}, {"id", 1}, {"hresult", qlonglong(0x8000FFFF)}};
    EXPECT_EQ(Message::decode(ValueCodec::encode(map)).reply.hresult, E_UNEXPECTED);
}

TEST(Message, MissingOrMistypedFieldsAreRefused)
{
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
    for (const QVariantMap& m : cases)
        EXPECT_THROW(Message::decode(ValueCodec::encode(m)), DecodeError)
            << ValueCodec::encode(m).toHex().constData();
    EXPECT_THROW(Message::decode(ValueCodec::encode(QVariantList{})), DecodeError);
}
