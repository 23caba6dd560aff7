// The brand library as the programs see it: genuine or not, looked for again while missing, its
// pictures by type, and damaged files that must give empty texts rather than a crash or a hang.
#include "foundation/texts/ResDll.h"
#include "tests/support/PeWriter.h"
#include "tests/support/TempAppDir.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QObject>
#include <QtEndian>

#include <gtest/gtest.h>

using nv::test::PeWriter;
using nv::test::TempAppDir;

namespace {

// The smallest useful GIF (Qt has no GIF writer): one red pixel.
const QByteArray RedPixelGif = QByteArray::fromHex("47494638396101000100800000ff0000000000"
                                                   "2c00000000010001000002024401003b");

// The image is encoded into bytes in a Qt format, so the pictures stored in the library are real
// files that Qt can decode again.
QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QImage filled(int width, int height, Qt::GlobalColor color)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// String 1 is the identity word checked for genuineness, strings 2 to 9 are brand texts, and
// string 40 holds 300 characters to show the cut to 253. Besides three real pictures, "Broken" is
// a JPEG entry that holds no picture.
PeWriter brandLibrary(const QString& identity)
{
    PeWriter writer;
    writer.addString(1, identity);
    for (int n = 2; n <= 9; ++n)
        writer.addString(n, QStringLiteral("品牌%1").arg(n));
    writer.addString(40, QString(300, QLatin1Char('x')));
    writer.addResource(QStringLiteral("JPEG"), QStringLiteral("ImgTop"),
                       encoded(filled(4, 4, Qt::green), "JPEG"));
    writer.addResource(QStringLiteral("BMP"), QStringLiteral("Logo"), encoded(filled(3, 2, Qt::blue), "BMP"));
    writer.addResource(QStringLiteral("GIF"), QStringLiteral("Anim"), RedPixelGif);
    writer.addResource(QStringLiteral("JPEG"), QStringLiteral("Broken"), QByteArray("not a picture"));
    return writer;
}

class ResDllTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A library loaded by an earlier test would otherwise be kept, and the empty key brings
        // back the built word that ResDllKey returns.
        nv::releaseResDll();
        nv::SetResDllKey(QString());
    }
    void TearDown() override { nv::releaseResDll(); }
    // A library that is already loaded is kept when the file is replaced, so tests that install
    // more than once call releaseResDll between installs.
    void install(const QByteArray& image) { dir.writeFile(QStringLiteral("ResString.dll"), image); }

    TempAppDir dir;
};

// Holds one text property and one int property with known starting values, so that
// SetPropFromResDll can be checked on property name, property type and values left untouched.
class TextHolder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString caption MEMBER caption)
    Q_PROPERTY(int width MEMBER width)
public:
    QString caption = QStringLiteral("built-in");
    int width = 7;
};

} // namespace

TEST_F(ResDllTest, IdentityWordDecidesWhetherTheLibraryIsGenuine)
{
    const QString key = nv::ResDllKey();
    ASSERT_EQ(key.size(), 8);
    struct Case
    {
        QString identity;
        bool genuine;
    };
    // Genuine when the identity word, with leading and trailing blanks, control characters and a
    // trailing NUL stripped, equals the key exactly; a lower-case, shortened or empty word is not
    // genuine.
    const Case cases[] = {
        {key, true},
        {QStringLiteral(" \t") + key + QStringLiteral("  \r\n"), true},
        {key + QChar(0), true},
        {QChar(0x1B) + key + QChar(0x7F) + QChar(0x85), true},
        {key.toLower(), false},
        {key.left(7), false},
        {QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identity.toStdString());
        // Released each round, or the library from the first case would be kept for every later
        // one.
        nv::releaseResDll();
        install(brandLibrary(c.identity).build());
        EXPECT_EQ(nv::GetResDllString(2), c.genuine ? QStringLiteral("品牌2") : QString());
        // String 1 is given whatever it holds, untrimmed.
        EXPECT_EQ(nv::GetResDllString(1), c.identity);
        QImage picture;
        // Pictures are refused by a library that is not genuine, so the call returns false and
        // leaves the picture null.
        EXPECT_EQ(nv::LoadResDllImage(picture, QStringLiteral("ImgTop"), QStringLiteral("JPEG")), c.genuine);
        EXPECT_EQ(picture.isNull(), !c.genuine);
    }
}

TEST_F(ResDllTest, BrandTextsAreReadOnceAndStringsAreCutTo253Characters)
{
    install(brandLibrary(nv::ResDllKey()).build());
    nv::LoadResStrings();
    EXPECT_EQ(nv::BrandText2(), QStringLiteral("品牌2"));
    EXPECT_EQ(nv::BrandText4(), QStringLiteral("品牌4"));
    EXPECT_EQ(nv::BrandText9(), QStringLiteral("品牌9"));
    // The 300-character string comes back cut to 253.
    EXPECT_EQ(nv::GetResDllString(40).size(), 253);
    EXPECT_EQ(nv::GetResDllString(41), QString()); // the block exists, the string does not
    EXPECT_EQ(nv::GetResDllString(5000), QString());
    // Identifiers that are negative or far past every block give empty strings instead of failing.
    EXPECT_EQ(nv::GetResDllString(-1), QString());
}

