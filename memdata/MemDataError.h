// The database error the dataset and its base raise: one exception type carrying the message text.
// The message texts are the dataset's own; the constants below keep them in one place.
#pragma once

#include "foundation/core/Error.h"

#include <QString>

namespace nv {

class MemDataError : public Error
{
public:
    explicit MemDataError(const QString& message);
};

// Message texts; "%1" stands where the original texts hold their one argument.
namespace memdata_text {
inline constexpr const char* kUnsupportedFieldType = "Unsupported field type: %1";
inline constexpr const char* kNotEditing = "Dataset not in edit or insert mode";
inline constexpr const char* kNoRecords = "No Records";
inline constexpr const char* kBookmarkNotFound = "Bookmark not found";
inline constexpr const char* kDataIncorrect = "The data is incorrect";
inline constexpr const char* kFieldNotFound = "Field '%1' not found";
inline constexpr const char* kFieldUnsupportedType = "Field '%1' is of an unsupported type";
inline constexpr const char* kFieldCannotBeModified = "Field '%1' cannot be modified";
inline constexpr const char* kDataSetClosed = "Cannot perform this operation on a closed dataset";
inline constexpr const char* kDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr const char* kDataSetReadOnly = "Cannot modify a read-only dataset";
inline constexpr const char* kFieldRequired = "Field '%1' must have a value";
inline constexpr const char* kInvalidValue = "'%1' is not a valid value for field '%2'";
inline constexpr const char* kFieldSizeTooLarge = "Field '%1' has an invalid size: %2";
inline constexpr const char* kDuplicateFieldName = "Duplicate field name '%1'";
} // namespace memdata_text

// A MemDataError with text's "%1" (and "%2") filled in.
[[noreturn]] void raiseMemDataError(const char* text, const QString& arg1 = {}, const QString& arg2 = {});

} // namespace nv
