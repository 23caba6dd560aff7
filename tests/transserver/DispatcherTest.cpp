// The command dispatcher of Call in process, with fake callbacks: every command name and its case
// variants, login's list, short and long records, the failures that become failing results, the
// identity bound to a connection, dropped clients and the cap on entries.
#include "TransTestKit.h"

#include "comserver/CallContext.h"
#include "transserver/CallCodes.h"
#include "transserver/RawPrinter.h"
#include "transserver/TNvsoftTransRdm.h"
#include "transserver/TransIdentity.h"

#include "tests/support/TempAppDir.h"

#include <gtest/gtest.h>

using namespace nv;
using namespace nv::trans;
using nv::test::FakeDelivery;
using nv::test::headerBytes;
using nv::test::messageBytes;

namespace {

// The four results of one Call: the HRESULT, the by-reference return data and error code, and the
// error info.
struct Out
{
    com::HRESULT hr = 0;
    QVariant returnData;
    QVariant errorCode;
    com::ErrorInfo error;
};

class Dispatcher : public ::testing::Test
{
protected:
    void SetUp() override { dir.writeFile("Log/Oper_Log.txt", ""); } // the log is on while it exists

    test::TempAppDir dir;
    std::shared_ptr<FakeDelivery> delivery = std::make_shared<FakeDelivery>();
    std::shared_ptr<TransServer> server = std::make_shared<TransServer>(delivery, nullptr, 300);

    std::unique_ptr<TNvsoftTransRdm> client() { return std::make_unique<TNvsoftTransRdm>(server); }

