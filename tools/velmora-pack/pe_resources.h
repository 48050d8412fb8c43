// The resource section of a Windows program: its directory tree (type, name, language) read
// into a flat list of resources, and a new section built from such a list. Written from the
// documented PE/COFF resource layout.
#pragma once

#include "pe_image.h"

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

// Reads the resource directory of the image from the file's bytes. False with a reason and the
// file offset of the fault when a table, string or data entry lies outside its section, a
// level holds data where a table belongs (or the other way round), or a resource's data lies
// outside the file.
bool ReadResources(const unsigned char* pFile, std::size_t nSize, const Image& image,
                   ResourceSet& set, std::string& strError, std::uint64_t& nErrorOffset);

// A resource section for the RVA nSectionRva: every directory table first (each level sorted
// as Windows searches it: names in the order of their UTF-16 units, then ids in ascending
// order), then the names, then the data entries (4-byte aligned), then the data (each 8-byte
// aligned). The directory is written; the data is only placed, to be written from where it
// lies, so that a large resource is never copied.
struct SectionLayout {
    struct Placed {
        std::uint64_t nOffset = 0; // in the section
        const Resource* pResource = nullptr;
    };
    std::vector<unsigned char> directory; // the section's bytes before the first data
    std::vector<Placed> data;             // ascending offsets, each past the one before
    std::uint64_t nSize = 0;              // the whole section
};

// False with a reason when a (type, name, language) repeats, or the section would be too large.
bool LayOutResourceSection(const ResourceSet& set, std::uint32_t nSectionRva, SectionLayout& layout,
                           std::string& strError);

} // namespace vpack::pe
