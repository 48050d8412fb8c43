/*
 * Builds the text block that describes one start of the installer and appends it to a file.
 * FormatSetupRecord passes the folder and the arguments through EscapeRecordValue, so a line break
 * inside a value cannot pass for the end of a line. AppendSetupRecord takes the finished block,
 * because it has to go out in one write.
 */
#include "setup_record.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace vsetup {

// The backslash is escaped too; otherwise a real line feed and a typed backslash followed by "n"
// would look alike in the record.
std::string EscapeRecordValue(const std::string& strValue) {
    std::string strOut;
    strOut.reserve(strValue.size());
    for (char c : strValue) {
        if (c == '\\')
            strOut += "\\\\";
        else if (c == '\n')
            strOut += "\\n";
        else if (c == '\r')
            strOut += "\\r";
        else
            strOut += c;
    }
    return strOut;
}

std::string FormatSetupRecord(const std::vector<std::string>& argv, const std::string& strCwd,
                              long nPid) {
    std::string strRecord = "velmora-setup-record\n";
    strRecord += "pid=" + std::to_string(nPid) + "\n";
    strRecord += "cwd=" + EscapeRecordValue(strCwd) + "\n";
    strRecord += "argc=" + std::to_string(argv.size()) + "\n";
    for (std::size_t i = 0; i < argv.size(); ++i)
        strRecord += "argv[" + std::to_string(i) + "]=" + EscapeRecordValue(argv[i]) + "\n";
    strRecord += "end\n";
    return strRecord;
}

bool AppendSetupRecord(const char* pszPath, const std::string& strRecord, std::string& strError) {
    int fd = open(pszPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        strError =
            std::string("cannot open the record file ") + pszPath + ": " + std::strerror(errno);
        return false;
    }
    ssize_t nWritten = 0;
    // An interrupted write that returns -1 has written nothing, so repeating it cannot duplicate
    // text.
    do {
        nWritten = write(fd, strRecord.data(), strRecord.size());
    } while (nWritten < 0 && errno == EINTR);
    // Saved before close, which may overwrite errno.
    int nWriteErrno = errno;
    bool bClosed = close(fd) == 0;
    if (nWritten != static_cast<ssize_t>(strRecord.size())) {
        strError = std::string("cannot write the record file ") + pszPath + ": " +
                   (nWritten < 0 ? std::strerror(nWriteErrno) : "short write");
        return false;
    }
    if (!bClosed) {
        strError = std::string("cannot close the record file ") + pszPath;
        return false;
    }
    return true;
}

} // namespace vsetup