    // Six arguments are passed because Call has six; the last two are empty slots that receive the
    // return data and the error code, which is why outArgs 4 and 5 are read back.
    static Out call(TNvsoftTransRdm& object, const QVariant& name, const QVariant& header,
                    const QVariant& params = {}, const QVariant& optional = {})
    {
        com::CallContext context;
        const com::CallResult r = TNvsoftTransRdm::Table().invoke(
            object, QStringLiteral("Call"), {name, header, params, optional, QVariant(), QVariant()}, context,
            kProgId);
        return {r.hresult, r.outArgs.value(4), r.outArgs.value(5), r.error};
    }
    // Registers `user` through `object` with callback `callbackName`.
    static void fire(TNvsoftTransRdm& object, const QByteArray& user, const QString& callbackName,
                     const QByteArray& ip = "10.0.0.1")
    {
        // fireevent takes the register flag in params and the callback object's name in the
        // optional slot; the fake delivery addresses notices by that name.
        const Out r = call(object, "fireevent", headerBytes(user, ip), false, callbackName);
        ASSERT_EQ(r.hr, 0) << r.error.description.toStdString();
        ASSERT_EQ(r.errorCode.toInt(), 0);
    }
    QStringList users() const
    {
        QStringList list;
        // The users are listed in registry order, which is also the order in which broadcasts go
        // out.
        for (const TConnection& c : server->OnlineRegistry().Entries())
            list << QString::fromLatin1(c.User);
        return list;
    }
};

TEST_F(Dispatcher, EveryCommandNameAndItsCaseVariants)
{
    struct Case
    {
        std::string name;
        int code;
        QString returnData;
        QStringList sent;
    };
    // Both registered callbacks, A for 0001 and B for 0002, receive a sendallmsg from the
    // unregistered caller.
    const QStringList all = {"A:RecvMsg", "B:RecvMsg"};
    std::vector<Case> cases = {
        {"login", 0, "0003;0001;0002", {}},
        {"LOGIN", 0, "0003;0001;0002", {}},
        {"LoGiN", 0, "0003;0001;0002", {}},
        {" login", 1, "", {}},
        {"log in", 1, "", {}},
        {"login ", 1, "", {}},
        {"fireevent", 0, "", {"A:LoginNotify", "B:LoginNotify"}},
        {"FireEvent", 0, "", {"A:LoginNotify", "B:LoginNotify"}},
        {"logout", 0, "", {"A:LogOutNotify", "B:LogOutNotify"}},
        {"LOGOUT", 0, "", {"A:LogOutNotify", "B:LogOutNotify"}},
        {"sendmsg", 0, "", {"B:RecvMsg"}},
        {"SendMsg", 0, "", {"B:RecvMsg"}},
        {"sendallmsg", 0, "", all},
        {"SENDALLMSG", 0, "", all},
        {"heart", 1, "", {}}, // the caller is not online
        {"getip", 0, "10.0.0.2", {}},
        {"GetIP", 0, "10.0.0.2", {}},
        {"nosuchcommand", 1, "", {}},
    };
    // Fifteen names that have no handler: each, and its upper-case form, gives error code 1 with
    // empty return data.
    for (const char* none :
         {"registernewuser", "getmembership", "getonlinemember", "getmemberdetail", "addmember",
          "addmemberres", "getallonlinemember", "deletemember", "updatemember", "updatepwd", "getserver",
          "sendfile", "sendfileres", "publishedserver", "unpublishedserver"}) {
        cases.push_back({none, 1, "", {}});
        cases.push_back({QByteArray(none).toUpper().toStdString(), 1, "", {}});
    }
    // The seven handled names plus these fifteen make 22, so this assertion fails if a name is
    // added to CallFunctionNames without a case here.
    ASSERT_EQ(CallFunctionNames.size(), 22u);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromStdString(c.name);
        // Every case gets its own server, so the registrations of one case cannot leak into the
        // next.
        auto fresh = std::make_shared<FakeDelivery>();
        auto s = std::make_shared<TransServer>(fresh, nullptr, 300);
        TNvsoftTransRdm a(s), b(s), caller(s);
        fire(a, "0001", "A", "10.0.0.1");
        fire(b, "0002", "B", "10.0.0.2");
        // The notices caused by the two fires above are cleared, so `sent` holds only what this
        // command produced.
        fresh->clear();

        const QString lower = name.toLower();
        QVariant params;
        if (lower == "login")
            params = QByteArray("secret");
        else if (lower == "fireevent")
            params = true;
        else if (lower == "sendmsg" || lower == "sendallmsg")
            params = messageBytes("0002", "hello");
        else if (lower == "getip")
            params = QByteArray("0002");
        // Caller 0003 is never registered. Its login lists itself first and then the online users.
        // heart fails with 1 because 0003 is not online, while logout of someone offline still
        // announces to everyone.
        const Out r = call(caller, name, headerBytes("0003"), params, "C");
        EXPECT_EQ(r.hr, 0) << r.error.description.toStdString();
        // Even failing and unknown commands must answer with an Int error code and a QString
        // return data, never an empty variant.
        EXPECT_EQ(r.errorCode.typeId(), QMetaType::Int);
        EXPECT_EQ(r.errorCode.toInt(), c.code);
        EXPECT_EQ(r.returnData.typeId(), QMetaType::QString);
        EXPECT_EQ(r.returnData.toString(), c.returnData);
        EXPECT_EQ(fresh->sent(), c.sent);
    }
}

TEST_F(Dispatcher, LoginListsTheOnlineUsersAndAnswers5ForOneOnline)
{
    auto nobody = client();
    Out r = call(*nobody, "login", headerBytes("0001"), QByteArray("pw"));
    // With nobody online, login lists just the caller's own user.
    EXPECT_EQ(r.returnData.toString(), "0001");
    EXPECT_EQ(r.errorCode.toInt(), 0);

    auto a = client(), b = client(), c = client();
    fire(*b, "0002", "B");
    fire(*c, "0005", "C");
    r = call(*a, "login", headerBytes("0001"), QByteArray("pw"));
    // The caller's user comes first, then the online users in registry order.
    EXPECT_EQ(r.returnData.toString(), "0001;0002;0005");
    EXPECT_EQ(r.errorCode.toInt(), 0);
    EXPECT_EQ(users(), (QStringList{"0002", "0005"})) << "login registers nobody";

    r = call(*a, "login", headerBytes("0005"), QByteArray("pw"));
    // Login as a user already online answers 5, and that user is listed once, first, followed by
    // the others.
    EXPECT_EQ(r.errorCode.toInt(), 5);
    EXPECT_EQ(r.returnData.toString(), "0005;0002");
}

