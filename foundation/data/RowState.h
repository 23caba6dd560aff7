// The state of a row in a change delta, as numbered on the wire. A changed record is two rows in a
// row: its Original values, then the Modified row where unchanged cells are unassigned.
#pragma once

namespace nv {

enum class RowState : int
{
    Original = 1,
    Modified = 2,
    Inserted = 3,
    Deleted = 4,
};

inline bool isValidRowState(qint64 state)
{
    return state >= 1 && state <= 4;
}

} // namespace nv
