// The table of user texts of the point-of-sale family: 89 entries under 88 fixed keys ("Mess_PayTs6"
// comes twice), each with a built-in Chinese text that the language file "StringRes.ini" (section
// "Message") can replace. The table is filled once at start-up; a change to the language file takes
// effect at the next start. Beside it: the print-hand caption from "Sys.ini".
#pragma once

#include <QList>
#include <QString>

namespace nv {

struct MessageEntry
{
    QString key;
    QString builtIn; // lines broken by a lone carriage return
    QString text;    // the text in force
};

// The language file's text for `key` when the language switches say so (language "English",
// exactly, or "ResGetIsFromIni" on), else `defaultText`. Keys match ignoring case. A language file
// that cannot be read or created gives `defaultText` (and a log line naming it).
QString GetLangMessage(const QString& key, const QString& defaultText);

// The text in force of the first entry under `key` (ignoring case); empty for a key not in the table.
QString GetLangMessage(const QString& key);

// Reads the print-hand caption ("Sys.ini", "Kellum", "PrintHandCaption", default "台号"), then fills
// the table in its order, each entry from GetLangMessage(key, built-in text). Run once at start-up,
// after the language switches are read.
void LoadMessages();

// The table as filled by LoadMessages (empty before).
QList<MessageEntry> MessageTable();

// The built-in table: keys and texts in table order.
QList<MessageEntry> builtInMessages();

QString PrintHandCaption();

} // namespace nv
