// Base of the per-field stream readers: the dataset field a stream field is bound to (none when the
// dataset has no field of that name).
#pragma once

namespace nv {

class TField;

class TMemFieldStreamer
{
public:
    explicit TMemFieldStreamer(TField* field) : m_field(field) {}
    virtual ~TMemFieldStreamer() = default;
    TMemFieldStreamer(const TMemFieldStreamer&) = delete;
    TMemFieldStreamer& operator=(const TMemFieldStreamer&) = delete;

    TField* Field() const { return m_field; }
    bool Bound() const { return m_field != nullptr; }

protected:
    TField* m_field;
};

} // namespace nv
