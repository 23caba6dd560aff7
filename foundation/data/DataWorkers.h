// The data workers: switch the shared connection to the database a call names (after checking the
// call's password), run a query into a data packet, execute a statement, execute a command directly
// on the connection, and build SQL literals. Each takes the data lock (runs on the database thread)
// for the whole of its work, so a switch and the statements after it are one step.
//
// The database field of every call is "name/password": the name is the text before the first '/'
// (empty means "Master"), the password everything after it, compared exactly with DbPassword.
#pragma once

#include <QString>
#include <QVariant>

#include <utility>

namespace nv {

// Splits a database field at its first '/': {database part, password part}.
std::pair<QString, QString> splitDbName(const QString& dbName);

// Whether the password part matches, and nothing more (DbPassword is read under the data lock, where
// it is set). An operation that decodes what a caller sent (a delta, an upload batch) asks this
// first: nothing of a caller without the password is decoded.
bool DbPasswordMatches(const QString& dbName);

// Checks the password part and switches the connection: true when the switch ran, false on a
// password mismatch (nothing runs). Raises DatabaseError when the switch fails (no such database, a
// name that is not a plain identifier, no connection). Records the first database other than
// "Master" in FirstDataBase and Sys.ini [DataBase] MtsDataBase1, once the password has matched.
bool UseDatabase(const QString& dbName);

// Runs a query into a data packet (QByteArray in `data`): every row when rcount is negative, at most
// rcount rows when positive, the fields only when 0. A wrong password leaves `data` as it was; a
// failing query leaves Null, and so does a text refused or one that left a transaction open (see
// CallerSql), each logged with its SQL. Raises as UseDatabase does.
void GetLargeDataLocal(const QString& dbName, const QString& cmdStr, int rcount, QVariant& data);

// Executes a statement (batch): true on success; false on a wrong password (nothing logged) or a
// failing statement (logged with its SQL, and with showMsg the box "数据更新发生以下错误：" with the SQL).
// A text with a NUL character fails before anything runs, and one that leaves a transaction open fails
// after it was rolled back (CallerSql).
bool ExecSqlLocal(const QString& dbName, const QString& cmdStr, bool showMsg);
// As ExecSqlLocal with the box, whose text ends right after the SQL.
bool ExecSqlLocalMsg(const QString& dbName, const QString& cmdStr);

// Executes a command directly on the connection, on whatever database it is switched to (no
// switch). The password part is checked: a wrong one runs nothing and gives false. Refused or failing
// as ExecSqlLocal.
bool ExecCnLocal(const QString& dbName, const QString& cmdStr);

// An SQL literal of a value: NULL, a quoted date-time, 1/0 for Booleans, else the trimmed text in
// single quotes with quotes doubled (the "MDB" dialect writes #date# and true/False).
QString SqlValueText(const QVariant& value);
// The text SqlValueText writes for a value, without the quotes it would put around it (an empty text
// for Null): the key of a changed record, which the update statement then quotes as a text.
QString sqlValueBareText(const QVariant& value);

// Every occurrence of `oldText` in `text` replaced by `newText`, left to right, case-sensitive; an
// empty `oldText` leaves the text as it is.
QString ReplaceText(const QString& text, const QString& oldText, const QString& newText);

// "C" and a new GUID without braces, '-' turned into '_' (37 characters).
QString NewComponentName();

} // namespace nv
