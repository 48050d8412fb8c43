#include "archive/record_scanner.h"
#include "payload/format.h"

#include "archive/names.h"
#include "archive/source_tree.h"
#include "le_bytes.h"
#include "text.h"

#include <unordered_map>

namespace vpack {
namespace {

class RecordReader {
  public:
    RecordReader(const unsigned char* pData, std::uint64_t n) : m_pData(pData), m_nSize(n) {}

    std::uint64_t Position() const { return m_nPos; }
    bool AtEnd() const { return m_nPos >= m_nSize; }
    bool Has(std::uint64_t n) const { return n <= m_nSize - m_nPos; }
    unsigned char Byte() { return m_pData[m_nPos++]; }
    std::uint32_t UInt32() {
        const std::uint32_t n = GetU32(m_pData + m_nPos);
        m_nPos += 4;
        return n;
    }
    std::string Bytes(std::uint64_t n) {
        std::string out(reinterpret_cast<const char*>(m_pData + m_nPos),
                        static_cast<std::size_t>(n));
        m_nPos += n;
        return out;
    }
    void Skip(std::uint64_t n) { m_nPos += n; }

  private:
    const unsigned char* m_pData;
    std::uint64_t m_nSize;
    std::uint64_t m_nPos = 0;
};

class Walk {
  public:
    Walk(const unsigned char* pData, std::uint64_t n, ScanResult& result)
        : m_reader(pData, n), m_nSize(n), m_result(result) {}

    void Run() {
        for (;;) {
            m_nRecord = m_reader.Position();
            if (m_reader.AtEnd()) {
                Fault("no end record: the stream's " + std::to_string(m_nSize) +
                      " bytes run out at stream offset " + std::to_string(m_nSize));
                return;
            }
            unsigned char nTag = m_reader.Byte();
            bool bGoOn = nTag == VELMORA_TAG_FILE         ? ReadFile()
                         : nTag == VELMORA_TAG_FOLDER     ? ReadFolder()
                         : nTag == VELMORA_TAG_END_FOLDER ? CloseFolder()
                                                          : End(nTag);
            if (!bGoOn)
                return;
        }
    }

  private:
    bool ReadFolder() {
        std::string strName;
        if (!ReadName("folder", strName))
            return false;
        const std::string strPath = Join(strName);
        if (!Claim(EntryKind::Folder, strPath) || !FitsWindows(EntryKind::Folder, strPath))
            return false;
        m_folderLengths.push_back(m_strFolder.size());
        m_strFolder = strPath;
        Add(EntryKind::Folder, 0, m_strFolder);
        m_result.nFolders += 1;
        return true;
    }

    bool CloseFolder() {
        if (m_folderLengths.empty())
            return Fault("end-of-folder record" + Here() +
                         " at the top level: it would leave the unpack folder");
        m_strFolder.resize(m_folderLengths.back());
        m_folderLengths.pop_back();
        return true;
    }

    bool ReadFile() {
        if (!m_reader.Has(4))
            return Fault(PastEnd("file"));
        std::uint32_t nSize = m_reader.UInt32();
        if (nSize > kMaxStreamSize)
            return Fault("file record" + Here() + " of " + std::to_string(nSize) +
                         " bytes: the launcher takes files of at most " +
                         std::to_string(kMaxStreamSize) + " bytes");
        std::string strName;
        if (!ReadName("file", strName))
            return false;
        if (!m_reader.Has(nSize))
            return Fault("file record" + Here() + " " + Quoted(Join(strName)) + " of " +
                         std::to_string(nSize) + " bytes runs past the end of the " +
                         std::to_string(m_nSize) + " bytes of the stream");
        m_reader.Skip(nSize);
        std::string strPath = Join(strName);
        if (!Claim(EntryKind::File, strPath) || !FitsWindows(EntryKind::File, strPath))
            return false;
        Add(EntryKind::File, nSize, std::move(strPath));
        m_result.nFiles += 1;
        m_result.nFileBytes += nSize;
        return true;
    }

    // The launcher takes every tag but 1, 2 and 4 for the end and reads nothing after it: a
    // byte of the stream after that tag would never be unpacked.
    bool End(unsigned char nTag) {
        const std::uint64_t nAfter = m_nSize - m_reader.Position();
        if (nAfter != 0) {
            const std::string strMore = std::to_string(nAfter) +
                                        (nAfter == 1 ? " more byte" : " more bytes") +
                                        " of the stream";
            if (nTag == VELMORA_TAG_END)
                return Fault("end record" + Here() + " is followed by " + strMore +
                                 ": the launcher stops at the end record and never unpacks them",
                             false);
            return Fault("unknown tag " + std::to_string(nTag) + Here() + " is followed by " +
                             strMore + ": the launcher takes any tag but 1, 2 and 4 for the end, " +
                             "stops there and never unpacks the rest",
                         false);
        }
        m_result.bSound = true;
        m_result.nEndOffset = m_nRecord;
        return false;
    }

