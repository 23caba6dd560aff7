// Small helpers shared by the in-memory dataset tests: building datasets and reading rows back.
#pragma once

#include "memdata/TMemData.h"

#include <QStringList>

#include <memory>

namespace nv::test {

// The statement-batch dataset: the hidden record id and one String(8000) field "SQL".
inline std::unique_ptr<TMemData> makeSqlDataSet()
{
    auto data = std::make_unique<TMemData>();
    data->AddField(QStringLiteral("SQL"), ftString, 8000);
    return data;
}

inline void appendRow(TMemData& data, const QVariantList& values)
{
    data.Append();
    for (int i = 0; i < values.size(); ++i)
        data.Fields(i + 1)->SetValue(values[i]);
    data.Post();
}

// Every row's value of one field as text, from the first row to the last.
inline QStringList columnTexts(TMemData& data, const QString& fieldName)
{
    QStringList texts;
    data.First();
    while (!data.Eof()) {
        TField* field = data.FieldByName(fieldName);
        texts << (field->IsNull() ? QStringLiteral("<null>") : field->AsString());
        data.Next();
    }
    return texts;
}

} // namespace nv::test
