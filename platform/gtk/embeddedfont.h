// The bold Arial-metric face that the Linux launcher carries in its own program: Liberation
// Sans Bold (SIL Open Font License 1.1, licences/LiberationSans-OFL.txt). The page was laid out
// for fonts that every Windows machine has; with this face it looks the same on every machine.
#pragma once

#include <cstddef>

struct XFontBytes {
    const unsigned char* pData;
    std::size_t cbData;
};

// The TrueType bytes, in the program's read-only data.
XFontBytes XEmbeddedBoldFont();