    // One name in a folder is either files or folders: the launcher cannot create a file where
    // it made a folder of that name, nor a folder where a file is. And Windows takes names that
    // differ only in case for one: one would overwrite the other, or a file and a folder could
    // not both be made. Folding the whole path is enough, since two folders of such names are
    // refused when the second one comes; the first entry of a folded path is the one of its
    // exact path too, for any other would have been refused.
    bool Claim(EntryKind kind, const std::string& strPath) {
        auto [found, bNew] = m_names.emplace(CaseFolded(strPath), m_result.entries.size());
        if (bNew)
            return true;
        const ArchiveEntry& other = m_result.entries[found->second];
        const char* pszKind = kind == EntryKind::File ? "file" : "folder";
        const char* pszOther = other.kind == EntryKind::File ? "file" : "folder";
        const std::string strOther =
            std::string(" record at stream offset ") + std::to_string(other.nOffset);
        if (other.strPath != strPath)
            return Fault(std::string(pszKind) + " record" + Here() + " " + Quoted(strPath) +
                             ": the " + pszOther + strOther + " " + Quoted(other.strPath) +
                             " differs only in case, and Windows takes the two for one name",
                         false);
        if (other.kind == kind)
            return true; // a later file overwrites, a later folder adds to the first
        return Fault(std::string(pszKind) + " record" + Here() + " " + Quoted(strPath) + ": the " +
                         pszOther + strOther +
                         " has that name in the same folder, and the launcher cannot create both",
                     false);
    }

    // The Windows launcher could not make it below its first candidate folder; the Linux one
    // can, so its walk goes on.
    bool FitsWindows(EntryKind kind, const std::string& strPath) {
        const bool bFolder = kind == EntryKind::Folder;
        const std::string strWhy = ExplainLongPath(bFolder, strPath.size());
        if (strWhy.empty())
            return true;
        return Fault(std::string(bFolder ? "folder" : "file") + " record" + Here() + " " +
                         Quoted(strPath) + ": " + strWhy,
                     false);
    }

    bool ReadName(const char* pszKind, std::string& strName) {
        if (!m_reader.Has(4))
            return Fault(PastEnd(pszKind));
        std::uint32_t nLength = m_reader.UInt32();
        if (!m_reader.Has(nLength))
            return Fault(PastEnd(pszKind));
        strName = m_reader.Bytes(nLength);
        if (const char* pszReason = ExplainUnsoundName(strName.data(), strName.size()))
            return Fault(std::string(pszKind) + " record" + Here() + " with the name " +
                         Quoted(strName) + ": " + pszReason);
        return true;
    }

    std::string PastEnd(const char* pszKind) const {
        return std::string(pszKind) + " record" + Here() + " runs past the end of the " +
               std::to_string(m_nSize) + " bytes of the stream";
    }

    std::string Here() const { return " at stream offset " + std::to_string(m_nRecord); }

    std::string Join(const std::string& strName) const {
        return m_strFolder.empty() ? strName : m_strFolder + "\\" + strName;
    }

    void Add(EntryKind kind, std::uint32_t nSize, std::string strPath) {
        ArchiveEntry entry;
        entry.kind = kind;
        entry.nOffset = m_nRecord;
        entry.nSize = nSize;
        entry.strPath = std::move(strPath);
        m_result.entries.push_back(std::move(entry));
    }

    bool Fault(const std::string& strWhat, bool bWalkRefuses = true) {
        m_result.bSound = false;
        m_result.bWalkRefuses = bWalkRefuses;
        m_result.strFault = strWhat;
        m_result.nFaultOffset = m_nRecord;
        return false;
    }

    RecordReader m_reader;
    std::uint64_t m_nSize;
    ScanResult& m_result;
    std::uint64_t m_nRecord = 0;
    std::string m_strFolder;                  // below the top, backslashes
    std::vector<std::size_t> m_folderLengths; // m_strFolder's length in each open parent
    std::unordered_map<std::string, std::size_t> m_names; // folded path: its first entry
};

} // namespace

void ScanRecords(const unsigned char* pData, std::uint64_t n, ScanResult& result) {
    result = ScanResult();
    Walk(pData, n, result).Run();
}

} // namespace vpack
