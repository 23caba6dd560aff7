// Stored rows of a dataset; see TMemPersistent.h.
#include "memdata/TMemPersistent.h"

#include "memdata/TMemData.h"

#include <QBuffer>

namespace nv {

TMemPersistent::TMemPersistent(TMemData* dataSet) : dataSet_(dataSet) {}

void TMemPersistent::Assign(const TMemPersistent& source)
{
    if (&source == this)
        return;
    option_ = source.option_;
    data_ = source.data_;
}

void TMemPersistent::ReadData(QIODevice& stream)
{
    data_ = stream.readAll();
}

void TMemPersistent::WriteData(QIODevice& stream) const
{
    stream.write(data_);
}

void TMemPersistent::LoadData()
{
    if (!HasData() || loading_ || !dataSet_)
        return;
    struct Guard
    {
        bool& flag;
        ~Guard() { flag = false; }
    } guard{loading_};
    loading_ = true;
    QByteArray copy = data_; // the load may re-enter the dataset; keep the bytes stable
    QBuffer device(&copy);
    device.open(QIODevice::ReadOnly);
    dataSet_->LoadFromStream(device);
}

} // namespace nv
