// The image of an .ico file that a window gets. The platform's icon calls load the image of the
// standard icon size from a file of several; GTK's loader would take the largest one instead.
// Kept apart from GTK so that it can be tested without a display.
#pragma once

#include <cstddef>
#include <string>

namespace iconimage {

// The .ico file cut down to its image of nSize x nSize pixels (the one of most bits per pixel,
// when there are several), as an .ico file of its own. A file that holds no image of that size
// comes back as it is, for the loader to choose from. Empty when the file is damaged: not an
// icon file, no images, a directory past the end, or an image outside the file.
std::string PickImage(const unsigned char* pData, std::size_t cbData, int nSize);

} // namespace iconimage
