/*
 * Turns the flat set into the three-level tree of a resource section. The resources are first
 * grouped and sorted, then a planning pass gives each table, string, data entry and data block its
 * offset, and a last pass writes the directory from those offsets. Both passes must walk the tree
 * in the same order, because the offsets are matched by position. Resource data is not copied: the
 * layout points at the set's items, so the set must stay unchanged while the layout is in use.
 */
#include "pe/resource_writer.h"

#include "le_bytes.h"

#include <algorithm>
#include <map>

namespace vpack::pe {
namespace {

// Names first, in the order of their UTF-16 units, then ids in ascending order: the order in
// which Windows' binary search expects them.
bool KeyBefore(const ResourceKey& a, const ResourceKey& b) {
    // Gives, for example, "FILES", "IMG", 3, 16.
    if (a.bNamed != b.bNamed)
        return a.bNamed;
    return a.bNamed ? a.strName < b.strName : a.nId < b.nId;
}

// The three node types mirror the levels of the tree. A leaf points at the item in the set, so
// grouping copies keys but no resource.
struct LanguageNode {
    std::uint32_t nLanguage = 0;
    const Resource* pResource = nullptr;
};
struct NameNode {
    ResourceKey key;
    std::vector<LanguageNode> languages;
};
struct TypeNode {
    ResourceKey key;
    std::vector<NameNode> names;
};

// Finds the node by a linear search or appends an empty one. The reference holds only until the
// same vector grows again, so callers must use it before the next lookup.
template <typename Node> Node& NodeOf(std::vector<Node>& nodes, const ResourceKey& key) {
    for (Node& node : nodes)
        if (node.key == key)
            return node;
    nodes.push_back(Node());
    nodes.back().key = key;
    return nodes.back();
}

bool GroupResources(const ResourceSet& set, std::vector<TypeNode>& types, std::string& strError) {
    for (const Resource& resource : set.items) {
        NameNode& name = NodeOf(NodeOf(types, resource.type).names, resource.name);
        // Type, name and language together must be unique, as a lookup could not tell two such
        // leaves apart. "FILES" 131 may exist in languages 0 and 1033, but not twice in 0.
        for (const LanguageNode& language : name.languages) {
            if (language.nLanguage == resource.nLanguage) {
                strError = "resource " + resource.type.Describe() + " " + resource.name.Describe() +
                           " of language " + std::to_string(resource.nLanguage) + " is given twice";
                return false;
            }
        }
        name.languages.push_back({resource.nLanguage, &resource});
    }
    auto byKey = [](const auto& a, const auto& b) { return KeyBefore(a.key, b.key); };
    std::sort(types.begin(), types.end(), byKey);
    for (TypeNode& type : types) {
        std::sort(type.names.begin(), type.names.end(), byKey);
        for (NameNode& name : type.names)
            std::sort(name.languages.begin(), name.languages.end(),
                      [](const LanguageNode& a, const LanguageNode& b) {
                          return a.nLanguage < b.nLanguage;
                      });
    }
    return true;
}

// Lays the section out and writes it: tables, names, data entries, data.
class SectionWriter {
  public:
    SectionWriter(const ResourceSet& set, const std::vector<TypeNode>& types)
        : m_set(set), m_types(types) {}

    // Good for one call per object, because planning appends to the member vectors and the running
    // total. A refusal leaves the layout untouched.
    bool Write(std::uint32_t nSectionRva, SectionLayout& layout, std::string& strError) {
        Plan();
        // This must stand between planning and writing. Offsets are kept in 32 bits and their high
        // bit serves as a flag in the entries, so the total has to stay below 0x80000000; the
        // addresses of the data must fit 32 bits as well.
        if (m_nTotal > 0x7FFFFFFFu || m_nTotal + nSectionRva > 0xFFFFFFFFu) {
            strError = "the resources would take " + std::to_string(m_nTotal) +
                       " bytes, more than a resource section can hold";
            return false;
        }
        layout.nSize = m_nTotal;
        // The buffer covers tables, strings and data entries only, while nSize counts the data
        // too. Filling it with zeros also settles the padding after the strings.
        layout.directory.assign(static_cast<std::size_t>(m_nDirectoryEnd), 0);
        layout.data.clear();
        m_pLayout = &layout;
        m_pOut = layout.directory.data();
        WriteTables(nSectionRva);
        // A string is its length in units followed by the units, with no terminator.
        for (const auto& [name, nOffset] : m_strings) {
            SetU16(m_pOut + nOffset, static_cast<std::uint32_t>(name.size()));
            for (std::size_t i = 0; i < name.size(); ++i)
                SetU16(m_pOut + nOffset + 2 + 2 * i, name[i]);
        }
        return true;
    }

