// Brand pictures into labels; see ResDllImage.h.
#include "foundation/ui/ResDllImage.h"

#include "foundation/texts/ResDll.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>

namespace nv {

bool LoadResDllImage(QLabel* image, const QString& resName, const QString& resType)
{
    QImage picture;
    // The result describes the brand library, not this picture, so a genuine library can still
    // give a null image, which leaves the label's pixmap as it was.
    const bool genuine = LoadResDllImage(picture, resName, resType);
    if (image && !picture.isNull())
        image->setPixmap(QPixmap::fromImage(picture));
    return genuine;
}

} // namespace nv
