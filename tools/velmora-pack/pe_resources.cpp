/*
 * Reads the resource tree of a program image into the flat list of a ResourceSet, and turns such a
 * list back into a new section. Reading recurses from the root table, checks each offset before
 * following it, and keeps pointers into the file's buffer, which must therefore outlive the set.
 * Building groups the list into sorted type, name and language nodes, reserves an offset for each
 * piece in one pass, and writes the directory with those offsets in a second. The layout points at
 * the set's items, so the set must stay unchanged until their data has been written out.
 */
#include "pe_resources.h"

#include "le_bytes.h"

#include <algorithm>
#include <map>
#include <set>

namespace vpack::pe {
namespace {

// Set in an entry's first field, it marks the offset of a name instead of an id; set in the
// second, the offset of a further table instead of a data entry. The other 31 bits carry the
// offset.
constexpr std::uint32_t kHighBit = 0x80000000u;
constexpr std::size_t kTableSize = 16;
constexpr std::size_t kEntrySize = 8;
constexpr std::size_t kDataEntrySize = 16;
// Far more than any program carries; bounds the work on a damaged directory.
constexpr std::size_t kMaxResources = 65536;

// Where the directory lies: every offset in it is from its start, and none may leave its
// section's raw data.
struct DirectoryView {
    const unsigned char* pFile = nullptr;
    std::uint64_t nFileSize = 0;
    const Image* pImage = nullptr;
    std::uint64_t nBase = 0;  // file offset of the root table
    std::uint64_t nLimit = 0; // bytes from nBase to the end of the section's raw data
    // Offsets of the tables visited in this read, the root's 0 included.
    std::set<std::uint32_t> tablesSeen;
};

// The result is false in every case, so a failed check can record its reason and file offset and
// leave in one return statement.
bool Fault(std::string& strError, std::uint64_t& nErrorOffset, std::string strWhat,
           std::uint64_t nOffset) {
    strError = std::move(strWhat);
    nErrorOffset = nOffset;
    return false;
}

// Decodes an entry's first field. 0x00000010 is id 16; 0x80000048 is a name at offset 72, where a
// 16-bit length comes before the units. A length of 5 there needs 2 + 10 bytes, so the section
// must reach at least offset 84.
bool ReadName(const DirectoryView& view, std::uint32_t nField, ResourceKey& key,
              std::string& strError, std::uint64_t& nErrorOffset) {
    key = ResourceKey();
    if (!(nField & kHighBit)) {
        key.nId = static_cast<std::uint16_t>(nField);
        return true;
    }
    const std::uint64_t nOffset = nField & ~kHighBit;
    // The length has to lie inside the section before it can be read; only then can the check
    // below cover the units it announces. The sums are 64-bit, so a huge offset cannot wrap round
    // and pass.
    if (nOffset + 2 > view.nLimit)
        return Fault(strError, nErrorOffset, "a resource name lies outside the resource section",
                     view.nBase + nOffset);
    const unsigned char* p = view.pFile + view.nBase + nOffset;
    const std::uint64_t nLength = GetU16(p);
    if (nOffset + 2 + 2 * nLength > view.nLimit)
        return Fault(strError, nErrorOffset, "a resource name runs past the resource section",
                     view.nBase + nOffset);
    key.bNamed = true;
    for (std::uint64_t i = 0; i < nLength; ++i)
        key.strName.push_back(static_cast<char16_t>(GetU16(p + 2 + 2 * i)));
    return true;
}

// Completes a resource whose type and name ReadTable has already set, which the error message
// relies on. The entry is found by its offset from the root table, but the data by an RVA, so the
// data is checked against the file's size and not against nLimit.
bool ReadDataEntry(const DirectoryView& view, std::uint32_t nOffset, Resource& resource,
                   std::string& strError, std::uint64_t& nErrorOffset) {
    if (std::uint64_t(nOffset) + kDataEntrySize > view.nLimit)
        return Fault(strError, nErrorOffset,
                     "a resource data entry lies outside the resource section",
                     view.nBase + nOffset);
    const unsigned char* p = view.pFile + view.nBase + nOffset;
    const std::uint32_t nRva = GetU32(p);
    resource.nSize = GetU32(p + 4);
    resource.nCodePage = GetU32(p + 8);
    std::uint64_t nDataOffset = 0;
    if (!MapRva(*view.pImage, nRva, resource.nSize, nDataOffset) ||
        nDataOffset + resource.nSize > view.nFileSize)
        return Fault(strError, nErrorOffset,
                     "the data of resource " + resource.type.Describe() + " " +
                         resource.name.Describe() + " (" + std::to_string(resource.nSize) +
                         " bytes at RVA " + std::to_string(nRva) + ") lies outside the file",
                     view.nBase + nOffset);
    resource.pData = view.pFile + nDataOffset;
    return true;
}

// One table of level 0 (types), 1 (names) or 2 (languages); resource holds the keys of the
// levels above.
bool ReadTable(DirectoryView& view, int nLevel, std::uint32_t nOffset, Resource resource,
               ResourceSet& set, std::string& strError, std::uint64_t& nErrorOffset) {
    // The resource parameter is a copy: keys set here pass down to the tables below, while the
    // caller's own stays as it was for its next entry.
    if (std::uint64_t(nOffset) + kTableSize > view.nLimit)
        return Fault(strError, nErrorOffset, "a resource table lies outside the resource section",
                     view.nBase + nOffset);
    // Depth is already bounded, since level 2 accepts no tables. This stops entries from sharing a
    // table, which would multiply the work: 1000 types that all point at one table of 1000 names
    // would mean a million entries.
    if (!view.tablesSeen.insert(nOffset).second)
        return Fault(strError, nErrorOffset, "a resource table is reached twice",
                     view.nBase + nOffset);
    const unsigned char* pTable = view.pFile + view.nBase + nOffset;
    // Named entries are counted at byte 12 and id entries at byte 14, and they follow the header
    // as one array. With 1 named and 2 by id, the table takes 16 + 3 * 8 = 40 bytes.
    const std::size_t nEntries = std::size_t(GetU16(pTable + 12)) + GetU16(pTable + 14);
    if (std::uint64_t(nOffset) + kTableSize + kEntrySize * nEntries > view.nLimit)
        return Fault(strError, nErrorOffset,
                     "a resource table's entries run past the resource section",
                     view.nBase + nOffset);
    for (std::size_t i = 0; i < nEntries; ++i) {
        const unsigned char* pEntry = pTable + kTableSize + kEntrySize * i;
        const std::uint64_t nEntryOffset = view.nBase + nOffset + kTableSize + kEntrySize * i;
        ResourceKey key;
        if (!ReadName(view, GetU32(pEntry), key, strError, nErrorOffset))
            return false;
        const std::uint32_t nTarget = GetU32(pEntry + 4);
        const bool bTable = (nTarget & kHighBit) != 0;
        // Levels 0 and 1 must lead to tables and level 2 to data. This fixes the depth at three
        // and ensures that type, name and language are all set when a resource is stored.
        if (bTable != (nLevel < 2))
            return Fault(strError, nErrorOffset,
                         nLevel < 2 ? "a resource entry holds data where a table belongs"
                                    : "a resource entry holds a table where data belongs",
                         nEntryOffset);
        if (nLevel == 0)
            resource.type = key;
        else if (nLevel == 1)
            resource.name = key;
        else
            resource.nLanguage = key.nId;
        if (bTable) {
            if (!ReadTable(view, nLevel + 1, nTarget & ~kHighBit, resource, set, strError,
                           nErrorOffset))
                return false;
            continue;
        }
        // Tested before the push, so exactly kMaxResources are accepted and the next one fails.
        if (set.items.size() >= kMaxResources)
            return Fault(strError, nErrorOffset,
                         "more than " + std::to_string(kMaxResources) + " resources", nEntryOffset);
        if (!ReadDataEntry(view, nTarget, resource, strError, nErrorOffset))
            return false;
        // ReadDataEntry has replaced the pointer, size and code page, so nothing is left over from
        // the previous language in this loop.
        set.items.push_back(resource);
    }
    return true;
}

// Names first, in the order of their UTF-16 units, then ids in ascending order: the order in
// which Windows' binary search expects them.
bool KeyBefore(const ResourceKey& a, const ResourceKey& b) {
    if (a.bNamed != b.bNamed)
        return a.bNamed;
    return a.bNamed ? a.strName < b.strName : a.nId < b.nId;
}

// A leaf of the build tree. It points into ResourceSet::items, so adding or removing resources
// while the tree is in use would leave it dangling.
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

// Finds the node with this key or appends an empty one. The reference holds only until the next
// node is added to the same vector, because growth may move the nodes. The search is linear, so
// nodes need no order until they are sorted.
template <typename Node> Node& NodeOf(std::vector<Node>& nodes, const ResourceKey& key) {
    for (Node& node : nodes)
        if (node.key == key)
            return node;
    nodes.push_back(Node());
    nodes.back().key = key;
    return nodes.back();
}

// Builds the tree in the order of the items, then sorts each level. A repeated language under one
// type and name is refused, since a lookup could not tell the two apart.
bool GroupResources(const ResourceSet& set, std::vector<TypeNode>& types, std::string& strError) {
    for (const Resource& resource : set.items) {
        NameNode& name = NodeOf(NodeOf(types, resource.type).names, resource.name);
        for (const LanguageNode& language : name.languages) {
            if (language.nLanguage == resource.nLanguage) {
                strError = "resource " + resource.type.Describe() + " " + resource.name.Describe() +
                           " of language " + std::to_string(resource.nLanguage) + " is given twice";
                return false;
            }
        }
        name.languages.push_back({resource.nLanguage, &resource});
    }
    // Sorting waits until every item is in place; the name reference used above is no longer
    // needed by then.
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

    // Good for one call per writer, since Plan appends to the offset lists and adds to m_nTotal.
    // When it fails, layout is left untouched.
    bool Write(std::uint32_t nSectionRva, SectionLayout& layout, std::string& strError) {
        Plan();
        // The first limit keeps every offset below kHighBit, which entries use as a flag; the
        // second keeps section RVA plus offset within 32 bits. Plan has allocated no output yet,
        // so an oversized set is refused before any large buffer is made.
        if (m_nTotal > 0x7FFFFFFFu || m_nTotal + nSectionRva > 0xFFFFFFFFu) {
            strError = "the resources would take " + std::to_string(m_nTotal) +
                       " bytes, more than a resource section can hold";
            return false;
        }
        layout.nSize = m_nTotal;
        // Zero filling also takes care of the padding between the names and the data entries.
        layout.directory.assign(static_cast<std::size_t>(m_nDirectoryEnd), 0);
        layout.data.clear();
        m_pLayout = &layout;
        m_pOut = layout.directory.data();
        WriteTables(nSectionRva);
        for (const auto& [name, nOffset] : m_strings) {
            SetU16(m_pOut + nOffset, static_cast<std::uint32_t>(name.size()));
            for (std::size_t i = 0; i < name.size(); ++i)
                SetU16(m_pOut + nOffset + 2 + 2 * i, name[i]);
        }
        return true;
    }

  private:
    // Hands out the next nBytes of the section and returns where they start. The total is kept in
    // 64 bits; an offset cut short by the cast is never written, because Write refuses such a
    // total first.
    std::uint32_t Reserve(std::uint64_t nBytes) {
        const std::uint64_t nOffset = m_nTotal;
        m_nTotal += nBytes;
        return static_cast<std::uint32_t>(nOffset);
    }

    // Equal names share one string, whether they are used as types or as names, so each text is
    // reserved once.
    void PlanString(const ResourceKey& key) {
        if (key.bNamed && !m_strings.count(key.strName))
            m_strings[key.strName] = Reserve(2 + 2 * std::uint64_t(key.strName.size()));
    }

    // Fixes all offsets before anything is written, as a table must name the offsets of tables
    // that come after it. For one type id, one name "FILES" and one language: tables at 0, 24 and
    // 48, the string at 72, the data entry at 84, the directory's end at 100 and the data at 104.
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
        // Strings take an even number of bytes, so their end may be 2 short of a multiple of 4.
        m_nTotal = AlignUp(m_nTotal, 4);
        for (const TypeNode& type : m_types)
            for (const NameNode& name : type.names)
                for (std::size_t i = 0; i < name.languages.size(); ++i)
                    m_dataEntries.push_back(Reserve(kDataEntrySize));
        m_nDirectoryEnd = m_nTotal;
        for (const TypeNode& type : m_types)
            for (const NameNode& name : type.names)
                for (const LanguageNode& language : name.languages) {
                    // Aligning before each reservation leaves gaps that belong to neither the
                    // directory nor any data, such as bytes 100 to 103 in the example above.
                    m_nTotal = AlignUp(m_nTotal, 8);
                    m_data.push_back(Reserve(language.pResource->nSize));
                }
    }

