// Writer of small PE resource libraries for tests; see PeWriter.h.
#include "tests/support/PeWriter.h"

#include <QtEndian>

#include <map>

namespace nv::test {

namespace {

// Overwrites two bytes at `at` in little-endian order; the array is never grown, so `at + 2` must
// already lie within it.
void PutU16(QByteArray& bytes, qsizetype at, quint16 value)
{
    qToLittleEndian<quint16>(value, bytes.data() + at);
}

// Overwrites four bytes at `at` in little-endian order; like PutU16, it writes only inside bytes
// that already exist.
void PutU32(QByteArray& bytes, qsizetype at, quint32 value)
{
    qToLittleEndian<quint32>(value, bytes.data() + at);
}

// Appends the low byte and then the high byte, the same order PutU16 writes.
void AppendU16(QByteArray& bytes, quint16 value)
{
    bytes.append(char(value & 0xFF));
    bytes.append(char(value >> 8));
}

// Appends zero bytes until the size is a multiple of `alignment`; nothing is added when it already
// is.
void PadTo(QByteArray& bytes, qsizetype alignment)
{
    while (bytes.size() % alignment != 0)
        bytes.append('\0');
}

// Rounds up to a multiple of `alignment`; for example, 0x150 with 0x1000 gives (0x150 + 0xFFF) /
// 0x1000 * 0x1000 = 0x1000.
qsizetype AlignUp(qsizetype value, qsizetype alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

// Only names are changed, to capitals; numbers pass through. So "icon" and "ICON" end up as one
// key, and a later addResource under either spelling replaces the earlier data.
PeWriter::Key Normalised(const PeWriter::Key& key)
{
    if (const QString* name = std::get_if<QString>(&key))
        return name->toUpper();
    return key;
}

} // namespace

bool PeWriter::KeyLess::operator()(const Key& a, const Key& b) const
{
    // Named entries come before numbered ones in a resource directory.
    const bool aNamed = std::holds_alternative<QString>(a);
    const bool bNamed = std::holds_alternative<QString>(b);
    // When exactly one key is named, the named one sorts first. This order is what lets
    // writeDirectoryHeader give named entries first and then numbered ones.
    if (aNamed != bNamed)
        return aNamed;
    if (aNamed)
        return std::get<QString>(a) < std::get<QString>(b);
    return std::get<quint16>(a) < std::get<quint16>(b);
}

void PeWriter::addString(int id, const QString& text)
{
    // A second string with the same id replaces the first.
    m_strings.insert(id, text);
}

void PeWriter::addResource(const Key& type, const Key& name, const QByteArray& data)
{
    m_resources[Normalised(type)][Normalised(name)] = data;
}

// Works on a copy of m_resources, so build stays const and gives the same image each time it is
// called.
QByteArray PeWriter::build(bool pe32Plus) const
{
    // The string table goes in as blocks of 16 counted strings, block n holding ids (n-1)*16 to n*16-1.
    auto resources = m_resources;
    std::map<int, QMap<int, QString>> blocks;
    for (auto it = m_strings.cbegin(); it != m_strings.cend(); ++it)
        blocks[it.key() / 16 + 1].insert(it.key() % 16, it.value());
    for (const auto& [block, strings] : blocks) {
        QByteArray data;
        // Every block always holds all 16 slots; a missing id is written as a zero length with no
        // characters.
        for (int i = 0; i < 16; ++i) {
            const QString text = strings.value(i);
            AppendU16(data, quint16(text.size()));
            for (QChar c : text)
                AppendU16(data, c.unicode());
        }
        // The string blocks are written after the added resources, so they replace any resource
        // added under the same numbered type and block number.
        resources[Key(quint16(6))][Key(quint16(block))] = data;
    }

    // Sizes first, so every part of the tree knows where the others go.
    qsizetype directoriesSize = 16 + 8 * qsizetype(resources.size());
    qsizetype leafCount = 0;
    for (const auto& [type, names] : resources) {
        directoriesSize += 16 + 8 * qsizetype(names.size());
        leafCount += qsizetype(names.size());
    }
    const qsizetype languageDirsStart = directoriesSize;
    // Each language directory has a header and one entry (16 + 8 = 24 bytes), and each data entry
    // is 16 bytes.
    const qsizetype dataEntriesStart = languageDirsStart + leafCount * 24;
    const qsizetype namesStart = dataEntriesStart + leafCount * 16;

    QByteArray tree(namesStart, '\0');
    QByteArray names;                                   // counted UTF-16 names, placed at namesStart
    QByteArray payload;                                 // resource bytes, placed after the names
    QList<std::pair<qsizetype, qsizetype>> dataEntries; // (payload offset, size) per leaf

    // A number goes straight into the entry. A name is appended to `names` as a length plus UTF-16
    // units, and the entry holds its section offset with the high bit set. A name used twice is
    // written twice.
    auto nameField = [&](const Key& key) -> quint32 {
        if (const quint16* id = std::get_if<quint16>(&key))
            return *id;
        const QString& text = std::get<QString>(key);
        const quint32 offset = quint32(namesStart + names.size());
        AppendU16(names, quint16(text.size()));
        for (QChar c : text)
            AppendU16(names, c.unicode());
        return 0x80000000u | offset;
    };
    // Writes the named count at +12 and the numbered count at +14. It leaves the rest of the
    // header zero.
    auto writeDirectoryHeader = [&](qsizetype at, const auto& entries) {
        quint16 named = 0;
        for (const auto& [key, unused] : entries)
            named += std::holds_alternative<QString>(key) ? 1 : 0;
        PutU16(tree, at + 12, named);
        PutU16(tree, at + 14, quint16(entries.size() - named));
    };

    writeDirectoryHeader(0, resources);
    // Type directories follow the root directory one after another, in the same map order as the
    // root entries.
    qsizetype nextDirectory = 16 + 8 * qsizetype(resources.size());
    qsizetype leaf = 0;
    int typeIndex = 0;
    for (const auto& [type, namesOfType] : resources) {
        const qsizetype typeDir = nextDirectory;
        nextDirectory += 16 + 8 * qsizetype(namesOfType.size());
        PutU32(tree, 16 + 8 * typeIndex, nameField(type));
        // The high bit marks the offset as pointing to a subdirectory rather than a data entry.
        PutU32(tree, 16 + 8 * typeIndex + 4, 0x80000000u | quint32(typeDir));
        writeDirectoryHeader(typeDir, namesOfType);
        int nameIndex = 0;
        for (const auto& [name, data] : namesOfType) {
            const qsizetype languageDir = languageDirsStart + leaf * 24;
            const qsizetype dataEntry = dataEntriesStart + leaf * 16;
            PutU32(tree, typeDir + 16 + 8 * nameIndex, nameField(name));
            PutU32(tree, typeDir + 16 + 8 * nameIndex + 4, 0x80000000u | quint32(languageDir));
            // Each language directory holds exactly one entry, so each name has a single language.
            // Its offset at +20 has no high bit because it leads to a data entry.
            PutU16(tree, languageDir + 14, 1);
            PutU32(tree, languageDir + 16, 0x0804); // Chinese (simplified)
            PutU32(tree, languageDir + 20, quint32(dataEntry));
            // Each resource's bytes start on a 4-byte boundary within the payload.
            PadTo(payload, 4);
            dataEntries.append({payload.size(), data.size()});
            payload.append(data);
            ++leaf;
            ++nameIndex;
        }
        ++typeIndex;
    }

    // Pads the names so the payload, and with it every resource, starts 4-byte aligned within the
    // section.
    PadTo(names, 4);
    const qsizetype payloadStart = namesStart + names.size();
    for (qsizetype i = 0; i < dataEntries.size(); ++i) {
        const qsizetype entry = dataEntriesStart + i * 16;
        // The data entry holds an RVA, not a file offset: the section's RVA plus the position
        // within the section. The size written is the unpadded data size.
        PutU32(tree, entry, ResourceSectionRva + quint32(payloadStart + dataEntries[i].first));
        PutU32(tree, entry + 4, quint32(dataEntries[i].second));
    }
    QByteArray section = tree + names + payload;
    // The virtual size excludes the padding to 0x200; only the raw size in the section header
    // includes it.
    const qsizetype sectionVirtualSize = section.size();
    PadTo(section, 0x200);

    // Headers: DOS stub header, "PE\0\0", file header, optional header, one section header.
    const qsizetype optionalSize = pe32Plus ? 240 : 224;
    // The headers fill exactly ResourceSectionOffset bytes, so the section follows at that file
    // offset. They end at 0x44 + 20 + 240 + 40 = 368 bytes even for PE32+, which fits within
    // 0x200.
    QByteArray image(ResourceSectionOffset, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    // The offset at 0x3C points to 0x40, where the four signature bytes are written.
    PutU32(image, 0x3C, 0x40);
    PutU32(image, 0x40, 0x00004550);
    const qsizetype fileHeader = 0x44;
    PutU16(image, fileHeader, pe32Plus ? 0x8664 : 0x014C);
    // The image has one section.
    PutU16(image, fileHeader + 2, 1);
    PutU16(image, fileHeader + 16, quint16(optionalSize));
    PutU16(image, fileHeader + 18, pe32Plus ? 0x2022 : 0x2102); // executable DLL
    const qsizetype optional = fileHeader + 20;
    PutU16(image, optional, pe32Plus ? 0x20B : 0x10B);
    if (pe32Plus) {
        // PE32+ stores a 64-bit image base at +24, while PE32 stores a 32-bit one at +28.
        qToLittleEndian<quint64>(0x180000000ull, image.data() + optional + 24);
    } else {
        PutU32(image, optional + 28, 0x10000000);
    }
    PutU32(image, optional + 32, 0x1000); // section alignment
    PutU32(image, optional + 36, 0x200);  // file alignment
    PutU16(image, optional + 40, 4);      // operating system version
    PutU16(image, optional + 48, 4);      // subsystem version
    // The image size is the section's RVA plus its virtual size rounded to the 0x1000 section
    // alignment; for example, a virtual size of 0x150 gives 0x2000.
    PutU32(image, optional + 56, quint32(ResourceSectionRva + AlignUp(sectionVirtualSize, 0x1000)));
    // The size of all headers equals the section's file offset, 0x200.
    PutU32(image, optional + 60, ResourceSectionOffset);
    PutU16(image, optional + 68, 2); // graphical subsystem
    // The data directories start 96 or 112 bytes into the optional header. The 4 bytes before them
    // hold their count. Entry 2, at 8 bytes per entry, is the resource table.
    const qsizetype directories = optional + (pe32Plus ? 112 : 96);
    PutU32(image, directories - 4, 16);
    PutU32(image, directories + 2 * 8, ResourceSectionRva);
    PutU32(image, directories + 2 * 8 + 4, quint32(sectionVirtualSize));
    const qsizetype sectionHeader = optional + optionalSize;
    // The name fills 5 of the 8 name bytes; the remaining 3 stay zero.
    image.replace(sectionHeader, 5, ".rsrc");
    PutU32(image, sectionHeader + 8, quint32(sectionVirtualSize));
    PutU32(image, sectionHeader + 12, ResourceSectionRva);
    PutU32(image, sectionHeader + 16, quint32(section.size()));
    // Virtual size, RVA, raw size and raw offset must agree with the data directory and the
    // offsets written into the tree above.
    PutU32(image, sectionHeader + 20, ResourceSectionOffset);
    PutU32(image, sectionHeader + 36, 0x40000040); // initialised data, readable
    return image + section;
}

} // namespace nv::test
