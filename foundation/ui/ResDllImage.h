// The brand library's pictures for picture controls: LoadResDllImage (texts/ResDll.h) into a label.
#pragma once

#include <QString>

class QLabel;

namespace nv {

// Loads picture `resName` of type `resType` from the brand library into `image`'s pixmap; the label
// keeps its picture when nothing could be loaded. Returns whether the library is present and genuine.
bool LoadResDllImage(QLabel* image, const QString& resName, const QString& resType);

} // namespace nv
