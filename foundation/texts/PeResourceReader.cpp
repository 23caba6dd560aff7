// Resource reading from a PE image held as bytes; see PeResourceReader.h.
//
// Layout used here (all little-endian): the DOS header's word at 0x3C locates "PE\0\0", followed by
// the 20-byte file header and the optional header, whose data directory 2 gives the resource
// directory's address; the section table follows the optional header. The resource directory is a
// three-level tree (type, name, language) of 16-byte directory headers each followed by 8-byte
// entries; offsets inside the tree are relative to its start, while the final data entries give the
// resource bytes as a relative virtual address and a size.
#include "foundation/texts/PeResourceReader.h"

#include <QtEndian>

namespace nv {

namespace {

constexpr quint32 HighBit = 0x80000000u;
constexpr quint32 DosHeaderSize = 64;
constexpr quint32 FileHeaderSize = 20;
constexpr quint32 SectionHeaderSize = 40;
constexpr quint32 ResourceDirectoryIndex = 2;
constexpr quint16 MaxSections = 96; // the most the system's loader accepts
constexpr int StringsPerBlock = 16;

} // namespace

PeResourceReader::PeResourceReader(QByteArray image) : m_image(std::move(image))
{
    quint16 dosMagic = 0;
    if (!readU16(0, dosMagic) || dosMagic != 0x5A4D || static_cast<quint32>(m_image.size()) < DosHeaderSize)
        return;
    quint32 peOffset = 0;
    if (!readU32(0x3C, peOffset))
        return;
    quint32 signature = 0;
    if (!readU32(peOffset, signature) || signature != 0x00004550)
        return;
    const quint64 fileHeader = quint64(peOffset) + 4;
    quint16 sectionCount = 0;
    quint16 optionalSize = 0;
    if (fileHeader + FileHeaderSize > quint64(m_image.size()) ||
        !readU16(quint32(fileHeader) + 2, sectionCount) || !readU16(quint32(fileHeader) + 16, optionalSize))
        return;
    if (sectionCount == 0 || sectionCount > MaxSections)
        return;
    const quint32 optional = quint32(fileHeader) + FileHeaderSize;
    quint16 magic = 0;
    if (!readU16(optional, magic))
        return;
    quint32 directoryCountField = 0;
    quint32 directoriesStart = 0;
    if (magic == 0x10B) { // 32-bit image
        directoryCountField = 92;
        directoriesStart = 96;
    } else if (magic == 0x20B) { // 64-bit image
        directoryCountField = 108;
        directoriesStart = 112;
    } else {
        return;
    }
    quint32 directoryCount = 0;
    if (!readU32(optional + directoryCountField, directoryCount))
        return;
    quint32 rsrcRva = 0;
    quint32 rsrcDeclaredSize = 0;
    const quint64 rsrcDirectoryField = quint64(directoriesStart) + ResourceDirectoryIndex * 8;
    const bool hasResourceDirectory =
        directoryCount > ResourceDirectoryIndex && rsrcDirectoryField + 8 <= optionalSize;
    if (hasResourceDirectory) {
        if (!readU32(optional + quint32(rsrcDirectoryField), rsrcRva) ||
            !readU32(optional + quint32(rsrcDirectoryField) + 4, rsrcDeclaredSize))
            return;
    }

    const quint64 sectionTable = quint64(optional) + optionalSize;
    if (sectionTable + quint64(sectionCount) * SectionHeaderSize > quint64(m_image.size()))
        return;
    for (quint16 i = 0; i < sectionCount; ++i) {
        const quint32 header = quint32(sectionTable) + i * SectionHeaderSize;
        Section section;
        if (!readU32(header + 12, section.virtualAddress) || !readU32(header + 16, section.rawSize) ||
            !readU32(header + 20, section.rawOffset))
            return;
        // Keep only the part of the raw data that the file really holds.
        if (section.rawOffset >= quint32(m_image.size()))
            section.rawSize = 0;
        else
            section.rawSize =
                quint32(std::min<quint64>(section.rawSize, quint64(m_image.size()) - section.rawOffset));
        m_sections.append(section);
    }

    if (hasResourceDirectory && rsrcRva != 0 && rsrcDeclaredSize != 0) {
        for (const Section& section : std::as_const(m_sections)) {
            if (rsrcRva >= section.virtualAddress && rsrcRva - section.virtualAddress < section.rawSize) {
                const quint32 into = rsrcRva - section.virtualAddress;
                m_rsrcFileOffset = section.rawOffset + into;
                // The tree's offsets may reach past the declared size in images some linkers write,
                // so the bound is what the section stores from there on.
                m_rsrcSize = section.rawSize - into;
                break;
            }
        }
    }
    m_valid = true;
}

bool PeResourceReader::readU16(quint32 offset, quint16& value) const
{
    if (quint64(offset) + 2 > quint64(m_image.size()))
        return false;
    value = qFromLittleEndian<quint16>(m_image.constData() + offset);
    return true;
}

bool PeResourceReader::readU32(quint32 offset, quint32& value) const
{
    if (quint64(offset) + 4 > quint64(m_image.size()))
        return false;
    value = qFromLittleEndian<quint32>(m_image.constData() + offset);
    return true;
}

bool PeResourceReader::rsrcU16(quint32 offset, quint16& value) const
{
    if (quint64(offset) + 2 > m_rsrcSize)
        return false;
    return readU16(m_rsrcFileOffset + offset, value);
}

bool PeResourceReader::rsrcU32(quint32 offset, quint32& value) const
{
    if (quint64(offset) + 4 > m_rsrcSize)
        return false;
    return readU32(m_rsrcFileOffset + offset, value);
}

std::optional<quint32> PeResourceReader::fileOffsetOfRva(quint32 rva, quint32 size) const
{
    for (const Section& section : m_sections) {
        if (rva < section.virtualAddress)
            continue;
        const quint64 into = quint64(rva) - section.virtualAddress;
        if (into + size <= section.rawSize)
            return section.rawOffset + quint32(into);
    }
    return std::nullopt;
}

bool PeResourceReader::entryNameMatches(quint32 nameField, const ResourceKey& key) const
{
    if (const quint16* id = std::get_if<quint16>(&key))
        return (nameField & HighBit) == 0 && nameField == *id;
    if ((nameField & HighBit) == 0)
        return false;
    const QString& wanted = std::get<QString>(key);
    const quint32 nameOffset = nameField & ~HighBit;
    quint16 length = 0;
    if (!rsrcU16(nameOffset, length) || length != wanted.size())
        return false;
    if (quint64(nameOffset) + 2 + quint64(length) * 2 > m_rsrcSize)
        return false;
    const char* chars = m_image.constData() + m_rsrcFileOffset + nameOffset + 2;
    for (quint16 i = 0; i < length; ++i) {
        const QChar stored(qFromLittleEndian<quint16>(chars + 2 * i));
        if (stored.toUpper() != wanted.at(i).toUpper())
            return false;
    }
    return true;
}

std::optional<PeResourceReader::DirectoryHit> PeResourceReader::findEntry(quint32 directoryOffset,
                                                                          const ResourceKey& key) const
{
    quint16 namedCount = 0;
    quint16 idCount = 0;
    if (!rsrcU16(directoryOffset + 12, namedCount) || !rsrcU16(directoryOffset + 14, idCount))
        return std::nullopt;
    const quint32 total = quint32(namedCount) + idCount;
    for (quint32 i = 0; i < total; ++i) {
        const quint32 entry = directoryOffset + 16 + i * 8;
        quint32 nameField = 0;
        quint32 dataField = 0;
        if (!rsrcU32(entry, nameField) || !rsrcU32(entry + 4, dataField))
            return std::nullopt;
        if (entryNameMatches(nameField, key))
            return DirectoryHit{(dataField & HighBit) != 0, dataField & ~HighBit};
    }
    return std::nullopt;
}

std::optional<PeResourceReader::DirectoryHit> PeResourceReader::firstEntry(quint32 directoryOffset) const
{
    quint16 namedCount = 0;
    quint16 idCount = 0;
    if (!rsrcU16(directoryOffset + 12, namedCount) || !rsrcU16(directoryOffset + 14, idCount))
        return std::nullopt;
    if (namedCount == 0 && idCount == 0)
        return std::nullopt;
    quint32 dataField = 0;
    if (!rsrcU32(directoryOffset + 16 + 4, dataField))
        return std::nullopt;
    return DirectoryHit{(dataField & HighBit) != 0, dataField & ~HighBit};
}

std::optional<QByteArray> PeResourceReader::dataEntryBytes(quint32 entryOffset) const
{
    quint32 rva = 0;
    quint32 size = 0;
    if (!rsrcU32(entryOffset, rva) || !rsrcU32(entryOffset + 4, size))
        return std::nullopt;
    const std::optional<quint32> at = fileOffsetOfRva(rva, size);
    if (!at)
        return std::nullopt;
    return m_image.mid(qsizetype(*at), qsizetype(size));
}

std::optional<QByteArray> PeResourceReader::resource(const ResourceKey& type, const ResourceKey& name) const
{
    if (!m_valid || m_rsrcSize == 0)
        return std::nullopt;
    // Exactly three levels are walked, so an entry that points back up the tree cannot make the
    // walk go round: it simply fails to end in a data entry where one is needed.
    const std::optional<DirectoryHit> typeHit = findEntry(0, type);
    if (!typeHit || !typeHit->isDirectory)
        return std::nullopt;
    const std::optional<DirectoryHit> nameHit = findEntry(typeHit->offset, name);
    if (!nameHit || !nameHit->isDirectory)
        return std::nullopt;
    const std::optional<DirectoryHit> languageHit = firstEntry(nameHit->offset);
    if (!languageHit || languageHit->isDirectory)
        return std::nullopt;
    return dataEntryBytes(languageHit->offset);
}

std::optional<QString> PeResourceReader::string(int id) const
{
    if (id < 0 || id > 0xFFFF)
        return std::nullopt;
    const quint16 block = quint16(id / StringsPerBlock + 1);
    const std::optional<QByteArray> bytes = resource(StringTableType, block);
    if (!bytes)
        return std::nullopt;
    // A block holds 16 counted strings (a 16-bit length, then that many UTF-16 units), empty ones
    // stored as a zero length.
    qsizetype at = 0;
    for (int index = 0; index < StringsPerBlock; ++index) {
        if (at + 2 > bytes->size())
            return std::nullopt;
        const quint16 length = qFromLittleEndian<quint16>(bytes->constData() + at);
        at += 2;
        if (at + qsizetype(length) * 2 > bytes->size())
            return std::nullopt;
        if (index == id % StringsPerBlock) {
            if (length == 0)
                return std::nullopt;
            QString text(length, Qt::Uninitialized);
            for (quint16 i = 0; i < length; ++i)
                text[i] = QChar(qFromLittleEndian<quint16>(bytes->constData() + at + 2 * i));
            return text;
        }
        at += qsizetype(length) * 2;
    }
    return std::nullopt;
}

} // namespace nv
