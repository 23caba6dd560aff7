// Base of the per-field stream readers: the dataset field a stream field is bound to (none when the
// dataset has no field of that name).
#pragma once

namespace nv {

class TField;

class TMemFieldStreamer
{
public:
    explicit TMemFieldStreamer(TField* field) : field_(field) {}
    virtual ~TMemFieldStreamer() = default;
    TMemFieldStreamer(const TMemFieldStreamer&) = delete;
    TMemFieldStreamer& operator=(const TMemFieldStreamer&) = delete;

    TField* Field() const { return field_; }
    bool Bound() const { return field_ != nullptr; }

protected:
    TField* field_;
};

} // namespace nv
