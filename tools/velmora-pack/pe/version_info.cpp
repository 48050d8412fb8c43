/*
 * Turns a version resource from bytes into a tree of VersionNode, edits the tree and turns it back
 * into bytes. Reading and writing both recurse node by node and count positions from the start of
 * the resource, so the 4-byte alignment agrees both ways. ApplyVersionFields makes sure a string
 * table exists, sets the strings in each table, then the numbers in the root's fixed part. It
 * reports no failure, so CheckVersionFields has to run before it. Text is UTF-8 in the fields and
 * UTF-16 inside the nodes.
 */
#include "pe/version_info.h"

#include "le_bytes.h"
#include "text.h"

#include <algorithm>

namespace vpack {
namespace {

// Three 16-bit words: the node's length, its value's length and its type. The key follows them
// without padding.
constexpr std::size_t kNodeHeaderSize = 6;
constexpr std::uint16_t kTypeText = 1;
constexpr std::uint16_t kTypeBinary = 0;

const std::u16string kRootKey = u"VS_VERSION_INFO";
const std::u16string kStringFileInfo = u"StringFileInfo";
const std::u16string kVarFileInfo = u"VarFileInfo";
const std::u16string kDefaultTable = u"040904b0"; // U.S. English, UTF-16

// Rounds up to a multiple of 4 and leaves a multiple as it is: 38 becomes 40, 40 stays 40.
std::size_t Aligned4(std::size_t n) {
    return (n + 3) & ~std::size_t(3);
}

// Expects valid UTF-8: the first byte alone decides the length of a sequence, and the bytes after
// it are not checked. CheckVersionFields tests the vendor's strings with IsValidUtf8 before it
// converts them.
std::u16string FromUtf8(const std::string& s) {
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        std::size_t nLength = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        std::uint32_t nCode = nLength == 1   ? c
                              : nLength == 2 ? c & 0x1F
                              : nLength == 3 ? c & 0x0F
                                             : c & 0x07;
        for (std::size_t k = 1; k < nLength && i + k < s.size(); ++k)
            nCode = nCode << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += nLength;
        // Code points past U+FFFF take two units. U+1F600 less 0x10000 is 0xF600: its upper ten
        // bits, 0x3D, give D83D and its lower ten, 0x200, give DE00.
        if (nCode >= 0x10000) {
            nCode -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (nCode >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (nCode & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(nCode));
        }
    }
    return out;
}

std::string ToUtf8(const std::u16string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        std::uint32_t nCode = s[i];
        // A high surrogate is joined only with a low one right after it, and the second unit is
        // then skipped. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200, which is U+1F600.
        if (nCode >= 0xD800 && nCode < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] < 0xE000) {
            nCode = 0x10000 + ((nCode - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        if (nCode < 0x80) {
            out += static_cast<char>(nCode);
        } else if (nCode < 0x800) {
            out += static_cast<char>(0xC0 | nCode >> 6);
            out += static_cast<char>(0x80 | (nCode & 0x3F));
        } else if (nCode < 0x10000) {
            out += static_cast<char>(0xE0 | nCode >> 12);
            out += static_cast<char>(0x80 | (nCode >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (nCode & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | nCode >> 18);
            out += static_cast<char>(0x80 | (nCode >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (nCode >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (nCode & 0x3F));
        }
    }
    return out;
}

// The closing NUL is part of the value and so counts in the lengths that WriteNode stores: "2.1"
// becomes 4 units, 8 bytes.
std::vector<unsigned char> TextValue(const std::u16string& s) {
    std::vector<unsigned char> out;
    for (char16_t c : s)
        PutU16(out, c);
    PutU16(out, 0);
    return out;
}

// Stops at the first NUL or at the end of the bytes, so a value without a NUL is read whole, and
// one with padding behind its NUL loses the padding. An odd last byte is ignored.
std::u16string TextOf(const std::vector<unsigned char>& value) {
    std::u16string s;
    for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(GetU16(value.data() + i));
        if (c == 0)
            break;
        s.push_back(c);
    }
    return s;
}

// A String of a string table, and a Var of VarFileInfo, hold a value and no children; some
// writers count a String's value in bytes rather than characters, so its value is taken up to
// the end of the node.
bool IsLeaf(int nDepth, const std::u16string& strParentKey) {
    // The root has depth 0, StringFileInfo and VarFileInfo 1, a string table or a Var 2, and a
    // String 3. As every node at depth 3 is a leaf, this also bounds the recursion of ReadNode,
    // whatever the input holds.
    return nDepth == 3 || (nDepth == 2 && strParentKey == kVarFileInfo);
}

// Reads the node at nStart and, through recursion, its children, none of which may pass nEnd, the
// end of the parent. The key and children are appended, so node must come in empty. nNodeEnd
// receives the end without padding; the caller aligns it to find the next sibling. After a failure
// node may be partly filled.
bool ReadNode(const unsigned char* pData, std::size_t nStart, std::size_t nEnd, int nDepth,
              const std::u16string& strParentKey, VersionNode& node, std::size_t& nNodeEnd,
              std::string& strError) {
    const std::string strAt = " at offset " + std::to_string(nStart) + " of the version resource";
    if (nStart + kNodeHeaderSize > nEnd) {
        strError = "a node" + strAt + " runs past its parent";
        return false;
    }
    const std::size_t nLength = GetU16(pData + nStart);
    const std::size_t nValueLength = GetU16(pData + nStart + 2);
    node.nType = GetU16(pData + nStart + 4);
    // A length below the header's 6 bytes would put the node's end before its own key. With both
    // bounds checked here, the reads below need only compare against nNodeEnd.
    if (nLength < kNodeHeaderSize || nStart + nLength > nEnd) {
        strError = "a node" + strAt + " is " + std::to_string(nLength) +
                   " bytes long and runs past its parent";
        return false;
    }
    nNodeEnd = nStart + nLength;
    std::size_t nPos = nStart + kNodeHeaderSize;
    for (;;) {
        if (nPos + 2 > nNodeEnd) {
            strError = "the key of the node" + strAt + " has no end";
            return false;
        }
        const char16_t c = static_cast<char16_t>(GetU16(pData + nPos));
        nPos += 2;
        if (c == 0)
            break;
        node.strKey.push_back(c);
    }
    // A node may end right after its key, without the padding. Holding nPos at the end keeps
    // nNodeEnd - nPos, used below for leaves, from wrapping below zero. For the root, 6 bytes of
    // header and 32 of key make 38, so the value starts at 40.
    nPos = std::min(Aligned4(nPos), nNodeEnd);
    const bool bLeaf = IsLeaf(nDepth, strParentKey);
    // The length of a text value counts UTF-16 units, that of a binary one bytes.
    std::size_t nValueBytes = node.nType == kTypeText ? 2 * nValueLength : nValueLength;
    if (nPos + nValueBytes > nNodeEnd) {
        if (!bLeaf) {
            strError = "the value of the node" + strAt + " runs past its end";
            return false;
        }
        // For a String "2.1" whose length was stored as 8 bytes instead of 4 units, 16 bytes would
        // be wanted; the value is cut to what the node still holds, and TextOf later finds its
        // NUL.
        nValueBytes = nNodeEnd - nPos;
    }
    node.value.assign(pData + nPos, pData + nPos + nValueBytes);
    if (bLeaf)
        return true;
    // Aligning may carry nPos past the node's end; the loop then finds no room for a header and
    // ends. A length word of 0 is taken as padding, not as a child.
    nPos = Aligned4(nPos + nValueBytes);
    // Writers differ on whether a parent's length counts the padding after its last child.
    while (nPos + kNodeHeaderSize <= nNodeEnd && GetU16(pData + nPos) != 0) {
        VersionNode child;
        std::size_t nChildEnd = 0;
        if (!ReadNode(pData, nPos, nNodeEnd, nDepth + 1, node.strKey, child, nChildEnd, strError))
            return false;
        node.children.push_back(std::move(child));
        nPos = Aligned4(nChildEnd);
    }
    return true;
}

// Appends the node and its subtree. PadTo works on the size of out, so the root must be written
// into an empty vector for the padding to count from the start of the resource.
void WriteNode(const VersionNode& node, std::vector<unsigned char>& out) {
    const std::size_t nStart = out.size();
    // Holds the place of the length, which is known only once the children are written. nStart is
    // an offset and not a pointer because out may reallocate as it grows.
    PutU16(out, 0);
    PutU16(out, static_cast<std::uint32_t>(node.nType == kTypeText ? node.value.size() / 2
                                                                   : node.value.size()));
    PutU16(out, node.nType);
    for (char16_t c : node.strKey)
        PutU16(out, c);
    PutU16(out, 0);
    PadTo(out, 4);
    out.insert(out.end(), node.value.begin(), node.value.end());
    for (const VersionNode& child : node.children) {
        // Padding goes before a child, not after it, so a node's length leaves out the padding
        // behind its last child; ReadNode accepts both forms.
        PadTo(out, 4);
        WriteNode(child, out);
    }
    SetU16(out.data() + nStart, static_cast<std::uint32_t>(out.size() - nStart));
}

VersionNode* FindChild(VersionNode& node, const std::u16string& strKey) {
    for (VersionNode& child : node.children)
        if (child.strKey == strKey)
            return &child;
    return nullptr;
}

VersionNode MakeNode(const std::u16string& strKey, std::uint16_t nType,
                     std::vector<unsigned char> value = {}) {
    VersionNode node;
    node.strKey = strKey;
    node.nType = nType;
    node.value = std::move(value);
    return node;
}

// Overwrites the entry if the table has one, keeping its position, and otherwise appends it. The
// type is set to text in either case, so that WriteNode counts the new value in units.
void SetString(VersionNode& table, const std::u16string& strKey, const std::string& strValue) {
    VersionNode* pString = FindChild(table, strKey);
    if (!pString) {
        table.children.push_back(MakeNode(strKey, kTypeText));
        pString = &table.children.back();
    }
    pString->nType = kTypeText;
    pString->value = TextValue(FromUtf8(strValue));
}

void SetFixedVersion(VersionNode& root, const std::string& strVersion) {
    std::uint16_t n[4] = {};
    // The size check keeps the four writes inside the value. A version that does not parse leaves
    // the old numbers in place.
    if (root.value.size() < kFixedInfoSize || !ParseVersionNumbers(strVersion, n))
        return;
    const std::uint32_t nHigh = std::uint32_t(n[0]) << 16 | n[1];
    const std::uint32_t nLow = std::uint32_t(n[2]) << 16 | n[3];
    SetU32(root.value.data() + 8, nHigh);  // dwFileVersionMS
    SetU32(root.value.data() + 12, nLow);  // dwFileVersionLS
    SetU32(root.value.data() + 16, nHigh); // dwProductVersionMS
    SetU32(root.value.data() + 20, nLow);  // dwProductVersionLS
}

// Returns the first StringFileInfo, after adding whatever is absent: the node itself, a table in
// it, and a VarFileInfo. The reference holds only until root.children next changes.
VersionNode& StringFileInfoOf(VersionNode& root) {
    VersionNode* pInfo = FindChild(root, kStringFileInfo);
    if (!pInfo) {
        root.children.insert(root.children.begin(), MakeNode(kStringFileInfo, kTypeText));
        pInfo = &root.children.front();
    }
    if (pInfo->children.empty())
        pInfo->children.push_back(MakeNode(kDefaultTable, kTypeText));
    if (!FindChild(root, kVarFileInfo)) {
        VersionNode vars = MakeNode(kVarFileInfo, kTypeText);
        // The bytes are the little-endian words 0409 and 04B0, the same language and code page as
        // in the key of the default table.
        vars.children.push_back(MakeNode(u"Translation", kTypeBinary, {0x09, 0x04, 0xB0, 0x04}));
        root.children.push_back(std::move(vars));
        // Adding to root.children may have moved its elements, so the earlier pointer is looked up
        // again.
        pInfo = FindChild(root, kStringFileInfo);
    }
    return *pInfo;
}

} // namespace

bool ReadVersionInfo(const unsigned char* pData, std::size_t nSize, VersionNode& root,
                     std::string& strError) {
    // ReadNode appends to the key and the children, so anything from an earlier read must go
    // first.
    root = VersionNode();
    std::size_t nEnd = 0;
    if (!ReadNode(pData, 0, nSize, 0, u"", root, nEnd, strError))
        return false;
    if (root.strKey != kRootKey) {
        strError =
            "the version resource's root is '" + ToUtf8(root.strKey) + "', not VS_VERSION_INFO";
        return false;
    }
    // The size is compared first, so that the signature is read only from a value long enough to
    // hold it.
    if (root.value.size() != kFixedInfoSize || GetU32(root.value.data()) != kFixedSignature) {
        strError = "the version resource has no fixed part (VS_FIXEDFILEINFO)";
        return false;
    }
    return true;
}

std::vector<unsigned char> WriteVersionInfo(const VersionNode& root) {
    std::vector<unsigned char> out;
    WriteNode(root, out);
    return out;
}

// "2.1-rc1" gives 2, 1, 0, 0, while "1.", "1.2.3.4.5" and "65536" are refused. On failure the
// array may already hold some of the numbers.
bool ParseVersionNumbers(const std::string& strVersion, std::uint16_t numbers[4]) {
    std::size_t nPos = 0;
    for (int i = 0; i < 4; ++i)
        numbers[i] = 0;
    for (int i = 0; i < 4; ++i) {
        std::uint32_t nValue = 0;
        const std::size_t nDigits = nPos;
        while (nPos < strVersion.size() && strVersion[nPos] >= '0' && strVersion[nPos] <= '9') {
            nValue = nValue * 10 + static_cast<std::uint32_t>(strVersion[nPos++] - '0');
            // Checked after every digit, so nValue stays small enough that a long run of digits
            // cannot overflow it.
            if (nValue > 0xFFFF)
                return false;
        }
        // No digit was read: the string is empty, starts with something else, or has nothing
        // numeric after a dot.
        if (nPos == nDigits)
            return false;
        numbers[i] = static_cast<std::uint16_t>(nValue);
        if (nPos >= strVersion.size() || strVersion[nPos] != '.' || i == 3)
            break;
        ++nPos;
    }
    // What follows the numbers is words ("2.1 beta", "2.1-rc1"), not more digits or dots.
    return nPos >= strVersion.size() ||
           (strVersion[nPos] != '.' && !(strVersion[nPos] >= '0' && strVersion[nPos] <= '9'));
}

bool CheckVersionFields(const VersionFields& fields, std::string& strError) {
    const std::pair<const char*, const std::optional<std::string>*> kGiven[] = {
        {"--product-name", &fields.productName},
        {"--product-version", &fields.productVersion},
        {"--company", &fields.company}};
    for (const auto& [pszOption, pValue] : kGiven) {
        if (!*pValue)
            continue;
        if ((*pValue)->empty() || !IsValidUtf8(**pValue)) {
            strError = std::string(pszOption) + " must be text in UTF-8, not empty";
            return false;
        }
        // The limit is on UTF-16 units, without the closing NUL, so a character past U+FFFF counts
        // as two.
        const std::size_t nUnits = FromUtf8(**pValue).size();
        if (nUnits > kMaxVersionValueUnits) {
            strError = std::string(pszOption) + " is " + std::to_string(nUnits) +
                       " UTF-16 units long; a version string holds at most " +
                       std::to_string(kMaxVersionValueUnits);
            return false;
        }
    }
    std::uint16_t numbers[4];
    if (fields.productVersion && !ParseVersionNumbers(*fields.productVersion, numbers)) {
        strError = "--product-version " + Quoted(*fields.productVersion) +
                   " does not start with a version number such as 1.2.3.4 (at most four "
                   "numbers up to 65535)";
        return false;
    }
    return true;
}

void ApplyVersionFields(const VersionFields& fields, VersionNode& root) {
    // Without this, a call with no fields would still add the string table and VarFileInfo to the
    // tree.
    if (!fields.Any())
        return;
    VersionNode& info = StringFileInfoOf(root);
    // Each table holds one language, so all of them are set alike and no language keeps the old
    // vendor text.
    for (VersionNode& table : info.children) {
        if (fields.company)
            SetString(table, u"CompanyName", *fields.company);
        if (fields.productName)
            SetString(table, u"ProductName", *fields.productName);
        if (fields.productVersion) {
            SetString(table, u"FileVersion", *fields.productVersion);
            SetString(table, u"ProductVersion", *fields.productVersion);
        }
    }
    if (fields.productVersion)
        SetFixedVersion(root, *fields.productVersion);
}

VersionNode MakeVersionInfo(const VersionFields& fields) {
    // Thirteen 32-bit words make the 52 bytes of kFixedInfoSize. Their order matters:
    // SetFixedVersion writes at offsets 8 to 23, the four words left 0 here.
    std::vector<unsigned char> fixed;
    PutU32(fixed, kFixedSignature);
    PutU32(fixed, 0x00010000); // structure version 1.0
    for (int i = 0; i < 4; ++i)
        PutU32(fixed, 0);      // file and product versions: set from the fields
    PutU32(fixed, 0x3F);       // dwFileFlagsMask: every defined flag
    PutU32(fixed, 0);          // dwFileFlags
    PutU32(fixed, 0x00040004); // VOS_NT_WINDOWS32
    PutU32(fixed, 1);          // VFT_APP
    PutU32(fixed, 0);          // dwFileSubtype
    PutU32(fixed, 0);          // dwFileDateMS
    PutU32(fixed, 0);          // dwFileDateLS
    VersionNode root = MakeNode(kRootKey, kTypeBinary, std::move(fixed));
    // Called here as well because ApplyVersionFields returns at once when no field is given, and
    // the tree should have its table even then.
    StringFileInfoOf(root);
    ApplyVersionFields(fields, root);
    return root;
}

// Keys are compared exactly, including case. The first match in tree order is returned, even if
// its text is empty.
std::string FindVersionString(const VersionNode& root, const std::string& strKey) {
    const std::u16string strWanted = FromUtf8(strKey);
    for (const VersionNode& info : root.children) {
        if (info.strKey != kStringFileInfo)
            continue;
        for (const VersionNode& table : info.children)
            for (const VersionNode& entry : table.children)
                if (entry.strKey == strWanted)
                    return ToUtf8(TextOf(entry.value));
    }
    return {};
}

} // namespace vpack
