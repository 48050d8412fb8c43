// The version information of a Windows program (RT_VERSION 1, VS_VERSIONINFO): read into a
// tree of nodes, its vendor fields changed, and written again; or made anew. Written from the
// documented layout: each node is wLength, wValueLength, wType, a NUL-terminated UTF-16 key,
// its value and its children, each part starting on a 4-byte boundary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vpack {

struct VersionNode {
    std::u16string strKey;
    std::uint16_t nType = 0;          // 1: the value is text, 0: bytes
    std::vector<unsigned char> value; // text: UTF-16 units with their NUL
    std::vector<VersionNode> children;
};

// What the vendor gives for a launcher; an unset field keeps the stub's value.
struct VersionFields {
    std::optional<std::string> productName;    // ProductName (UTF-8)
    std::optional<std::string> productVersion; // ProductVersion, FileVersion, the fixed part
    std::optional<std::string> company;        // CompanyName
    bool Any() const { return productName || productVersion || company; }
};

constexpr std::uint32_t kFixedSignature = 0xFEEF04BD;
// Every length in the resource is 16 bits, so the whole of it holds at most 65535 bytes; a
// value past 1024 units is more than Windows' version calls are known to hand out whole.
constexpr std::size_t kMaxVersionInfoSize = 0xFFFF;
constexpr std::size_t kMaxVersionValueUnits = 1024;
constexpr std::size_t kFixedInfoSize = 52;

// Reads a VS_VERSIONINFO resource. False with a reason and the offset in the resource of the
// fault when a node runs past its parent, or the root is not VS_VERSION_INFO with a fixed part
// (VS_FIXEDFILEINFO, its signature FEEF04BD).
bool ReadVersionInfo(const unsigned char* pData, std::size_t nSize, VersionNode& root,
                     std::string& strError);

// The resource's bytes for the tree.
std::vector<unsigned char> WriteVersionInfo(const VersionNode& root);

// The numbers of a version string: one to four decimal numbers of at most 65535 separated by
// dots at its start ("2.1", "2.1.0.7 beta"), the missing ones 0. False when it does not start
// so, or a number is too large.
bool ParseVersionNumbers(const std::string& strVersion, std::uint16_t numbers[4]);

// Checks the fields before anything is written: valid UTF-8, not empty and at most
// kMaxVersionValueUnits UTF-16 units, and a version that ParseVersionNumbers takes. False with a
// reason naming the option.
bool CheckVersionFields(const VersionFields& fields, std::string& strError);

// Sets the fields in every string table (adding a StringFileInfo with table 040904b0 when
// there is none) and, for the version, both version numbers of the fixed part.
void ApplyVersionFields(const VersionFields& fields, VersionNode& root);

// A new VS_VERSIONINFO for an application: the fixed part, a StringFileInfo with the table
// 040904b0 holding the fields given, and a VarFileInfo whose Translation is 0409 04B0.
VersionNode MakeVersionInfo(const VersionFields& fields);

// The text of that key in the first string table that holds it; empty when none does.
std::string FindVersionString(const VersionNode& root, const std::string& strKey);

} // namespace vpack