  private:
    // Returns the offset at which the block starts and moves the total past it: with a total of
    // 48, reserving 24 returns 48 and leaves 72. The narrowing is harmless because Write refuses
    // too large a total before it uses an offset.
    std::uint32_t Reserve(std::uint64_t nBytes) {
        const std::uint64_t nOffset = m_nTotal;
        m_nTotal += nBytes;
        return static_cast<std::uint32_t>(nOffset);
    }

    // Equal names share one string, whether they name a type or a resource.
    void PlanString(const ResourceKey& key) {
        if (key.bNamed && !m_strings.count(key.strName))
            m_strings[key.strName] = Reserve(2 + 2 * std::uint64_t(key.strName.size()));
    }

    // For one resource of type "FILES" with an id as its name and one language, the tables start
    // at 0, 24 and 48, the string takes 72 to 84, the data entry 84 to 100, and the data starts at
    // 104.
    void Plan() {
        Reserve(kTableSize + kEntrySize * m_types.size());
        for (const TypeNode& type : m_types)
            m_typeTables.push_back(Reserve(kTableSize + kEntrySize * type.names.size()));
        for (const TypeNode& type : m_types)
            for (const NameNode& name : type.names)
                m_nameTables.push_back(Reserve(kTableSize + kEntrySize * name.languages.size()));
        for (const TypeNode& type : m_types) {
            PlanString(type.key);
            for (const NameNode& name : type.names)
                PlanString(name.key);
        }
        // Strings come in multiples of 2 bytes, so the 32-bit fields of the data entries need
        // realigning here.
        m_nTotal = AlignUp(m_nTotal, 4);
        for (const TypeNode& type : m_types)
            for (const NameNode& name : type.names)
                for (std::size_t i = 0; i < name.languages.size(); ++i)
                    m_dataEntries.push_back(Reserve(kDataEntrySize));
        // Taken before the data is aligned, so the gap up to the first data block is not part of
        // the directory buffer.
        m_nDirectoryEnd = m_nTotal;
        for (const TypeNode& type : m_types)
            for (const NameNode& name : type.names)
                for (const LanguageNode& language : name.languages) {
                    m_nTotal = AlignUp(m_nTotal, 8);
                    m_data.push_back(Reserve(language.pResource->nSize));
                }
    }

    void WriteHeader(std::uint32_t nOffset, const std::vector<ResourceKey>& keys) {
        unsigned char* p = m_pOut + nOffset;
        SetU32(p, m_set.nCharacteristics);
        SetU32(p + 4, m_set.nTimeDateStamp);
        SetU16(p + 8, m_set.nMajorVersion);
        SetU16(p + 10, m_set.nMinorVersion);
        // The two counts tell a reader where the names end and the ids begin, which relies on the
        // sorting that puts names first.
        const auto nNamed = std::count_if(keys.begin(), keys.end(),
                                          [](const ResourceKey& key) { return key.bNamed; });
        SetU16(p + 12, static_cast<std::uint32_t>(nNamed));
        SetU16(p + 14, static_cast<std::uint32_t>(keys.size() - nNamed));
    }

    // The caller sets the high bit of nTarget for a subtable and leaves it clear for a data entry.
    // The key's own high bit is set here: a name whose string is at 72 becomes 0x80000048.
    void WriteEntry(std::uint32_t nTable, std::size_t nIndex, const ResourceKey& key,
                    std::uint32_t nTarget) {
        unsigned char* p = m_pOut + nTable + kTableSize + kEntrySize * nIndex;
        SetU32(p, key.bNamed ? kHighBit | m_strings.at(key.strName) : key.nId);
        SetU32(p + 4, nTarget);
    }

