// A command line as the argv of the program it starts: POSIX passes no line, only the words.
#include "platform/crt.h"

// Splits a command line as the Windows runtime does for a program's argv: the program name up
// to the next quote or blank (quotes toggle, backslashes literal), then arguments where 2n
// backslashes before a quote give n and a toggle, 2n+1 give n and a literal quote, and "" inside
// quotes gives a literal quote.
std::vector<std::string> XSplitCommandLine(const char* pszLine) {
    std::vector<std::string> args;
    const char* p = pszLine;
    std::string strArg;
    bool bQuoted = false;
    for (; *p; ++p) {
        if (*p == '"') {
            bQuoted = !bQuoted;
            continue;
        }
        if (!bQuoted && (*p == ' ' || *p == '\t'))
            break;
        strArg += *p;
    }
    args.push_back(strArg);
    for (;;) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (!*p)
            break;
        strArg.clear();
        bQuoted = false;
        while (*p) {
            if (!bQuoted && (*p == ' ' || *p == '\t'))
                break;
            std::size_t nSlashes = 0;
            while (*p == '\\') {
                ++nSlashes;
                ++p;
            }
            if (*p == '"') {
                strArg.append(nSlashes / 2, '\\');
                if (nSlashes % 2) {
                    strArg += '"';
                    ++p;
                } else if (bQuoted && p[1] == '"') {
                    strArg += '"';
                    p += 2;
                } else {
                    bQuoted = !bQuoted;
                    ++p;
                }
                continue;
            }
            strArg.append(nSlashes, '\\');
            if (*p && (bQuoted || (*p != ' ' && *p != '\t'))) {
                strArg += *p;
                ++p;
            }
        }
        args.push_back(strArg);
    }
    return args;
}
