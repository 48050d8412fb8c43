/*
 * Reads an installer script line by line into an XnqScript and stops at the first thing it does
 * not accept. LoadXnqScript fetches the bytes, ParseXnqScript cuts them into numbered lines, and a
 * ScriptReader takes each line according to what came before: first the format line, then product
 * statements, then the statements of a part. Failure travels back as false plus a message, to
 * which the loader adds the path. The caller's script is assigned only after the final
 * completeness check.
 */
#include "xnq_script.h"

#include <cstdio>

namespace vsetup {

// LoadXnqScript applies this limit and ParseXnqScript does not. The comparison is strict, so a
// file of exactly 1048576 bytes is still read.
const std::size_t kMaxScriptBytes = 1024 * 1024;

namespace {

// Returns false in every case, so a caller can set the message and leave in one statement.
bool Fail(std::string& strError, std::size_t nLine, const std::string& strReason) {
    strError = "line " + std::to_string(nLine) + ": " + strReason;
    return false;
}

// Strips blanks and tabs but not a carriage return, which ReadLine removes itself.
std::string Trim(const std::string& str) {
    std::size_t nBegin = str.find_first_not_of(" \t");
    if (nBegin == std::string::npos)
        return std::string();
    std::size_t nEnd = str.find_last_not_of(" \t");
    return str.substr(nBegin, nEnd - nBegin + 1);
}

bool HasControlChar(const std::string& str) {
    for (char c : str) {
        // Where char is signed, the bytes of a UTF-8 letter are negative and would pass for
        // control characters; the cast keeps them above 0x7F.
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            return true;
    }
    return false;
}

// Splits "keyword value" at the first blank; the value keeps inner blanks.
void SplitStatement(const std::string& strLine, std::string& strKey, std::string& strValue) {
    // For "file docs/read me.txt" the key is "file" and the value "docs/read me.txt". A lone
    // keyword gives an empty value, which ReadLine refuses.
    std::size_t nBlank = strLine.find_first_of(" \t");
    if (nBlank == std::string::npos) {
        strKey = strLine;
        strValue.clear();
        return;
    }
    strKey = strLine.substr(0, nBlank);
    strValue = Trim(strLine.substr(nBlank));
}

// Compares byte for byte, so "a.txt" and "A.txt" count as two files.
bool ContainsFile(const XnqComponent& component, const std::string& strPath) {
    for (const std::string& strFile : component.files) {
        if (strFile == strPath)
            return true;
    }
    return false;
}

// Holds the parser's state between lines. Feed it the lines in order, stop at the first false, and
// call Finish after the last. It writes into the referenced script as it goes, so a failed run
// leaves that script half filled.
class ScriptReader {
  public:
    explicit ScriptReader(XnqScript& script) : m_script(script) {}

    bool ReadLine(const std::string& strRaw, std::size_t nLine, std::string& strError) {
        std::string strLine = Trim(strRaw);
        // Accepts Windows line ends. The second Trim is for blanks before the carriage return:
        // "product X \r" becomes "product X". A second carriage return would stay and be refused
        // as a control character.
        if (!strLine.empty() && strLine.back() == '\r')
            strLine = Trim(strLine.substr(0, strLine.size() - 1));
        // Tested before the version check, so comments and empty lines may stand above "xnq 1". A
        // '#' further along a line belongs to the value.
        if (strLine.empty() || strLine[0] == '#')
            return true;
        if (HasControlChar(strLine))
            return Fail(strError, nLine, "control character in the line");
        if (!m_bVersionSeen)
            return ReadVersion(strLine, nLine, strError);
        // Parts are recognised before the split, since "[server]" has no value and would be turned
        // away below.
        if (strLine[0] == '[')
            return ReadSection(strLine, nLine, strError);
        std::string strKey, strValue;
        SplitStatement(strLine, strKey, strValue);
        if (strValue.empty())
            return Fail(strError, nLine, "'" + strKey + "' wants a value");
        if (!m_pComponent)
            return ReadProductStatement(strKey, strValue, nLine, strError);
        return ReadComponentStatement(strKey, strValue, nLine, strError);
    }

    // Checks what no single line can show. Vendor, titles, targets and file lists may be absent.
    // The messages carry the number of the last line, which is 0 for an empty text.
    bool Finish(std::size_t nLines, std::string& strError) {
        if (!m_bVersionSeen)
            return Fail(strError, nLines, "the script is empty: 'xnq 1' expected");
        if (m_script.strProduct.empty())
            return Fail(strError, nLines, "no 'product' statement");
        if (m_script.strVersion.empty())
            return Fail(strError, nLines, "no 'version' statement");
        if (!m_script.server.bPresent || !m_script.client.bPresent)
            return Fail(strError, nLines, "the script needs both a [server] and a [client] part");
        return true;
    }

  private:
    bool ReadVersion(const std::string& strLine, std::size_t nLine, std::string& strError) {
        // The match is exact once the ends are trimmed: "xnq 2" fails, and so does "xnq  1" with
        // two blanks.
        if (strLine != "xnq 1")
            return Fail(strError, nLine, "'xnq 1' expected first, found '" + strLine + "'");
        m_bVersionSeen = true;
        return true;
    }

