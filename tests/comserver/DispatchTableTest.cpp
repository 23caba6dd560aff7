// The dispatch tables: methods found by name (any case) or id, failures carrying code, description,
// source and interface, in-out arguments by position, and arguments converted to the declared types.
#include "comserver/DispatchTable.h"
#include "comserver/VariantConversion.h"
#include "tests/comserver/TestClasses.h"

#include "foundation/core/Variant.h"

#include <gtest/gtest.h>

using namespace nv::com;
using nv::test::TestObject;

namespace {

// Each call builds a fresh TestObject and CallContext, so no state carries from one case to the
// next; the source name passed here is the one every failure must report in error.source.
CallResult invoke(const QVariant& method, const QVariantList& args)
{
    TestObject object;
    CallContext context;
    return object.dispatchTable().invoke(object, method, args, context, QStringLiteral("Test.TestObject"));
}

} // namespace

TEST(DispatchTable, MethodsAreFoundByNameIgnoringCaseOrByDispId)
{
    // The three spellings and dispatch id 1 must all reach Add, whose result is 2 + 3 = 5.
    for (const QVariant& method : {QVariant("Add"), QVariant("ADD"), QVariant("add"), QVariant(1)}) {
        const CallResult r = invoke(method, {2, 3});
        ASSERT_TRUE(r.succeeded()) << method.toString().toStdString() << r.error.description.toStdString();
        EXPECT_EQ(r.result, QVariant(5));
    }
    TestObject object;
    // Concat has id 2, and a name that is not in the table gives -1 instead of failing.
    EXPECT_EQ(object.dispatchTable().dispIdOf("concat"), 2);
    EXPECT_EQ(object.dispatchTable().dispIdOf("nothing"), -1);
}

TEST(DispatchTable, FailuresCarryCodeDescriptionSourceAndInterface)
{
    // One row per failing call: the expected HRESULT and a piece of text that must appear
    // somewhere in the description, not the whole description.
    struct Case
    {
        QVariant method;
        QVariantList args;
        HRESULT code;
        const char* inDescription;
    } cases[] = {
        {"Missing", {}, DISP_E_UNKNOWNNAME, "Missing"},
        {99, {}, DISP_E_UNKNOWNNAME, "99"},
        {"Add", {1}, DISP_E_BADPARAMCOUNT, "takes 2"},
        {"Add", {1, 2, 3}, DISP_E_BADPARAMCOUNT, "3 given"},
        {"Add", {1, "x"}, DISP_E_TYPEMISMATCH, "argument 2 (b)"},
        {"Add", {1, nv::VarNull()}, DISP_E_TYPEMISMATCH, "argument 2"},
        {"Add", {1, qlonglong(1) << 40}, DISP_E_OVERFLOW, "argument 2"},
        {"Fail", {"disk full"}, E_UNEXPECTED, "disk full"},
        {"FailWith", {qlonglong(static_cast<HRESULT>(0x80004005u)), "stop"}, E_FAIL, "stop"},
    };
    // Every row also checks that source and interface id are filled, whatever failed: an unknown
    // name, a wrong count, a bad conversion or an error raised inside the method.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method.toString().toStdString() + " " + c.inDescription);
        const CallResult r = invoke(c.method, c.args);
        EXPECT_EQ(r.hresult, c.code) << c.method.toString().toStdString() << " " << c.inDescription;
        EXPECT_TRUE(r.error.description.contains(QLatin1String(c.inDescription)))
            << r.error.description.toStdString();
        EXPECT_EQ(r.error.source, "Test.TestObject");
        EXPECT_EQ(r.error.iid, nv::test::kTestIid);
    }
}

TEST(DispatchTable, InOutArgumentsComeBackByPositionAndInArgumentsAsEmpty)
{
    // Swap's two in-out arguments come back in their own positions, with their values exchanged.
    const CallResult swapped = invoke("Swap", {"a", 7});
    ASSERT_TRUE(swapped.succeeded());
    EXPECT_EQ(swapped.outArgs, (QVariantList{7, "a"}));

    const CallResult added = invoke("Add", {1, 2});
    // A method without in-out parameters still answers one out slot per argument, each left
    // invalid.
    ASSERT_EQ(added.outArgs.size(), 2);
    EXPECT_FALSE(added.outArgs[0].isValid());
}

TEST(DispatchTable, ArgumentsAreConvertedToTheDeclaredType)
{
    // Concat takes text: numbers, Booleans and Empty become text as late binding converts them.
    EXPECT_EQ(invoke("Concat", {12, 0.5}).result, QVariant("120.5"));
    EXPECT_EQ(invoke("Concat", {true, nv::VarEmpty()}).result, QVariant("True"));
    // " 40 " is trimmed to 40 and 2.5 rounds to 2, so the sum is 42.
    EXPECT_EQ(invoke("Add", {" 40 ", 2.5}).result, QVariant(42)) << "2.5 rounds half to even";
}

