// Stored rows a dataset carries with it: a dataset stream kept in memory (as a form would keep it
// in its data) and loaded into the dataset when it opens (poActive), once after it has been read
// from its stored form (poLoad), or never (poNone).
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QtGlobal>

namespace nv {

class TMemData;

enum TMemPersistentOption : quint8
{
    poNone,
    poActive,
    poLoad
};

class TMemPersistent
{
public:
    explicit TMemPersistent(TMemData* dataSet);
    TMemPersistent(const TMemPersistent&) = delete;
    TMemPersistent& operator=(const TMemPersistent&) = delete;

    TMemPersistentOption Option() const { return m_option; }
    void SetOption(TMemPersistentOption option) { m_option = option; }

    // Copies the option and the stored bytes.
    void Assign(const TMemPersistent& source);

    // The stored "Data" property: read replaces the stored bytes with the rest of the device,
    // write appends them to it.
    void ReadData(QIODevice& stream);
    void WriteData(QIODevice& stream) const;
    bool HasData() const { return !m_data.isEmpty(); }
    const QByteArray& Data() const { return m_data; }
    void SetData(const QByteArray& data) { m_data = data; }

    // Loads the stored rows into the dataset (replacing its rows); does nothing without data or
    // while a load is already running (the dataset re-opens itself while it loads).
    void LoadData();
    bool isLoading() const { return m_loading; }

private:
    TMemData* m_dataSet;
    QByteArray m_data;
    TMemPersistentOption m_option = poActive;
    bool m_loading = false;
};

} // namespace nv
