// A failure of the shared database connection that the data workers raise to their caller rather
// than report as False: a database switch that fails ("Use " of a database that does not exist or is
// not a plain name), or work asked for before any connection was made.
#pragma once

#include <QString>

#include <stdexcept>

namespace nv {

class DatabaseError : public std::runtime_error
{
public:
    explicit DatabaseError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

} // namespace nv