TEST_F(ResDllTest, AMissingLibraryIsLookedForAgainButBrandTextsStayAsReadAtStartUp)
{
    // Brand texts are read here while no library exists, so they stay empty.
    nv::LoadResStrings();
    QImage picture;
    EXPECT_FALSE(nv::LoadResDllImage(picture, QStringLiteral("ImgTop"), QStringLiteral("JPEG")));
    EXPECT_EQ(nv::GetResDllString(2), QString());

    install(brandLibrary(nv::ResDllKey()).build());
    // Single lookups search for the file again and find it once it is installed, yet BrandText2
    // keeps what start-up read.
    EXPECT_EQ(nv::GetResDllString(2), QStringLiteral("品牌2"));
    EXPECT_EQ(nv::BrandText2(), QString());
}

TEST_F(ResDllTest, AFileThatIsNotALibraryIsLookedForAgain)
{
    // A file that begins like an executable but is nothing more is not kept as loaded, so the next
    // lookup reads the library installed after it.
    install("MZ but nothing else");
    EXPECT_EQ(nv::GetResDllString(1), QString());
    install(brandLibrary(nv::ResDllKey()).build());
    EXPECT_EQ(nv::GetResDllString(3), QStringLiteral("品牌3"));
}

TEST_F(ResDllTest, ALoadedLibraryIsKeptWhenTheFileIsReplaced)
{
    install(brandLibrary(nv::ResDllKey()).build());
    EXPECT_EQ(nv::GetResDllString(2), QStringLiteral("品牌2"));
    // The replacement holds a different identity word; texts still come from the library loaded
    // first.
    install(brandLibrary(QStringLiteral("somebody")).build());
    EXPECT_EQ(nv::GetResDllString(2), QStringLiteral("品牌2"));
}

TEST_F(ResDllTest, PicturesLoadByExactTypeAndBadOnesLeaveThePictureAlone)
{
    install(brandLibrary(nv::ResDllKey()).build(true)); // a 64-bit library reads the same
    struct Case
    {
        const char* name;
        const char* type;
        QSize size; // empty: the picture stays as it was
    };
    // Names match without regard to case (imgtop) but types must match exactly (jpeg, PNG fail). A
    // failed load leaves the 9×9 white picture untouched.
    const Case cases[] = {
        {"ImgTop", "JPEG", QSize(4, 4)}, {"imgtop", "JPEG", QSize(4, 4)}, {"Logo", "BMP", QSize(3, 2)},
        {"Anim", "GIF", QSize(1, 1)},    {"ImgTop", "jpeg", QSize()},     {"Logo", "JPEG", QSize()},
        {"Broken", "JPEG", QSize()},     {"Missing", "GIF", QSize()},     {"ImgTop", "PNG", QSize()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "/" + c.type);
        QImage picture = filled(9, 9, Qt::white);
        // With a genuine library the call returns true in every case here, even when nothing was
        // loaded.
        EXPECT_TRUE(nv::LoadResDllImage(picture, QString::fromLatin1(c.name), QString::fromLatin1(c.type)));
        EXPECT_EQ(picture.size(), c.size.isEmpty() ? QSize(9, 9) : c.size);
    }
    QImage gif;
    nv::LoadResDllImage(gif, QStringLiteral("Anim"), QStringLiteral("GIF"));
    // Pixel checks show the pictures were decoded, not merely sized.
    EXPECT_EQ(QColor(gif.pixel(0, 0)), QColor(Qt::red));
    QImage bmp;
    nv::LoadResDllImage(bmp, QStringLiteral("Logo"), QStringLiteral("BMP"));
    EXPECT_EQ(QColor(bmp.pixel(2, 1)), QColor(Qt::blue));
}

TEST_F(ResDllTest, PropertiesAreSetOnlyFromNonEmptyStringsIntoTextProperties)
{
    PeWriter writer = brandLibrary(nv::ResDllKey());
    writer.addString(10, QString());
    install(writer.build());
    TextHolder holder;
    // "Caption" sets the property declared as caption, so property names match without regard to
    // case.
    nv::SetPropFromResDll(&holder, QStringLiteral("Caption"), 4);
    EXPECT_EQ(holder.caption, QStringLiteral("品牌4"));

    TextHolder untouched;
    nv::SetPropFromResDll(&untouched, QStringLiteral("Hint"), 4);     // no such property
    nv::SetPropFromResDll(&untouched, QStringLiteral("caption"), 10); // empty string
    nv::SetPropFromResDll(&untouched, QStringLiteral("caption"), 77); // missing string
    nv::SetPropFromResDll(&untouched, QStringLiteral("width"), 4);    // not a text property
    EXPECT_EQ(untouched.caption, QStringLiteral("built-in"));
    EXPECT_EQ(untouched.width, 7);
    // A name with no matching property creates no dynamic property on the object.
    EXPECT_FALSE(untouched.property("Hint").isValid());
}

