// Checking the table and field names a client hands over before they go into a statement the server
// builds. A name is one or more parts joined by "."; a part is a run of letters, digits and "_", "#",
// "@", "$", or a bracketed ([...]) or double-quoted ("...") name without its closing character inside.
// So statement separators, comment markers, quotes and control characters can never get in.
#pragma once

#include <QString>

namespace nv::dataserver {

class SqlName
{
public:
    static bool isValid(const QString& name);
    // Returns the trimmed name; throws std::invalid_argument naming `what` and the name when invalid.
    static QString checked(const QString& name, const char* what);
};

} // namespace nv::dataserver
