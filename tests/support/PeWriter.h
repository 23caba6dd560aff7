// Builds small Windows resource libraries (PE images with only a resource section) for tests of the
// brand library reader: a string table and resources by type and name. The layout is fixed so tests
// can damage particular parts: the resource section starts at file offset ResourceSectionOffset
// with the root directory, whose entries (named types first, then numbered ones, each sorted)
// follow its 16-byte header.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <map>
#include <variant>

namespace nv::test {

class PeWriter
{
public:
    static constexpr int ResourceSectionOffset = 0x200;
    static constexpr quint32 ResourceSectionRva = 0x1000;

    using Key = std::variant<quint16, QString>;

    // String `id` of the string table (0 to 65535).
    void addString(int id, const QString& text);
    // Resource bytes under (type, name); names are stored in capitals, as resource compilers do.
    void addResource(const Key& type, const Key& name, const QByteArray& data);

    // The whole image; a 64-bit image when pe32Plus is set.
    QByteArray build(bool pe32Plus = false) const;

private:
    struct KeyLess
    {
        bool operator()(const Key& a, const Key& b) const;
    };
    QMap<int, QString> m_strings;
    std::map<Key, std::map<Key, QByteArray, KeyLess>, KeyLess> m_resources;
};

} // namespace nv::test