TEST_F(ResDllTest, DamagedLibrariesGiveEmptyTextsWhereTheyAreDamaged)
{
    const QByteArray good = brandLibrary(nv::ResDllKey()).build();
    const int rsrc = PeWriter::ResourceSectionOffset;
    auto patched = [&](qsizetype at, quint32 value) {
        QByteArray bytes = good;
        qToLittleEndian<quint32>(value, bytes.data() + at);
        return bytes;
    };
    const QString brand2 = QStringLiteral("品牌2");
    // The UTF-16 bytes of brand text 2 are searched for so that one case can cut the file inside
    // the string table, just after that text starts.
    const qsizetype brand2At =
        good.indexOf(QByteArray(reinterpret_cast<const char*>(brand2.utf16()), brand2.size() * 2));
    ASSERT_GT(brand2At, rsrc);
    struct Case
    {
        const char* what;
        QByteArray bytes;
        bool textsReadable;
        bool jpegLoads;
        bool bmpLoads;
    };
    // The first cases cut the file short or send offsets past its end, and each loses every text
    // and picture. The two cases near the end are damaged only partly: huge entry counts still
    // find every readable entry, and the first type entry's unreadable name loses only that type,
    // which the expectations show to be BMP.
    const Case cases[] = {
        {"empty file", QByteArray(), false, false, false},
        {"headers only", good.left(rsrc), false, false, false},
        {"cut inside the resource tree", good.left(rsrc + 20), false, false, false},
        // The identity word shares the cut block, so the library is not proven genuine either.
        {"cut inside the string table", good.left(brand2At + 2), false, false, false},
        {"header offset past the end", patched(0x3C, 0x7FFFFFF0), false, false, false},
        {"section data past the end", patched(0x44 + 20 + 224 + 20, 0xFFFFFF00), false, false, false},
        {"every type entry points back at the root",
         [&] {
             QByteArray bytes = good;
             for (int i = 0; i < 4; ++i)
                 qToLittleEndian<quint32>(0x80000000u, bytes.data() + rsrc + 16 + 8 * i + 4);
             return bytes;
         }(),
         false, false, false},
        // Entries that can be read are still found; the search ends at the section's end.
        {"entry counts far beyond the section", patched(rsrc + 12, 0xFFFFFFFF), true, true, true},
        {"first type name outside the section", patched(rsrc + 16, 0xFFFFFFF0), true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        nv::releaseResDll();
        install(c.bytes);
        EXPECT_EQ(nv::GetResDllString(2), c.textsReadable ? brand2 : QString());
        // String 300 lies past every block, so it must be empty whatever the damage.
        EXPECT_EQ(nv::GetResDllString(300), QString());
        QImage jpeg;
        nv::LoadResDllImage(jpeg, QStringLiteral("ImgTop"), QStringLiteral("JPEG"));
        EXPECT_EQ(!jpeg.isNull(), c.jpegLoads);
        QImage bmp;
        nv::LoadResDllImage(bmp, QStringLiteral("Logo"), QStringLiteral("BMP"));
        EXPECT_EQ(!bmp.isNull(), c.bmpLoads);
    }
}

TEST_F(ResDllTest, IdentityWordIsNotStoredWholeInTheProgram)
{
    QFile program(QCoreApplication::applicationFilePath());
    ASSERT_TRUE(program.open(QIODevice::ReadOnly));
    const QByteArray bytes = program.readAll();
    const QString key = nv::ResDllKey();
    // The key may appear in the test program's own file neither as Latin-1 nor as UTF-16 bytes, so
    // it must be built at run time.
    EXPECT_FALSE(bytes.contains(key.toLatin1()));
    EXPECT_FALSE(bytes.contains(QByteArray(reinterpret_cast<const char*>(key.utf16()), key.size() * 2)));
}

TEST_F(ResDllTest, AKeySetByTheProgramReplacesTheBuiltWord)
{
    install(brandLibrary(QStringLiteral("OwnWord")).build());
    // A key set by the program replaces the built word; SetUp clears it again with an empty
    // string.
    nv::SetResDllKey(QStringLiteral("OwnWord"));
    EXPECT_EQ(nv::GetResDllString(2), QStringLiteral("品牌2"));
}

#include "ResDllTest.moc"