TEST_F(Dispatcher, RecordsShorterReadAsZerosLongerAreCut)
{
    auto a = client(), b = client();
    fire(*a, "0001", "A");

    // 10 bytes: the user is those bytes, the IP is empty.
    const Out ten = call(*b, "fireevent", QByteArray("0007abcxyz"), false, "B");
    ASSERT_EQ(ten.errorCode.toInt(), 0);
    Out ip = call(*a, "getip", headerBytes("0001"), QByteArray("0007abcxyz"));
    EXPECT_EQ(ip.errorCode.toInt(), 0);
    EXPECT_EQ(ip.returnData.toString(), "");
    ASSERT_FALSE(delivery->notices().empty());
    // 10 bytes plus 25 zeros makes the 35-byte record that is stored and sent in the notice.
    EXPECT_EQ(delivery->notices().back().bytes, QByteArray("0007abcxyz") + QByteArray(25, '\0'));

    // 40 bytes: the LoginNotify carries exactly the first 35.
    auto c = client();
    // 35 bytes of header plus the 5 bytes of "EXTRA" make 40; the 15-character address fills its
    // field exactly.
    const QByteArray forty = headerBytes("0008", "192.168.100.200") + "EXTRA";
    ASSERT_EQ(forty.size(), 40);
    ASSERT_EQ(call(*c, "fireevent", forty, true, "C").errorCode.toInt(), 0);
    EXPECT_EQ(delivery->notices().back().bytes, forty.left(35));
    ip = call(*a, "getip", headerBytes("0001"), QByteArray("0008"));
    EXPECT_EQ(ip.returnData.toString(), "192.168.100.200");

    // A user number of 20 characters fills its field without a zero and is read whole.
    const QByteArray twenty = "12345678901234567890";
    const Out login = call(*a, "login", headerBytes(twenty), QByteArray());
    // The first field of the login list is the caller's user, here read as all 20 characters.
    EXPECT_EQ(login.returnData.toString().section(';', 0, 0), QString::fromLatin1(twenty));

    // A Chinese user number travels as its GB18030 bytes and comes back as text.
    const QString chinese = test::ambiguousChinese(2);
    ASSERT_EQ(chinese.size(), 2);
    auto d = client();
    ASSERT_EQ(call(*d, "fireevent", headerBytes(EncodeAnsi(chinese)), false, "D").errorCode.toInt(), 0);
    // The Chinese user registered last, so it ends the list that login returns.
    EXPECT_TRUE(
        call(*a, "login", headerBytes("0001"), QByteArray()).returnData.toString().endsWith(";" + chinese));
}

TEST_F(Dispatcher, GetipOfSomeoneOfflineGivesStar)
{
    auto a = client();
    const Out r = call(*a, "getip", headerBytes("0001"), QByteArray("0404"));
    // An offline user's address reads "*" with error code 1.
    EXPECT_EQ(r.returnData.toString(), "*");
    EXPECT_EQ(r.errorCode.toInt(), 1);
}

TEST_F(Dispatcher, EmptyNameGives2WithoutReadingTheHeader)
{
    auto a = client();
    // Both an empty string and a missing value count as an empty name.
    for (const QVariant& name : {QVariant(QString()), QVariant()}) {
        SCOPED_TRACE(name.isValid() ? "empty text" : "no value");
        const Out r = call(*a, name, QStringLiteral("not an array"));
        // A text header is E_UNEXPECTED in the failures test, so a 0 here shows that the header is
        // never read when the name is empty.
        EXPECT_EQ(r.hr, 0);
        EXPECT_EQ(r.errorCode.toInt(), 2);
        EXPECT_EQ(r.returnData.toString(), "");
    }
}