    // Counts named keys and ids separately. A reader takes the first nNamed entries as the named
    // ones, which holds because KeyBefore sorts names ahead of ids.
    void WriteHeader(std::uint32_t nOffset, const std::vector<ResourceKey>& keys) {
        unsigned char* p = m_pOut + nOffset;
        SetU32(p, m_set.nCharacteristics);
        SetU32(p + 4, m_set.nTimeDateStamp);
        SetU16(p + 8, m_set.nMajorVersion);
        SetU16(p + 10, m_set.nMinorVersion);
        const auto nNamed = std::count_if(keys.begin(), keys.end(),
                                          [](const ResourceKey& key) { return key.bNamed; });
        SetU16(p + 12, static_cast<std::uint32_t>(nNamed));
        SetU16(p + 14, static_cast<std::uint32_t>(keys.size() - nNamed));
    }

    // Expects the caller to have set kHighBit in nTarget when it leads to a table. The lookup with
    // at() finds every name, since Plan has reserved all type and name strings and language keys
    // are ids.
    void WriteEntry(std::uint32_t nTable, std::size_t nIndex, const ResourceKey& key,
                    std::uint32_t nTarget) {
        unsigned char* p = m_pOut + nTable + kTableSize + kEntrySize * nIndex;
        SetU32(p, key.bNamed ? kHighBit | m_strings.at(key.strName) : key.nId);
        SetU32(p + 4, nTarget);
    }

