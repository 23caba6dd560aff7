// Stored rows of a dataset; see TMemPersistent.h.
#include "memdata/TMemPersistent.h"

#include "memdata/TMemData.h"

#include <QBuffer>

namespace nv {

TMemPersistent::TMemPersistent(TMemData* dataSet) : m_dataSet(dataSet) {}

void TMemPersistent::Assign(const TMemPersistent& source)
{
    if (&source == this)
        return;
    m_option = source.m_option;
    m_data = source.m_data;
}

void TMemPersistent::ReadData(QIODevice& stream)
{
    m_data = stream.readAll();
}

void TMemPersistent::WriteData(QIODevice& stream) const
{
    stream.write(m_data);
}

void TMemPersistent::LoadData()
{
    if (!HasData() || m_loading || !m_dataSet)
        return;
    struct Guard
    {
        bool& flag;
        ~Guard() { flag = false; }
    } guard{m_loading};
    m_loading = true;
    QByteArray copy = m_data; // the load may re-enter the dataset; keep the bytes stable
    QBuffer device(&copy);
    device.open(QIODevice::ReadOnly);
    m_dataSet->LoadFromStream(device);
}

} // namespace nv
