// Lays out a new resource section from a resource set: the directory tree written, the data
// placed where it goes.
#pragma once

#include "pe/resource_set.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vpack::pe {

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
