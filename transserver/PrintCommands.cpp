// The raw print commands; see PrintCommands.h.
#include "transserver/PrintCommands.h"

namespace nv::trans {

// The twelve names that printCommandPieces knows, in the same order as its checks.
const std::array<QString, 12> PrintCommandNames = {
    QStringLiteral("Init"),     QStringLiteral("OpenChina"),      QStringLiteral("CloseChina"),
    QStringLiteral("CutPaper"), QStringLiteral("Normal"),         QStringLiteral("Null"),
    QStringLiteral("Height"),   QStringLiteral("Width"),          QStringLiteral("Height_Width"),
    QStringLiteral("Open"),     QStringLiteral("Normal_NotLine"), QStringLiteral("Height_NotLine"),
};

std::vector<PrintPiece> printCommandPieces(const QByteArray& text, const QString& name)
{
    // Builds bytes from a list of values, because some sequences contain a zero byte.
    auto bytes = [](std::initializer_list<unsigned char> list) {
        QByteArray b;
        for (unsigned char c : list)
            b.append(static_cast<char>(c));
        return b;
    };
    // Names are compared exactly, with case, and the first match returns.
    if (name == QLatin1String("Init"))
        return {{bytes({0x1B, 0x40})}};
    if (name == QLatin1String("OpenChina"))
        return {{bytes({0x1C, 0x26})}};
    if (name == QLatin1String("CloseChina"))
        return {{bytes({0x1C, 0x2E})}};
    if (name == QLatin1String("CutPaper"))
        return {{bytes({0x1B, 0x69, 0x00})}};
    // The text and the line feed are two pieces, and each is written separately.
    if (name == QLatin1String("Normal"))
        return {{text}, {bytes({0x0A})}};
    if (name == QLatin1String("Null"))
        return {{bytes({0x0A})}};
    // In the styled commands only the text piece sets lineEnd, so CR LF comes after the text and
    // before the closing sequence.
    if (name == QLatin1String("Height"))
        return {{bytes({0x1C, 0x21, 0x08})}, {text, true}, {bytes({0x1C, 0x21, 0x00})}};
    if (name == QLatin1String("Width"))
        return {{bytes({0x1C, 0x21, 0x04})}, {text, true}, {bytes({0x1C, 0x21, 0x00})}};
    if (name == QLatin1String("Height_Width"))
        return {{bytes({0x1C, 0x21, 0x4C})}, {text, true}, {bytes({0x1C, 0x21, 0x00})}};
    if (name == QLatin1String("Open"))
        return {{bytes({0x1B, 0x70, 0x00, 0x3C, 0x96})}};
    // The NotLine commands add no line ending, so the next piece continues on the same line.
    if (name == QLatin1String("Normal_NotLine"))
        return {{text}};
    if (name == QLatin1String("Height_NotLine"))
        return {{bytes({0x1B, 0x21, 0x11})}, {text}, {bytes({0x1B, 0x21, 0x00})}};
    // An unknown name gives no pieces, so the caller writes nothing and does not fail.
    return {};
}

} // namespace nv::trans