    // Must walk types, names and languages in the same order as Plan, because the offsets are
    // matched by position alone.
    void WriteTables(std::uint32_t nSectionRva) {
        std::vector<ResourceKey> typeKeys;
        for (const TypeNode& type : m_types)
            typeKeys.push_back(type.key);
        WriteHeader(0, typeKeys);
        // These two run on across all types and are not reset: with two names under the first
        // type, the second type's first name takes m_nameTables[2].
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

    // Writes the data entry and records where the bytes belong, without touching them.
    void WriteData(std::uint32_t nSectionRva, std::size_t nLeaf, const Resource& resource) {
        unsigned char* p = m_pOut + m_dataEntries[nLeaf];
        // An RVA, unlike the other offsets in the directory, which count from the section's start:
        // data at 0x68 in a section at 0x5000 gives 0x5068.
        SetU32(p, nSectionRva + m_data[nLeaf]);
        SetU32(p + 4, resource.nSize);
        SetU32(p + 8, resource.nCodePage);
        SetU32(p + 12, 0);
        // An empty resource keeps its entry but gets no placement. It takes no room, so it could
        // share its offset with the next one and break the rule that placed offsets ascend.
        if (resource.nSize != 0)
            m_pLayout->data.push_back({m_data[nLeaf], &resource});
    }

    // Both references are borrowed and must outlive the writer.
    const ResourceSet& m_set;
    const std::vector<TypeNode>& m_types;
    std::uint64_t m_nTotal = 0;
    std::uint64_t m_nDirectoryEnd = 0;
    SectionLayout* m_pLayout = nullptr;
    std::vector<std::uint32_t> m_typeTables;
    // One offset per name, through all types in turn.
    std::vector<std::uint32_t> m_nameTables;
    std::map<std::u16string, std::uint32_t> m_strings;
    // This and m_data hold one offset per language leaf, with the same index for the same
    // resource.
    std::vector<std::uint32_t> m_dataEntries;
    std::vector<std::uint32_t> m_data;
    // Points into layout.directory, which must not be resized while the tables and names are
    // written.
    unsigned char* m_pOut = nullptr;
};

} // namespace

ResourceKey ResourceKey::Id(std::uint16_t nId) {
    ResourceKey key;
    key.nId = nId;
    return key;
}

// Needs a non-null, zero-terminated string. "files" becomes "FILES"; names read from a file keep
// their case, and comparison is exact.
ResourceKey ResourceKey::Name(const char* pszName) {
    ResourceKey key;
    key.bNamed = true;
    for (const char* p = pszName; *p; ++p)
        key.strName.push_back(static_cast<char16_t>(*p >= 'a' && *p <= 'z' ? *p - 'a' + 'A' : *p));
    return key;
}

// Only the half that bNamed selects counts, so a leftover id in a named key makes no difference.
bool ResourceKey::operator==(const ResourceKey& other) const {
    return bNamed == other.bNamed && (bNamed ? strName == other.strName : nId == other.nId);
}

// Meant for messages, not for comparing: quotes and units outside printable ASCII become '?', so
// different names may read the same.
std::string ResourceKey::Describe() const {
    if (!bNamed)
        return std::to_string(nId);
    std::string s = "\"";
    for (char16_t c : strName)
        s += c >= 0x20 && c < 0x7F && c != '"' ? static_cast<char>(c) : '?';
    return s + "\"";
}

// Accepts a duplicate without complaint; LayOutResourceSection is what rejects it.
void ResourceSet::Add(const ResourceKey& type, const ResourceKey& name, std::uint32_t nLanguage,
                      std::vector<unsigned char> data) {
    storage.push_back(std::move(data));
    Resource resource;
    resource.type = type;
    resource.name = name;
    resource.nLanguage = nLanguage;
    // A deque does not move its elements when it grows at the end, so pointers taken for earlier
    // resources stay valid.
    resource.pData = storage.back().data();
    resource.nSize = static_cast<std::uint32_t>(storage.back().size());
    items.push_back(resource);
}

void ResourceSet::AddInPlace(const ResourceKey& type, const ResourceKey& name,
                             std::uint32_t nLanguage, const unsigned char* pData,
                             std::uint32_t nSize) {
    Resource resource;
    resource.type = type;
    resource.name = name;
    resource.nLanguage = nLanguage;
    resource.pData = pData;
    resource.nSize = nSize;
    items.push_back(resource);
}

// Bytes held in storage stay there until the set is destroyed; only the items go. Pointers from
// Find or FindAll are invalid after a removal.
std::size_t ResourceSet::Remove(const ResourceKey& type, const ResourceKey& name) {
    const std::size_t nBefore = items.size();
    items.erase(std::remove_if(items.begin(), items.end(),
                               [&](const Resource& resource) {
                                   return resource.type == type && resource.name == name;
                               }),
                items.end());
    return nBefore - items.size();
}

// Results follow the order of items and point into that vector, so adding a resource may
// invalidate them.
std::vector<const Resource*> ResourceSet::FindAll(const ResourceKey& type,
                                                  const ResourceKey& name) const {
    std::vector<const Resource*> found;
    for (const Resource& resource : items)
        if (resource.type == type && resource.name == name)
            found.push_back(&resource);
    return found;
}

const Resource* ResourceSet::Find(const ResourceKey& type, const ResourceKey& name) const {
    std::vector<const Resource*> found = FindAll(type, name);
    for (const Resource* pResource : found)
        if (pResource->nLanguage == kLanguageNeutral)
            return pResource;
    return found.empty() ? nullptr : found.front();
}

// On failure the set may still hold the resources read before the fault, so its contents should
// not be used.
bool ReadResources(const unsigned char* pFile, std::size_t nSize, const Image& image,
                   ResourceSet& set, std::string& strError, std::uint64_t& nErrorOffset) {
    set.items.clear();
    nErrorOffset = 0;
    const DataDirectory directory = image.Directory(kDirectoryResources);
    DirectoryView view;
    view.pFile = pFile;
    view.nFileSize = nSize;
    view.pImage = &image;
    const Section* pSection = FindSection(image, directory.nAddress);
    // An image without a resource directory (address 0) is also a failure here and does not yield
    // an empty set.
    if (directory.nAddress == 0 || !pSection ||
        !MapRva(image, directory.nAddress, kTableSize, view.nBase))
        return Fault(strError, nErrorOffset, "the resource directory lies outside the file", 0);
    // For raw data at 0x400 of size 0x200 and a root table at 0x440, the limit is 0x1C0 bytes.
    view.nLimit = std::uint64_t(pSection->nRawOffset) + pSection->nRawSize - view.nBase;
    const unsigned char* pRoot = pFile + view.nBase;
    set.nCharacteristics = GetU32(pRoot);
    set.nTimeDateStamp = GetU32(pRoot + 4);
    set.nMajorVersion = GetU16(pRoot + 8);
    set.nMinorVersion = GetU16(pRoot + 10);
    // Starts at level 0 and offset 0 with an empty resource, whose keys are filled in on the way
    // down.
    return ReadTable(view, 0, 0, Resource(), set, strError, nErrorOffset);
}

// The nodes live only for this call, while the finished layout keeps pointers to the set's
// resources.
bool LayOutResourceSection(const ResourceSet& set, std::uint32_t nSectionRva, SectionLayout& layout,
                           std::string& strError) {
    std::vector<TypeNode> types;
    if (!GroupResources(set, types, strError))
        return false;
    return SectionWriter(set, types).Write(nSectionRva, layout, strError);
}

} // namespace vpack::pe
