// One-byte texts of the in-memory dataset are the tills' code page, GB18030, both ways: values read
// from a till's stream, values set through fields, and the keys of Locate and Lookup. The words used
// are those whose GB18030 bytes are also valid UTF-8, which a per-value guess would misread.
#include "MemDataTestSupport.h"
#include "MemStreamWriter.h"

#include "foundation/core/AnsiText.h"
#include "foundation/core/Variant.h"
#include "tests/support/AmbiguousWords.h"

#include <QBuffer>

#include <gtest/gtest.h>

namespace nv {
namespace {

using test::MemStreamWriter;
using test::StreamField;

// Wraps the bytes in a read-only buffer so that LoadFromStream reads them as it would a till's
// stream.
void load(TMemData& data, const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    data.LoadFromStream(buffer);
}

// Name String(20), Code Guid(38), Notes Memo: the three kinds of 1-byte text.
std::unique_ptr<TMemData> goods()
{
    // The dataset is opened before it is returned, so callers can load or append rows straight
    // away.
    auto data = std::make_unique<TMemData>();
    data->AddField(QStringLiteral("Name"), ftString, 20);
    data->AddField(QStringLiteral("Code"), ftGuid, 38);
    data->AddField(QStringLiteral("Notes"), ftMemo);
    data->Open();
    return data;
}

TEST(MemDataText, TillStreamsReadBackAsTheWordsInEveryBand)
{
    const QStringList words = test::AmbiguousChineseWords(12);
    ASSERT_EQ(words.size(), 12);
    const struct
    {
        const char* name;
        std::optional<double> version;
    } bands[] = {{"no marker", std::nullopt}, {"below 1.85", 1.5}, {"1.85 band", 1.9}, {"1.905 band", 2.0}};
    for (const auto& band : bands) {
        SCOPED_TRACE(band.name);
        // The field names are Chinese too: the stream binds them by the decoded name.
        auto data = std::make_unique<TMemData>();
        data->AddField(words[0], ftString, 20);
        data->AddField(QStringLiteral("Notes"), ftMemo);
        data->Open();
        // Each descriptor is a name, a stream type number and a size. 1 is the string type, as
        // StreamTypeOf shows, and the memo is given size 0.
        MemStreamWriter writer(band.version, {{words[0], 1, 20}, {"Notes", 14, 0}});
        for (const QString& word : words)
            writer.row({word, QString(word + QStringLiteral(" 备注"))});
        load(*data, writer.bytes());
        ASSERT_EQ(data->RecordCount(), words.size());
        // Read back as text, the stored values decode to the words, in the order they were
        // written.
        EXPECT_EQ(test::columnTexts(*data, words[0]), words);
        data->First();
        for (const QString& word : words) {
            SCOPED_TRACE(word.toStdString());
            // The stored bytes are the word's code-page encoding as received, so loading
            // re-encoded nothing.
            EXPECT_EQ(data->FieldByName(words[0])->AsBytes(), EncodeAnsi(word)) << "stored as received";
            EXPECT_EQ(data->FieldByName("Notes")->AsString(), word + QStringLiteral(" 备注"));
            data->Next();
        }
    }
}

TEST(MemDataText, SetValueStoresTheCodePageAndLocateFindsStreamRows)
{
    const QStringList words = test::AmbiguousChineseWords(8);
    auto data = goods();
    // Version 2.0 falls in what the previous test calls the 1.905 band.
    MemStreamWriter writer(2.0, {{"Name", 1, 20}, {"Code", 22, 38}, {"Notes", 14, 0}});
    for (const QString& word : words.mid(0, 4))
        writer.row({word, word, word});
    load(*data, writer.bytes());
    // The last four words go in through SetValue after the stream rows. So rows 1 to 4 come from
    // the stream and rows 5 to 8 from fields.
    for (const QString& word : words.mid(4))
        test::appendRow(*data, {word, word, word});
    ASSERT_EQ(data->RecordCount(), 8);

    data->First();
    for (qsizetype i = 0; i < words.size(); ++i) {
        SCOPED_TRACE(words[i].toStdString());
        // Both routes store the same code-page bytes in all three kinds of 1-byte text.
        EXPECT_EQ(data->FieldByName("Name")->AsBytes(), EncodeAnsi(words[i]));
        EXPECT_EQ(data->FieldByName("Code")->AsBytes(), EncodeAnsi(words[i]));
        EXPECT_EQ(data->FieldByName("Notes")->AsBytes(), EncodeAnsi(words[i]));
        data->Next();
    }
    // Rows from the stream and rows set through fields are found by the same text, whichever came
    // first, and with a partial key.
    for (qsizetype i = 0; i < words.size(); ++i) {
        SCOPED_TRACE(words[i].toStdString());
        data->First();
        ASSERT_TRUE(data->Locate(QStringLiteral("Name"), words[i], 0));
        // Rows are in load-then-append order, so word i sits at RecNo i + 1.
        EXPECT_EQ(data->RecNo(), i + 1);
        data->First();
        ASSERT_TRUE(data->Locate(QStringLiteral("Code"), words[i].left(1), loPartialKey));
        // Only the first character is searched, and more than one word may share it. So the check
        // is a prefix match, not the exact row.
        EXPECT_TRUE(data->FieldByName("Code")->AsString().startsWith(words[i].left(1)));
        // Each row holds the same word in Name and Code, so a lookup by Name returns that word
        // from Code.
        EXPECT_EQ(data->Lookup(QStringLiteral("Name"), words[i], QStringLiteral("Code")), QVariant(words[i]));
    }
    // Sorting by Name changes the row numbers, so after it only the found value is checked.
    data->SetSortedField(QStringLiteral("Name"));
    for (const QString& word : words) {
        SCOPED_TRACE(word.toStdString());
        data->First();
        ASSERT_TRUE(data->Locate(QStringLiteral("Name"), word, 0)) << "through the sort order";
        EXPECT_EQ(data->FieldByName("Name")->AsString(), word);
    }
}

TEST(MemDataText, CutToTheSizeEndsOnAWholeCharacter)
{
    auto data = std::make_unique<TMemData>();
    // String(5) keeps at most 5 bytes of code-page text.
    data->AddField(QStringLiteral("Name"), ftString, 5);
    data->Open();
    const QStringList characters = test::AmbiguousChineseCharacters();
    ASSERT_GE(characters.size(), 3);
    const QString three = characters[0] + characters[1] + characters[2]; // 6 bytes
    const struct
    {
        const char* name;
        QString value;
        QString kept;
    } cases[] = {
        {"two-byte characters", three, characters[0] + characters[1]},
        {"one byte then two-byte ones", "a" + three, "a" + characters[0] + characters[1]},
        {"two bytes short", "abc" + three, "abc" + characters[0]},
        {"a four-byte character", QStringLiteral("a") + QString::fromUcs4(U"\U00020000") + "c",
         QStringLiteral("a") + QString::fromUcs4(U"\U00020000")},
        {"a four-byte character that does not fit", QStringLiteral("ab") + QString::fromUcs4(U"\U00020000"),
         QStringLiteral("ab")},
        {"fits exactly", "a" + characters[0] + characters[1], "a" + characters[0] + characters[1]},
    };
    // Each case appends a new row, so the field shows the value just posted. The kept text is the
    // longest prefix that fits in 5 bytes without splitting a character.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::appendRow(*data, {c.value});
        // For "ab" plus U+20000, 2 + 4 = 6 bytes is more than 5, so the whole four-byte character
        // is dropped and only "ab" stays. "abc" plus three two-byte characters keeps 3 + 2 = 5
        // bytes.
        EXPECT_EQ(data->FieldByName("Name")->AsString(), c.kept);
        // The stored bytes match the encoding of the kept text, so no half character is left in
        // storage.
        EXPECT_EQ(data->FieldByName("Name")->AsBytes(), EncodeAnsi(c.kept));
    }
}

} // namespace
} // namespace nv
