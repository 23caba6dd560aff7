// Reads the resources of a Windows resource library (a PE image) as plain data: the string table and
// resources found by type and name. The image is never loaded or run; every offset, size and count
// read from it is checked against the bytes at hand, and the walk through the resource directory is
// bounded, so a damaged or hostile file gives empty results rather than a crash or a hang.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace nv {

class PeResourceReader
{
public:
    // A resource type or name: a number or a name. Names match ignoring case, as the system's own
    // resource lookup does (resource compilers store them in capitals).
    using ResourceKey = std::variant<quint16, QString>;

    static constexpr quint16 StringTableType = 6;

    // Takes a copy of the file's bytes and checks its headers. isValid() is false for anything that
    // is not a PE image with a readable section table.
    explicit PeResourceReader(QByteArray image = QByteArray());

    bool isValid() const { return m_valid; }

    // The raw bytes of resource (type, name), first language found; nothing when missing or damaged.
    std::optional<QByteArray> resource(const ResourceKey& type, const ResourceKey& name) const;

    // String `id` of the string table; nothing when the table lacks it or it cannot be read. An
    // empty string held in the table also gives nothing, as the system's string lookup does.
    std::optional<QString> string(int id) const;

private:
    struct Section
    {
        quint32 virtualAddress = 0;
        quint32 rawSize = 0;
        quint32 rawOffset = 0;
    };

    // A data entry or sub-directory of a resource directory, as an offset inside the resource data.
    struct DirectoryHit
    {
        bool isDirectory = false;
        quint32 offset = 0;
    };

    std::optional<DirectoryHit> findEntry(quint32 directoryOffset, const ResourceKey& key) const;
    std::optional<DirectoryHit> firstEntry(quint32 directoryOffset) const;
    std::optional<QByteArray> dataEntryBytes(quint32 entryOffset) const;
    bool entryNameMatches(quint32 nameField, const ResourceKey& key) const;
    // File offset of `size` bytes at the relative virtual address, or nothing when they are not all
    // stored in one section of the file.
    std::optional<quint32> fileOffsetOfRva(quint32 rva, quint32 size) const;
    bool readU16(quint32 offset, quint16& value) const;
    bool readU32(quint32 offset, quint32& value) const;
    // Offsets inside the resource data: checked against its size before use.
    bool rsrcU16(quint32 offset, quint16& value) const;
    bool rsrcU32(quint32 offset, quint32& value) const;

    QByteArray m_image;
    QList<Section> m_sections;
    quint32 m_rsrcFileOffset = 0; // where the resource data starts in the file
    quint32 m_rsrcSize = 0;       // how many bytes of it the file holds
    bool m_valid = false;
};

} // namespace nv
