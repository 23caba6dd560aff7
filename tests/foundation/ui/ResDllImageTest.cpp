// Brand pictures into a label: loaded from a genuine library, the label's own picture kept otherwise.
#include "foundation/ui/ResDllImage.h"
#include "foundation/texts/ResDll.h"
#include "tests/support/PeWriter.h"
#include "tests/support/TempAppDir.h"

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPixmap>

#include <gtest/gtest.h>

TEST(ResDllImage, LabelTakesTheBrandPictureOnlyFromAGenuineLibrary)
{
    nv::test::TempAppDir dir;
    QImage banner(6, 3, QImage::Format_RGB32);
    banner.fill(Qt::darkCyan);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    banner.save(&buffer, "JPEG");

    for (bool genuine : {false, true}) {
        SCOPED_TRACE(genuine);
        // Releasing before each round forces the library just rewritten into the folder to be
        // loaded afresh. The final release at 545 keeps this library from reaching later tests.
        nv::releaseResDll();
        nv::test::PeWriter writer;
        // String 1 carries the key: an impostor key makes the load fail and leaves the label's 2×2
        // picture untouched.
        writer.addString(1, genuine ? nv::ResDllKey() : QStringLiteral("impostor"));
        writer.addResource(QStringLiteral("JPEG"), QStringLiteral("ImgTop"), jpeg);
        dir.writeFile(QStringLiteral("ResString.dll"), writer.build());

        QLabel label;
        label.setPixmap(QPixmap(2, 2));
        EXPECT_EQ(nv::LoadResDllImage(&label, QStringLiteral("ImgTop"), QStringLiteral("JPEG")), genuine);
        EXPECT_EQ(label.pixmap().size(), genuine ? QSize(6, 3) : QSize(2, 2));
        // A missing picture keeps the label's own.
        EXPECT_EQ(nv::LoadResDllImage(&label, QStringLiteral("Other"), QStringLiteral("JPEG")), genuine);
        EXPECT_EQ(label.pixmap().size(), genuine ? QSize(6, 3) : QSize(2, 2));
    }
    nv::releaseResDll();
}