TEST_F(Dispatcher, FailuresBecomeFailingResultsWithSourceAndInterface)
{
    auto a = client(), b = client();
    fire(*b, "0002", "B");
    // B's callback now fails, so the sendmsg to 0002 below fails with that callback's own HRESULT.
    delivery->setHandler("B", [](const QString&, const QByteArray&) {
        return com::CallResult::failure(com::RPC_E_DISCONNECTED, "gone");
    });
    struct Case
    {
        const char* what;
        QVariant name, header, params;
        com::HRESULT hr;
    };
    // Text where bytes are expected and a variant array give E_UNEXPECTED. A name that is not
    // text, or a flag that is not a boolean, gives DISP_E_TYPEMISMATCH. A failed delivery passes
    // the callback's HRESULT through.
    const std::vector<Case> cases = {
        {"Header text", "login", QStringLiteral("0001"), QByteArray(), com::E_UNEXPECTED},
        {"Header array of variants", "heart", QVariantList{1, 2}, QVariant(), com::E_UNEXPECTED},
        {"Params of sendmsg text", "sendmsg", headerBytes("0001"), QStringLiteral("0002"), com::E_UNEXPECTED},
        {"name an array", QVariantList{"login"}, headerBytes("0001"), QByteArray(), com::DISP_E_TYPEMISMATCH},
        {"fireevent flag", "fireevent", headerBytes("0001"), QStringLiteral("maybe"),
         com::DISP_E_TYPEMISMATCH},
        {"sendmsg not delivered", "sendmsg", headerBytes("0001"), messageBytes("0002", "hi"),
         com::RPC_E_DISCONNECTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Out r = call(*a, c.name, c.header, c.params);
        EXPECT_EQ(r.hr, c.hr);
        // Every failure carries a description, with the program id as its source and the interface
        // id.
        EXPECT_FALSE(r.error.description.isEmpty());
        EXPECT_EQ(r.error.source, kProgId);
        EXPECT_EQ(r.error.iid, kIid);
    }
    // The fireevent with a bad flag failed before registering 0001, so only 0002 is online.
    EXPECT_EQ(users(), QStringList{"0002"}) << "a failed fireevent registers nobody";
}

TEST_F(Dispatcher, AUserOnlineThroughOneConnectionBelongsToIt)
{
    auto a = client(), b = client(), c = client();
    fire(*a, "0001", "A");
    fire(*c, "0003", "C");
    delivery->clear();

    // 0001 is online through connection a, so connection b may neither register it again (5) nor
    // act as it (1).
    EXPECT_EQ(call(*b, "fireevent", headerBytes("0001"), false, "B").errorCode.toInt(), 5);
    EXPECT_EQ(call(*b, "logout", headerBytes("0001")).errorCode.toInt(), 1);
    EXPECT_EQ(call(*b, "heart", headerBytes("0001")).errorCode.toInt(), 1);
    EXPECT_EQ(call(*b, "sendmsg", headerBytes("0001"), messageBytes("0003", "as A")).errorCode.toInt(), 1);
    EXPECT_EQ(call(*b, "sendallmsg", headerBytes("0001"), messageBytes("", "as A")).errorCode.toInt(), 1);
    EXPECT_EQ(users(), (QStringList{"0001", "0003"}));
    EXPECT_TRUE(delivery->sent().isEmpty());
    // Each refused attempt is written to the operation log with the word "refused".
    EXPECT_TRUE(dir.readFile("Log/Oper_Log.txt").contains("refused"));

    // The owner itself may do all of it.
    EXPECT_EQ(call(*a, "heart", headerBytes("0001")).errorCode.toInt(), 0);
    EXPECT_EQ(call(*a, "sendmsg", headerBytes("0001"), messageBytes("0003", "hi")).errorCode.toInt(), 0);
    EXPECT_EQ(call(*a, "logout", headerBytes("0001")).errorCode.toInt(), 0);
    EXPECT_EQ(users(), QStringList{"0003"});
    // A user online nowhere: logout still announces.
    delivery->clear();
    // Logout of a user online nowhere succeeds and is announced to C, the only entry left.
    EXPECT_EQ(call(*b, "logout", headerBytes("0009")).errorCode.toInt(), 0);
    EXPECT_EQ(delivery->sent(), QStringList{"C:LogOutNotify"});
}

TEST_F(Dispatcher, DuplicatesLogoutRemovesOnlyTheFirstAndGetipAnswersIt)
{
    auto a = client(), other = client();
    // One connection may register the same user twice; only another connection is refused with 5.
    fire(*a, "0001", "A1", "10.0.0.1");
    fire(*a, "0001", "A2", "10.0.0.9");
    EXPECT_EQ(call(*other, "login", headerBytes("0001"), QByteArray()).errorCode.toInt(), 5);
    EXPECT_EQ(call(*other, "getip", headerBytes("0002"), QByteArray("0001")).returnData.toString(),
              "10.0.0.1");
    ASSERT_EQ(call(*a, "logout", headerBytes("0001")).errorCode.toInt(), 0);
    const auto entries = server->OnlineRegistry().Entries();
    ASSERT_EQ(entries.size(), 1u);
    // logout removed only the first entry, so A2 stays.
    EXPECT_EQ(entries[0].CallbackObject.toString(), "A2");
}

TEST_F(Dispatcher, ADroppedClientIsAnnouncedAndItsUserMayLogInAgain)
{
    auto a = client(), b = client();
    fire(*a, "0001", "A", "10.1.1.1");
    fire(*b, "0002", "B");
    delivery->clear();
    // Destroying the object counts as its connection closing: its entries are removed and a
    // LogOutNotify carrying the stored header goes to the others.
    a.reset(); // its connection closed

    ASSERT_EQ(delivery->notices().size(), 1u);
    EXPECT_EQ(delivery->notices()[0].target, "B");
    EXPECT_EQ(delivery->notices()[0].event, "LogOutNotify");
    EXPECT_EQ(delivery->notices()[0].bytes, headerBytes("0001", "10.1.1.1"));
    EXPECT_EQ(users(), QStringList{"0002"});
    auto again = client();
    // Once the dropped entry is gone, 0001 is free: login answers 0 rather than 5, and it may
    // register again.
    EXPECT_EQ(call(*again, "login", headerBytes("0001"), QByteArray()).errorCode.toInt(), 0);
    EXPECT_EQ(call(*again, "fireevent", headerBytes("0001"), false, "A").errorCode.toInt(), 0);
}

TEST_F(Dispatcher, AConnectionHoldsAtMost64Entries)
{
    auto a = client();
    for (int i = 0; i < TConnections::MaxEntriesPerOwner; ++i)
        ASSERT_EQ(
            call(*a, "fireevent", headerBytes(QByteArray::number(1000 + i)), false, "A").errorCode.toInt(),
            0);
    // The next entry past the cap is refused with 1, and the registry holds exactly
    // MaxEntriesPerOwner entries.
    EXPECT_EQ(call(*a, "fireevent", headerBytes("9999"), false, "A").errorCode.toInt(), 1);
    EXPECT_EQ(server->OnlineRegistry().Count(), TConnections::MaxEntriesPerOwner);
    auto b = client();
    // The cap counts entries per connection, so another connection may still register 9999.
    EXPECT_EQ(call(*b, "fireevent", headerBytes("9999"), false, "B").errorCode.toInt(), 0);
}

// --- broadcasts --------------------------------------------------------------------------------

TEST_F(Dispatcher, BroadcastGoesInListOrderSkippingTheCallersOwnEntries)
{
    auto a = client(), x = client(), b = client(), c = client();
    fire(*a, "0001", "A1");
    fire(*x, "0005", "X");
    fire(*a, "0001", "A2");
    fire(*c, "0003", "C1");
    fire(*b, "0002", "B");
    delivery->clear();
    fire(*c, "0003", "C2"); // a second entry of the same user
    // The registry order is A1, X, A2, C1, B; C1 is skipped because it belongs to the caller's own
    // user, and B still follows.
    EXPECT_EQ(delivery->sent(),
              (QStringList{"A1:LoginNotify", "X:LoginNotify", "A2:LoginNotify", "B:LoginNotify"}));
    delivery->clear();
    EXPECT_EQ(call(*c, "sendallmsg", headerBytes("0003"), messageBytes("ignored", "body")).errorCode.toInt(),
              0);
    EXPECT_EQ(delivery->sent(), (QStringList{"A1:RecvMsg", "X:RecvMsg", "A2:RecvMsg", "B:RecvMsg"}));
    // The sender field is rewritten to the caller's user, so "ignored" becomes "0003".
    EXPECT_EQ(delivery->notices()[0].bytes, messageBytes("0003", "body"));
}

TEST_F(Dispatcher, AFailingCallbackStopsNobody)
{
    auto a = client(), b = client(), d = client(), c = client();
    fire(*a, "0001", "A");
    fire(*b, "0002", "B", "10.0.0.2");
    fire(*d, "0004", "D");
    delivery->setHandler("B", [](const QString&, const QByteArray&) {
        return com::CallResult::failure(com::RPC_E_TIMEOUT, "did not answer");
    });
    delivery->clear();
    const Out r = call(*c, "fireevent", headerBytes("0003"), false, "C");
    EXPECT_EQ(r.hr, 0);
    EXPECT_EQ(r.errorCode.toInt(), 0);
    // B's failure does not stop delivery to D, and fireevent itself still returns 0 with HRESULT
    // 0.
    EXPECT_EQ(delivery->sent(), (QStringList{"A:LoginNotify", "B:LoginNotify", "D:LoginNotify"}));
    EXPECT_EQ(users(), (QStringList{"0001", "0002", "0004", "0003"})) << "the failing entry stays";
    const QByteArray log = dir.readFile("Log/Oper_Log.txt");
    // The log names the user and address the notice failed for, and the failing code in hex.
    EXPECT_TRUE(log.contains("LoginNotify to 0002 (10.0.0.2) failed: 0x8001011F")) << log.constData();

    // sendallmsg: 0 while one delivery succeeds, 1 when none does.
    EXPECT_EQ(call(*c, "sendallmsg", headerBytes("0003"), messageBytes("", "x")).errorCode.toInt(), 0);
    auto lonely = std::make_shared<FakeDelivery>();
    auto s = std::make_shared<TransServer>(lonely, nullptr, 300);
    TNvsoftTransRdm only(s), failing(s);
    fire(failing, "0008", "F");
    lonely->setHandler("F", [](const QString&, const QByteArray&) {
        return com::CallResult::failure(com::RPC_E_DISCONNECTED, "gone");
    });
    // The only other entry, F, fails, so no delivery succeeds and the result is 1; the caller 0007
    // does not need to be registered to broadcast.
    EXPECT_EQ(call(only, "sendallmsg", headerBytes("0007"), messageBytes("", "x")).errorCode.toInt(), 1);
}

TEST_F(Dispatcher, CallbacksThatReenterSkipNobodyAndLeaveTheNewcomerOut)
{
    auto a = client(), b = client(), d = client(), c = client(), newcomer = client();
    fire(*a, "0001", "A");
    fire(*b, "0002", "B");
    fire(*d, "0004", "D");
    QString seenIp;
    bool once = false;
    // Inside A's OnCalled: B logs out, a newcomer registers, and A asks for D's address.
    delivery->setHandler("A", [&](const QString& event, const QByteArray&) {
        // The flag makes the handler act only on the first LoginNotify, so the reentrant fireevent
        // of N does not trigger it again.
        if (event == "LoginNotify" && !once) {
            once = true;
            EXPECT_EQ(call(*b, "logout", headerBytes("0002")).errorCode.toInt(), 0);
            EXPECT_EQ(call(*newcomer, "fireevent", headerBytes("0009"), false, "N").errorCode.toInt(), 0);
            seenIp = call(*a, "getip", headerBytes("0001"), QByteArray("0004")).returnData.toString();
        }
        return com::CallResult();
    });
    delivery->clear();
    const Out r = call(*c, "fireevent", headerBytes("0003"), false, "C");
    EXPECT_EQ(r.hr, 0);
    EXPECT_EQ(r.errorCode.toInt(), 0);
    EXPECT_EQ(seenIp, "10.0.0.1");
    QStringList round;
    for (const auto& n : delivery->notices())
        if (n.bytes == headerBytes("0003") && n.event == "LoginNotify")
            round << n.target;
    // B was notified even though it logged out during the round, and N, which joined during the
    // round, was not.
    EXPECT_EQ(round, (QStringList{"A", "B", "D"})) << "nobody skipped, the newcomer left out";
    // B is gone, and the newcomer is appended after 0003, the entry whose registration caused the
    // round.
    EXPECT_EQ(users(), (QStringList{"0001", "0004", "0003", "0009"}));
}

} // namespace
