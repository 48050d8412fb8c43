/*
 * Shortens a long text for display, cutting only where a character starts so that no UTF-8
 * sequence is split.
 */
#include "platform/gtk/msgtext.h"

#include <vector>

namespace {

bool StartsCharacter(unsigned char c) {
    return (c & 0xC0) != 0x80; // not a continuation byte
}

} // namespace

std::string XMessageBoxText(const std::string& strText, std::size_t nMaxChars) {
    std::vector<std::size_t> starts; // byte offset of each character
    for (std::size_t i = 0; i < strText.size(); ++i)
        if (StartsCharacter(static_cast<unsigned char>(strText[i])))
            starts.push_back(i);
    // A limit below 3 would leave nTail at 0, and starts[starts.size()] lies past the end.
    if (starts.size() <= nMaxChars || nMaxChars < 3)
        return strText;
    const std::size_t nKept = nMaxChars - 1; // one character for the ellipsis
    // The head takes the odd one: 1000 gives nKept 999, nHead 500, nTail 499.
    const std::size_t nHead = nKept - nKept / 2;
    const std::size_t nTail = nKept / 2;
    return strText.substr(0, starts[nHead]) + "\xE2\x80\xA6" +
           strText.substr(starts[starts.size() - nTail]);
}