TEST(VariantConversion, AutomationRules)
{
    // An empty `out` means only the code is compared. The rounding rows show half to even: 3.5 and
    // 4.5 both give 4, and -2.5 gives -2. Currency is held scaled by 10000: 25000 is 2.5 and gives
    // 2, 35000 is 3.5 and gives 4, -12500 prints as "-1.25", and 1.23456 becomes 12346. A number
    // as a date counts days, so the .75 in 2.75 is 18:00.
    struct Case
    {
        QVariant in;
        VarType to;
        HRESULT code;
        QVariant out;
    } cases[] = {
        {nv::VarEmpty(), VarType::Int32, S_OK, 0},
        {nv::VarEmpty(), VarType::BStr, S_OK, ""},
        {nv::VarEmpty(), VarType::Bool, S_OK, false},
        {nv::VarNull(), VarType::BStr, DISP_E_TYPEMISMATCH, {}},
        {nv::VarNull(), VarType::Variant, S_OK, nv::VarNull()},
        {true, VarType::Int32, S_OK, -1},
        {"True", VarType::Bool, S_OK, true},
        {"0", VarType::Bool, S_OK, false},
        {"maybe", VarType::Bool, DISP_E_TYPEMISMATCH, {}},
        {3.5, VarType::Int32, S_OK, 4},
        {4.5, VarType::Int32, S_OK, 4},
        {-2.5, VarType::Int32, S_OK, -2},
        {2147483648.0, VarType::Int32, DISP_E_OVERFLOW, {}},
        {"12.5", VarType::Int32, S_OK, 12},
        {"1e3", VarType::Int32, S_OK, 1000},
        {"9223372036854775807", VarType::Int64, S_OK, std::numeric_limits<qlonglong>::max()},
        {QVariant::fromValue(nv::Currency{25000}), VarType::Int32, S_OK, 2},
        {QVariant::fromValue(nv::Currency{35000}), VarType::Int32, S_OK, 4},
        {QVariant::fromValue(nv::Currency{-12500}), VarType::BStr, S_OK, "-1.25"},
        {1.23456, VarType::Currency, S_OK, QVariant::fromValue(nv::Currency{12346})},
        {"2005-01-01 13:05:09", VarType::DateTime, S_OK, QDateTime(QDate(2005, 1, 1), QTime(13, 5, 9))},
        {QDateTime(QDate(2005, 1, 1), QTime(13, 5, 9)), VarType::BStr, S_OK, "2005-01-01 13:05:09"},
        {2.75, VarType::DateTime, S_OK, QDateTime(QDate(1900, 1, 1), QTime(18, 0))},
        {QByteArray("abc"), VarType::BStr, S_OK, "abc"},
        {QVariantList{1}, VarType::BStr, DISP_E_TYPEMISMATCH, {}},
        {QVariant::fromValue(nv::ObjectRef{3}), VarType::Dispatch, S_OK,
         QVariant::fromValue(nv::ObjectRef{3})},
        {"x", VarType::Dispatch, DISP_E_TYPEMISMATCH, {}},
    };
    // The row index is printed with every check, because the cases have no names of their own.
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << row << ": " << c.in.typeName() << " \""
                                        << c.in.toString().toStdString() << "\" to type " << int(c.to));
        QVariant out;
        const HRESULT hr = VariantConversion::convert(c.in, c.to, out);
        EXPECT_EQ(hr, c.code) << "row " << row;
        // Values are compared only after a success, and only when the row gives a real expected
        // value; an invalid or null-pointer value there checks the code alone.
        if (Succeeded(hr) && c.out.isValid() && c.out.typeId() != QMetaType::Nullptr) {
            EXPECT_EQ(out.typeId(), c.out.typeId()) << "row " << row;
            // Currency and ObjectRef are compared by their own fields, scaled and id, after the
            // type ids have matched.
            if (out.typeId() == qMetaTypeId<nv::Currency>())
                EXPECT_EQ(out.value<nv::Currency>().scaled, c.out.value<nv::Currency>().scaled)
                    << "row " << row;
            else if (out.typeId() == qMetaTypeId<nv::ObjectRef>())
                EXPECT_EQ(out.value<nv::ObjectRef>().id, c.out.value<nv::ObjectRef>().id) << "row " << row;
            else
                EXPECT_EQ(out, c.out) << "row " << row;
        }
        ++row;
    }
}