    bool ReadSection(const std::string& strLine, std::size_t nLine, std::string& strError) {
        XnqComponent* pComponent = nullptr;
        if (strLine == "[server]")
            pComponent = &m_script.server;
        else if (strLine == "[client]")
            pComponent = &m_script.client;
        else
            return Fail(strError, nLine, "unknown part " + strLine);
        // A part cannot be resumed after the other one has begun. The flag is set by the heading
        // alone, so a part with no statements still counts as present.
        if (pComponent->bPresent)
            return Fail(strError, nLine, strLine + " appears twice");
        pComponent->bPresent = true;
        m_pComponent = pComponent;
        return true;
    }

    bool ReadProductStatement(const std::string& strKey, const std::string& strValue,
                              std::size_t nLine, std::string& strError) {
        std::string* pField = nullptr;
        if (strKey == "product")
            pField = &m_script.strProduct;
        else if (strKey == "version")
            pField = &m_script.strVersion;
        else if (strKey == "vendor")
            pField = &m_script.strVendor;
        else
            return Fail(strError, nLine,
                        "unknown statement '" + strKey + "' before the first part");
        // An empty field means "not given yet". This works because ReadLine refuses empty values
        // before they get here.
        if (!pField->empty())
            return Fail(strError, nLine, "'" + strKey + "' given twice");
        *pField = strValue;
        return true;
    }

    bool ReadComponentStatement(const std::string& strKey, const std::string& strValue,
                                std::size_t nLine, std::string& strError) {
        if (strKey == "title" || strKey == "target") {
            std::string& strField =
                strKey == "title" ? m_pComponent->strTitle : m_pComponent->strTarget;
            if (!strField.empty())
                return Fail(strError, nLine, "'" + strKey + "' given twice in one part");
            strField = strValue;
            return true;
        }
        if (strKey != "file")
            return Fail(strError, nLine, "unknown statement '" + strKey + "'");
        // Checked before the path is stored, so every entry that reaches the list has passed
        // IsSafeRelativePath.
        if (!IsSafeRelativePath(strValue))
            return Fail(strError, nLine,
                        "'" + strValue + "' is not a relative path inside the medium");
        if (ContainsFile(*m_pComponent, strValue))
            return Fail(strError, nLine, "'" + strValue + "' is listed twice");
        m_pComponent->files.push_back(strValue);
        return true;
    }

    XnqScript& m_script;
    // Null until the first part heading, which is how ReadLine tells product statements from
    // component statements. Afterwards it points into m_script.
    XnqComponent* m_pComponent = nullptr;
    bool m_bVersionSeen = false;
};

} // namespace

bool IsSafeRelativePath(const std::string& strPath) {
    if (strPath.empty() || strPath[0] == '/' || HasControlChar(strPath) ||
        strPath.find('\\') != std::string::npos)
        return false;
    std::size_t nBegin = 0;
    // The "<=" matters for a trailing slash: in "bin/" the next part would begin at 4, the length,
    // so one more round finds an empty part and refuses the path. For "bin/app" nBegin goes 0, 4,
    // 8 and the loop ends after two parts.
    while (nBegin <= strPath.size()) {
        std::size_t nEnd = strPath.find('/', nBegin);
        if (nEnd == std::string::npos)
            nEnd = strPath.size();
        std::string strPart = strPath.substr(nBegin, nEnd - nBegin);
        if (strPart.empty() || strPart == "." || strPart == "..")
            return false;
        nBegin = nEnd + 1;
    }
    return true;
}

bool ParseXnqScript(const std::string& strText, XnqScript& script, std::string& strError) {
    XnqScript parsed;
    ScriptReader reader(parsed);
    std::size_t nLine = 0;
    std::size_t nBegin = 0;
    // With "<" a final newline does not open another line: "xnq 1\n" is one line, not two.
    while (nBegin < strText.size()) {
        std::size_t nEnd = strText.find('\n', nBegin);
        if (nEnd == std::string::npos)
            nEnd = strText.size();
        ++nLine;
        if (!reader.ReadLine(strText.substr(nBegin, nEnd - nBegin), nLine, strError))
            return false;
        nBegin = nEnd + 1;
    }
    if (!reader.Finish(nLine, strError))
        return false;
    // The caller's object is touched only here, after all lines and Finish have succeeded.
    script = parsed;
    return true;
}

bool LoadXnqScript(const std::string& strPath, XnqScript& script, std::string& strError) {
    FILE* pFile = std::fopen(strPath.c_str(), "rb");
    if (!pFile) {
        strError = "cannot open " + strPath;
        return false;
    }
    std::string strText;
    char buffer[4096];
    std::size_t nRead = 0;
    bool bTooLarge = false;
    while ((nRead = std::fread(buffer, 1, sizeof buffer, pFile)) > 0) {
        strText.append(buffer, nRead);
        // Checked after each block, so an oversized file costs at most one buffer beyond the
        // limit.
        if (strText.size() > kMaxScriptBytes) {
            bTooLarge = true;
            break;
        }
    }
    // fread returns 0 both at the end and on an error; ferror tells them apart and has to be asked
    // before the stream is closed.
    bool bReadError = std::ferror(pFile) != 0;
    std::fclose(pFile);
    if (bTooLarge) {
        strError = strPath + " is larger than an installer script can be";
        return false;
    }
    if (bReadError) {
        strError = "cannot read " + strPath;
        return false;
    }
    if (!ParseXnqScript(strText, script, strError)) {
        strError = strPath + ", " + strError;
        return false;
    }
    return true;
}

} // namespace vsetup
