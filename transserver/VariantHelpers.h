// Small helpers of the communication server: automation arrays to lines of text, byte records to
// and from byte arrays, the case-blind replace used on print lines, and login's credential check.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace nv::trans {

// One text per element, in index order; nothing when `v` is not an array. An element that cannot be
// converted to text throws std::runtime_error naming its index.
std::optional<QStringList> VarArrayToStrings(const QVariant& v);
// A byte array (bin) of the n bytes.
QVariant BufferToVarBytes(const char* buffer, int n);
// Copies at most n bytes of the array into buffer; the rest of the buffer keeps what it held.
// Throws std::runtime_error when `v` is no byte array. Returns the bytes copied.
int VarBytesToBuffer(const QVariant& v, char* buffer, int n);
// Every occurrence of oldText, found ignoring letter case, replaced, left to right, without
// rescanning replaced text.
QString ReplaceAllNoCase(const QString& s, const QString& oldText, const QString& newText);
// Login's credential check. There is no user store: every pair is accepted. A real check replaces
// this one function.
bool CheckUserPassword(const QByteArray& user, const QByteArray& password);

} // namespace nv::trans
