// The resources of a Windows program as a flat list (type, name, language), which the resource
// reader fills from a file's directory tree and the resource writer lays out as a new section.
// Written from the documented PE/COFF resource layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace vpack::pe {

constexpr std::uint32_t kTypeIcon = 3;
constexpr std::uint32_t kTypeDialog = 5;
constexpr std::uint32_t kTypeGroupIcon = 14;
constexpr std::uint32_t kTypeVersion = 16;
constexpr std::uint32_t kTypeManifest = 24;

// The directory's layout: a table's header, its entries, a leaf's data entry; the high bit of
// an entry's fields marks a name string or a subtable.
constexpr std::uint32_t kHighBit = 0x80000000u;
constexpr std::size_t kTableSize = 16;
constexpr std::size_t kEntrySize = 8;
constexpr std::size_t kDataEntrySize = 16;

constexpr std::uint32_t kLanguageNeutral = 0;
constexpr std::uint32_t kLanguageEnglishUs = 0x0409;

// A type or a name: an integer id, or a string of UTF-16 units.
struct ResourceKey {
    bool bNamed = false;
    std::uint16_t nId = 0;
    std::u16string strName;

    static ResourceKey Id(std::uint16_t nId);
    // An ASCII name, stored in upper case as Windows looks names up.
    static ResourceKey Name(const char* pszName);
    bool operator==(const ResourceKey& other) const;
    std::string Describe() const; // "FILES", "#5"
};

struct Resource {
    ResourceKey type;
    ResourceKey name;
    std::uint32_t nLanguage = kLanguageNeutral;
    std::uint32_t nCodePage = 0;
    // The data: in the file it was read from, or in the set's storage.
    const unsigned char* pData = nullptr;
    std::uint32_t nSize = 0;
};

struct ResourceSet {
    // The root directory's fields, given to every directory of a new section.
    std::uint32_t nCharacteristics = 0;
    std::uint32_t nTimeDateStamp = 0;
    std::uint16_t nMajorVersion = 0;
    std::uint16_t nMinorVersion = 0;
    std::vector<Resource> items;
    std::deque<std::vector<unsigned char>> storage; // the data of resources added

    ResourceSet() = default;
    ResourceSet(const ResourceSet&) = delete;
    ResourceSet& operator=(const ResourceSet&) = delete;

    // Adds a resource that owns its data.
    void Add(const ResourceKey& type, const ResourceKey& name, std::uint32_t nLanguage,
             std::vector<unsigned char> data);
    // Adds a resource whose data lies elsewhere and outlives the set.
    void AddInPlace(const ResourceKey& type, const ResourceKey& name, std::uint32_t nLanguage,
                    const unsigned char* pData, std::uint32_t nSize);
    // Removes every language of that resource; the number removed.
    std::size_t Remove(const ResourceKey& type, const ResourceKey& name);
    // The resource that Windows' lookup without a language finds: the neutral one when there
    // is one, else the first; null when there is none.
    const Resource* Find(const ResourceKey& type, const ResourceKey& name) const;
    std::vector<const Resource*> FindAll(const ResourceKey& type, const ResourceKey& name) const;
};

} // namespace vpack::pe
