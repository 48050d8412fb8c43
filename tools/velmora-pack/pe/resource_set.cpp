/*
 * Keeps resources as plain records that point at their bytes, which lie either in the set's own
 * storage or in memory that the caller keeps alive. Lookup and removal scan the items in order and
 * compare keys exactly. Pointers handed out by the lookups refer to elements of the item list, so
 * adding or removing a resource can invalidate them.
 */
#include "pe/resource_set.h"

#include <algorithm>

namespace vpack::pe {

ResourceKey ResourceKey::Id(std::uint16_t nId) {
    ResourceKey key;
    key.nId = nId;
    return key;
}

ResourceKey ResourceKey::Name(const char* pszName) {
    ResourceKey key;
    key.bNamed = true;
    // Just a to z are folded, so "Files" is stored as FILES. Comparison does no folding, so a name
    // read from a file in lower case does not match such a key.
    for (const char* p = pszName; *p; ++p)
        key.strName.push_back(static_cast<char16_t>(*p >= 'a' && *p <= 'z' ? *p - 'a' + 'A' : *p));
    return key;
}

bool ResourceKey::operator==(const ResourceKey& other) const {
    // The kind decides which field counts: id 5 and the name "5" differ.
    return bNamed == other.bNamed && (bNamed ? strName == other.strName : nId == other.nId);
}

std::string ResourceKey::Describe() const {
    if (!bNamed)
        return std::to_string(nId);
    std::string s = "\"";
    // Meant for messages, not for reading back: quotes, control characters and units outside ASCII
    // all become a question mark.
    for (char16_t c : strName)
        s += c >= 0x20 && c < 0x7F && c != '"' ? static_cast<char>(c) : '?';
    return s + "\"";
}

void ResourceSet::Add(const ResourceKey& type, const ResourceKey& name, std::uint32_t nLanguage,
                      std::vector<unsigned char> data) {
    // A deque keeps its elements in place when it grows at the end, so the data pointers of
    // resources added earlier stay valid.
    storage.push_back(std::move(data));
    Resource resource;
    resource.type = type;
    resource.name = name;
    resource.nLanguage = nLanguage;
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

std::size_t ResourceSet::Remove(const ResourceKey& type, const ResourceKey& name) {
    const std::size_t nBefore = items.size();
    // Only the records go; bytes held in storage stay there until the set is destroyed.
    items.erase(std::remove_if(items.begin(), items.end(),
                               [&](const Resource& resource) {
                                   return resource.type == type && resource.name == name;
                               }),
                items.end());
    return nBefore - items.size();
}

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
    // With languages 1031 and 0 the second is returned; with 1031 and 1033 it is whichever comes
    // first in the items.
    for (const Resource* pResource : found)
        if (pResource->nLanguage == kLanguageNeutral)
            return pResource;
    return found.empty() ? nullptr : found.front();
}

} // namespace vpack::pe