    void WriteTables(std::uint32_t nSectionRva) {
        std::vector<ResourceKey> typeKeys;
        for (const TypeNode& type : m_types)
            typeKeys.push_back(type.key);
        WriteHeader(0, typeKeys);
        // These two indexes run on across all types and are not reset, since the planned offsets
        // of name tables and leaves are flat lists.
        std::size_t nName = 0;
        std::size_t nLeaf = 0;
        for (std::size_t t = 0; t < m_types.size(); ++t) {
            const TypeNode& type = m_types[t];
            WriteEntry(0, t, type.key, kHighBit | m_typeTables[t]);
            std::vector<ResourceKey> nameKeys;
            for (const NameNode& name : type.names)
                nameKeys.push_back(name.key);
            WriteHeader(m_typeTables[t], nameKeys);
            for (std::size_t n = 0; n < type.names.size(); ++n, ++nName) {
                const NameNode& name = type.names[n];
                const std::uint32_t nTable = m_nameTables[nName];
                WriteEntry(m_typeTables[t], n, name.key, kHighBit | nTable);
                // Languages are written as id keys, so the same header and entry code serves the
                // third level and needs no strings there.
                std::vector<ResourceKey> languageKeys;
                for (const LanguageNode& language : name.languages)
                    languageKeys.push_back(
                        ResourceKey::Id(static_cast<std::uint16_t>(language.nLanguage)));
                WriteHeader(nTable, languageKeys);
                for (std::size_t l = 0; l < name.languages.size(); ++l, ++nLeaf) {
                    WriteEntry(nTable, l, languageKeys[l], m_dataEntries[nLeaf]);
                    WriteData(nSectionRva, nLeaf, *name.languages[l].pResource);
                }
            }
        }
    }

    void WriteData(std::uint32_t nSectionRva, std::size_t nLeaf, const Resource& resource) {
        unsigned char* p = m_pOut + m_dataEntries[nLeaf];
        // The data entry takes an address in the image, where the tables use offsets from the
        // section's start: section 0x5000 and data offset 104 give 0x5068. A section that moves
        // must therefore be laid out again.
        SetU32(p, nSectionRva + m_data[nLeaf]);
        SetU32(p + 4, resource.nSize);
        SetU32(p + 8, resource.nCodePage);
        SetU32(p + 12, 0);
        // An empty resource keeps its data entry but adds no data block to the layout.
        if (resource.nSize != 0)
            m_pLayout->data.push_back({m_data[nLeaf], &resource});
    }

    const ResourceSet& m_set;
    const std::vector<TypeNode>& m_types;
    std::uint64_t m_nTotal = 0;
    std::uint64_t m_nDirectoryEnd = 0;
    SectionLayout* m_pLayout = nullptr;
    // Section offsets in walking order: one per type here, and one per type and name pair in the
    // next vector.
    std::vector<std::uint32_t> m_typeTables;
    std::vector<std::uint32_t> m_nameTables;
    std::map<std::u16string, std::uint32_t> m_strings;
    // Runs parallel to m_data: index nLeaf gives a leaf's data entry here and its data block
    // there.
    std::vector<std::uint32_t> m_dataEntries;
    std::vector<std::uint32_t> m_data;
    // Points into the layout's directory buffer, which must not be resized while the tables are
    // written.
    unsigned char* m_pOut = nullptr;
};

} // namespace

bool LayOutResourceSection(const ResourceSet& set, std::uint32_t nSectionRva, SectionLayout& layout,
                           std::string& strError) {
    // The writer only refers to this tree, so it has to live until Write returns.
    std::vector<TypeNode> types;
    if (!GroupResources(set, types, strError))
        return false;
    return SectionWriter(set, types).Write(nSectionRva, layout, strError);
}

} // namespace vpack::pe
