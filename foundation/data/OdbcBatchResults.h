// The results of a statement batch sent through the ODBC driver after the first one. The driver
// answers the execution of a batch with the outcome of its first statement only: a later statement
// that failed ("insert ...; insert ..." with a duplicate key in the second) is told only when the
// caller steps on to its result, and a caller that never does takes the batch for a success. Stepping
// through every result also lets the whole batch run: results the caller leaves unread are thrown
// away by cancelling the batch, which stops what the server had not reached yet.
#pragma once

#include <QList>
#include <QSqlQuery>
#include <QString>

namespace nv {

class OdbcBatchResults
{
public:
    struct Failure
    {
        QString message;    // every diagnostic of the failing result, as the driver gives them
        QString nativeCode; // the server's error numbers, joined with ';' (empty when it gave none)
    };

    // Steps through every result of the batch `query` ran after the one it stands on, rows and
    // counts unread, and gives the failures among them in batch order. Stops early at a failure that
    // ends the batch (the link lost, the time-out run out). Nothing when the query's driver is not
    // the ODBC driver.
    static QList<Failure> stepThroughRest(QSqlQuery& query);
};

} // namespace nv
