// Field values of the in-memory dataset: reading and writing in each state, old values, and the
// conversions between variants and stored values.
#include "MemDataTestSupport.h"

#include "foundation/core/AnsiText.h"
#include "memdata/FieldValues.h"
#include "tests/support/AmbiguousWords.h"

#include <gtest/gtest.h>

namespace nv {
namespace {

TEST(MemDataValues, StatementTextsAndNulls)
{
    auto data = test::makeSqlDataSet();
    data->Open();
    const QString twenty = QStringLiteral("select * from t1 ;");
    // The value is the 18-character statement plus "--", 20 characters in all, far below the
    // declared 8000.
    test::appendRow(*data, {QString(twenty + QStringLiteral("--"))});
    test::appendRow(*data, {QVariant::fromValue(nullptr)});
    // columnTexts shows the null row as <null>, which keeps a null apart from empty text.
    EXPECT_EQ(test::columnTexts(*data, QStringLiteral("SQL")),
              QStringList({QString(twenty + "--"), QStringLiteral("<null>")}));
    data->Last();
    // AsString on the null row gives an empty string rather than throwing.
    EXPECT_EQ(data->FieldByName(QStringLiteral("SQL"))->AsString(), QString());
}

TEST(MemDataValues, TextIsCutToItsDeclaredSize)
{
    TMemData data;
    TField* name = data.AddField(QStringLiteral("Name"), ftString, 10);
    TField* wide = data.AddField(QStringLiteral("Wide"), ftWideString, 3);
    data.Open();
    test::appendRow(data, {QStringLiteral("123456789012345"), QStringLiteral("商品名称")});
    // String(10) keeps the first 10 of the 15 characters.
    EXPECT_EQ(name->AsString(), QStringLiteral("1234567890"));
    // WideString(3) counts characters, so 3 of the 4 Chinese characters stay.
    EXPECT_EQ(wide->AsString(), QStringLiteral("商品名"));
}

TEST(MemDataValues, WritingOutsideEditOrInsertIsRefused)
{
    auto data = test::makeSqlDataSet();
    data->Open();
    test::appendRow(*data, {QStringLiteral("x")});
    try {
        // appendRow has already posted, so the dataset is browsing and SetValue throws.
        data->FieldByName(QStringLiteral("SQL"))->SetValue(QStringLiteral("y"));
        FAIL();
    } catch (const MemDataError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Dataset not in edit or insert mode"));
    }
}

TEST(MemDataValues, ReadingFromAnEmptyDataSetGivesNoValue)
{
    auto data = test::makeSqlDataSet();
    // While the dataset is closed, the field reads as null instead of throwing.
    EXPECT_TRUE(data->FieldByName(QStringLiteral("SQL"))->IsNull()); // closed
    data->Open();
    // Once open but still without rows, the value is still null.
    EXPECT_TRUE(data->FieldByName(QStringLiteral("SQL"))->IsNull());
    EXPECT_TRUE(VarIsNull(data->FieldByName(QStringLiteral("SQL"))->Value()));
}

TEST(MemDataValues, NullThenValueAgain)
{
    TMemData data;
    TField* amount = data.AddField(QStringLiteral("Amount"), ftInteger);
    data.Open();
    test::appendRow(data, {7});
    data.Edit();
    // Clear makes the field null inside the edit, before anything is posted, and Post then stores
    // the null.
    amount->Clear();
    EXPECT_TRUE(amount->IsNull());
    data.Post();
    EXPECT_TRUE(amount->IsNull());
    data.Edit();
    // A null field can take a value again.
    amount->SetValue(8);
    data.Post();
    EXPECT_EQ(amount->AsInteger(), 8);
}

TEST(MemDataValues, OldValueWhileEditingIsTheStoredValue)
{
    TMemData data;
    TField* price = data.AddField(QStringLiteral("Price"), ftFloat);
    data.Open();
    test::appendRow(data, {2.5});
    data.Edit();
    price->SetValue(3.75);
    EXPECT_EQ(price->AsFloat(), 3.75);
    // OldValue stays at the posted 2.5 while the edit shows 3.75, and Cancel then drops the edit.
    EXPECT_EQ(price->OldValue().toDouble(), 2.5);
    data.Cancel();
    EXPECT_EQ(price->AsFloat(), 2.5);
}

TEST(MemDataValues, VariantRoundTripPerType)
{
    const QDateTime stamp(QDate(2024, 2, 29), QTime(13, 45, 12, 345));
    struct Case
    {
        TFieldType type;
        int size;
        QVariant value;
        QVariant expected;
    };
    // The expected value differs from the input wherever storage narrows it. String(3) cuts to
    // "abc". ftBCD turns 0.5 into Currency 5000, which is 0.5 × 10000. ftDate drops the time to
    // midnight, and ftTime keeps the time on timeOnlyDate().
    const Case cases[] = {
        {ftString, 8, QStringLiteral("abc"), QStringLiteral("abc")},
        {ftString, 3, QStringLiteral("abcdef"), QStringLiteral("abc")},
        {ftGuid, 38, QStringLiteral("{0A}"), QStringLiteral("{0A}")},
        {ftWideString, 4, QStringLiteral("中文"), QStringLiteral("中文")},
        {ftSmallint, 0, -12345, -12345},
        {ftWord, 0, 65535, 65535},
        {ftInteger, 0, -2000000000, -2000000000},
        {ftAutoInc, 0, 77, 77},
        {ftBoolean, 0, true, true},
        {ftBoolean, 0, false, false},
        {ftFloat, 0, 1.0 / 3.0, 1.0 / 3.0},
        {ftCurrency, 0, 12.3456, 12.3456},
        {ftBCD, 0, QVariant::fromValue(Currency{-1234567}), QVariant::fromValue(Currency{-1234567})},
        {ftBCD, 0, 0.5, QVariant::fromValue(Currency{5000})},
        {ftDate, 0, stamp, QDateTime(stamp.date(), QTime(0, 0))},
        {ftTime, 0, stamp, QDateTime(timeOnlyDate(), stamp.time())},
        {ftDateTime, 0, stamp, stamp},
        {ftLargeint, 0, qint64(-9000000000000000000), qint64(-9000000000000000000)},
    };
    for (const Case& c : cases) {
        TMemData data;
        TField* field = data.AddField(QStringLiteral("F"), c.type, c.size);
        // The buffer is zeroed and sized by DataSize. The dataset is never opened, so only the
        // conversion functions are exercised.
        std::vector<char> buffer(static_cast<size_t>(field->DataSize()), 0);
        // VariantToNative writes the stored form into the buffer and returns whether the type has
        // one.
        ASSERT_TRUE(VariantToNative(c.value, buffer.data(), *field)) << fieldTypeName(c.type).toStdString();
        EXPECT_EQ(TMemData::BufferToVariant(buffer.data(), *field), c.expected)
            << fieldTypeName(c.type).toStdString();
    }
}

TEST(MemDataValues, StoredDateForms)
{
    // Day numbers count 0001-01-01 as day 1, which makes 2000-01-01 day 730120.
    EXPECT_EQ(dateNumberOf(QDate(1, 1, 1)), 1);
    EXPECT_EQ(dateNumberOf(QDate(2000, 1, 1)), 730120);
    EXPECT_EQ(dateOfNumber(730120), QDate(2000, 1, 1));
    TMemData data;
    TField* when = data.AddField(QStringLiteral("When"), ftDateTime);
    // Eight bytes hold the double that a DateTime is stored as.
    std::vector<char> buffer(8);
    VariantToNative(QDateTime(QDate(2000, 1, 1), QTime(0, 0, 1)), buffer.data(), *when);
    // The stored value is 730120 days × 86400000 ms = 63082368000000, plus 1000 for the one
    // second, giving 63082368001000. That is well inside a double's exact integers, so the
    // equality is exact.
    EXPECT_EQ(readAt<double>(buffer.data()), 730120.0 * 86400000.0 + 1000.0);
}

TEST(MemDataValues, BcdRecordLayout)
{
    unsigned char record[kBcdSize];
    currencyToBcd(Currency{-1234567}, record); // -123.4567
    // The first byte is the digit count, 32.
    EXPECT_EQ(record[0], 32);
    // The second byte has its top bit set for the negative sign and holds 4 decimal places in the
    // low bits, as -123.4567 has.
    EXPECT_EQ(record[1], 0x80 | 4);
    // 32 digits, the last seven are 1234567.
    EXPECT_EQ(record[2 + 12], 0x01);
    EXPECT_EQ(record[2 + 13], 0x23);
    EXPECT_EQ(record[2 + 14], 0x45);
    EXPECT_EQ(record[2 + 15], 0x67);
    Currency back;
    ASSERT_TRUE(bcdToCurrency(record, back));
    EXPECT_EQ(back.scaled, -1234567);
    record[2] = 0xFA; // not a digit
    // The 0xFA byte has a high nibble of 15, so bcdToCurrency rejects the record and returns
    // false.
    EXPECT_FALSE(bcdToCurrency(record, back));
}

TEST(MemDataValues, ConversionsWithoutAStoredForm)
{
    TMemData data;
    // ftTimeStamp has no stored form, so conversion fails in both directions.
    TField* stamp = data.AddField(QStringLiteral("Stamp"), ftTimeStamp);
    std::vector<char> buffer(static_cast<size_t>(stamp->DataSize()), 0);
    EXPECT_FALSE(VariantToNative(QDateTime::currentDateTime(), buffer.data(), *stamp));
    // The refused conversion leaves the buffer untouched, still all zero.
    EXPECT_EQ(buffer, std::vector<char>(buffer.size(), 0));
    // Reading the untouched buffer back gives null.
    EXPECT_TRUE(VarIsNull(TMemData::BufferToVariant(buffer.data(), *stamp)));
    // With a null buffer it likewise just returns false.
    EXPECT_FALSE(VariantToNative(1, nullptr, *stamp));
}

TEST(MemDataValues, SingleByteTextsFromTheTillsCodePage)
{
    const QByteArray gb = QByteArray::fromHex("c9ccc6b7"); // "商品" in GB18030
    EXPECT_EQ(decodeSingleByteText(gb.constData(), static_cast<int>(gb.size())), QStringLiteral("商品"));
    EXPECT_EQ(encodeSingleByteText(QStringLiteral("商品")), gb);
    // Bytes that happen to be valid UTF-8 are still the code page's: no guess per value.
    const QStringList words = test::AmbiguousChineseWords(40);
    ASSERT_EQ(words.size(), 40);
    for (const QString& word : words) {
        SCOPED_TRACE(word.toStdString());
        const QByteArray bytes = encodeSingleByteText(word);
        // Each word's code-page bytes are also valid UTF-8, so a decoder that guessed per value
        // would read them as UTF-8. Decoding must still give back the word.
        ASSERT_TRUE(isValidUtf8(bytes));
        EXPECT_EQ(decodeSingleByteText(bytes.constData(), static_cast<int>(bytes.size())), word);
    }
}

TEST(MemDataValues, UniqueComponentNames)
{
    TMemData data;
    data.SetName(QStringLiteral("Batch"));
    // A leading digit gets an underscore in front, and the space and hyphen become underscores, so
    // "1 a-b" gives "_1_a_b".
    EXPECT_EQ(UniqueComponentName(&data, QStringLiteral("1 a-b")), QStringLiteral("_1_a_b"));
    data.AddField(QStringLiteral("x"), ftInteger)->SetName(QStringLiteral("_1_a_b"));
    // Once a field holds that name, a 0 suffix is added, and then 1 once that is taken too.
    EXPECT_EQ(UniqueComponentName(&data, QStringLiteral("1 a-b")), QStringLiteral("_1_a_b0"));
    data.AddField(QStringLiteral("y"), ftInteger)->SetName(QStringLiteral("_1_a_b0"));
    EXPECT_EQ(UniqueComponentName(&data, QStringLiteral("1 a-b")), QStringLiteral("_1_a_b1"));
    // An empty name stays empty.
    EXPECT_EQ(UniqueComponentName(&data, QString()), QString());
    // The characters [ ] ^ _ ` lie between 'Z' and 'a' in ASCII and are kept, while '{', just past
    // 'z', becomes an underscore.
    EXPECT_EQ(UniqueComponentName(&data, QStringLiteral("a[b]^_`z{")), QStringLiteral("a[b]^_`z_"));
    // The dataset's own name counts as taken, so "Batch" gets the 0 suffix.
    EXPECT_EQ(UniqueComponentName(&data, QStringLiteral("Batch")), QStringLiteral("Batch0"));
}

} // namespace
} // namespace nv
