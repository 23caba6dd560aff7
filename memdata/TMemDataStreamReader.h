// The dataset stream loader: reads the version, the field descriptors and then rows until the end
// of the stream, storing each complete row in the dataset.
//
// Stream layout (little-endian): optional "Ver" + version double; field count N (32-bit); N
// descriptors (declared size D 32-bit, type number T 16-bit, name length L 16-bit, L name bytes);
// then rows of one value per descriptor. Text layouts depend on the version band: below 1.85, from
// 1.85 to below 1.905, and from 1.905 up (compared in extended precision).
//
// Guards for input from outside: a row that consumes no bytes ends the load (it would repeat
// forever); every declared size and length is checked against the bytes left before anything is
// allocated; a value shorter than its column is zero-filled; a field the dataset lacks is read past
// by its own layout; rows beyond the dataset's row limit, descriptors beyond kMaxDescriptors, or
// stored bytes beyond its memory limit raise "The data is incorrect"; a row cut short by the end of
// the stream is not stored, and the load is reported incomplete.
#pragma once

#include "memdata/MemLoadReport.h"
#include "memdata/TMemDataStreamer.h"

#include <functional>

namespace nv {

class TMemDataStreamReader : public TMemDataStreamer
{
public:
    static constexpr qint32 kMaxDescriptors = 4096;

    TMemDataStreamReader(TMemData& dataSet, QIODevice& stream);

    void Read();
    double Version() const { return m_version; }
    // After Read (or after it raised): the descriptors read and how the stream ended.
    MemLoadReport report() const;

    bool ReadVersion();
    bool ReadFieldDescriptors();
    using ReaderFactory = std::unique_ptr<TMemFieldReader> (*)(const QString&, TField*, qint32, qint16,
                                                               qint64);
    ReaderFactory ReaderClassFor(qint16 typeNumber) const;
    bool ReadRecord();
    void StoreRecord();

private:
    // How one data field's value reaches its column or blob slot.
    struct FieldPlan
    {
        TField* field = nullptr;
        TMemField* column = nullptr;
        TMemFieldReader* reader = nullptr;
        enum Mode : quint8
        {
            Null,
            Blob,
            Direct,
            Raw,
            Convert
        } mode = Null;
        std::vector<char> scratch;
    };
    void buildPlans();
    const void* valueFor(FieldPlan& plan);
    void checkLimits();

    void cut(const QString& problem) { m_problem = problem; }

    double m_version = -1;
    bool m_complete = false;
    QString m_problem;
    std::vector<FieldPlan> m_plans;
    qint64 m_row = 0; // the row ReadRecord reads, from 1
    std::vector<MemLoadReport::TextWithZero> m_textsWithZero;
    qint64 m_blobBytes = 0;
};

} // namespace nv
