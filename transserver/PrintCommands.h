// The raw print commands (ESC/POS receipt-printer sequences) by name, matched exactly:
//   Init 1B 40 | OpenChina 1C 26 | CloseChina 1C 2E | CutPaper 1B 69 00 | Normal text 0A |
//   Null 0A | Height 1C 21 08 text CR LF 1C 21 00 | Width 1C 21 04 text CR LF 1C 21 00 |
//   Height_Width 1C 21 4C text CR LF 1C 21 00 | Open 1B 70 00 3C 96 | Normal_NotLine text |
//   Height_NotLine 1B 21 11 text 1B 21 00 | any other name: nothing.
// A command is a list of pieces; each piece is written (and flushed) on its own, in order.
#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <vector>

namespace nv::trans {

extern const std::array<QString, 12> PrintCommandNames;

struct PrintPiece
{
    QByteArray bytes;
    bool lineEnd = false; // followed by CR LF
};

// The pieces of a command for the text's bytes; empty for a name outside the table.
std::vector<PrintPiece> printCommandPieces(const QByteArray& text, const QString& commandName);

} // namespace nv::trans
