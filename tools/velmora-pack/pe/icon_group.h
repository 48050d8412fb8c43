// An .ico file split into what a Windows program carries for one icon: its images, each an
// RT_ICON resource, and the group directory (RT_GROUP_ICON) that names them by id.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vpack {

struct IconImage {
    // As the .ico's directory gives them (0 for a width or height of 256).
    std::uint8_t nWidth = 0;
    std::uint8_t nHeight = 0;
    std::uint8_t nColorCount = 0;
    std::uint16_t nPlanes = 0;
    std::uint16_t nBitCount = 0;
    std::vector<unsigned char> data; // a DIB or a PNG, as stored in the .ico
};

// The images of an .ico file: reserved 0, type 1, at least one image, every image inside the
// file and not empty. False with a reason otherwise.
bool SplitIcoFile(const std::vector<unsigned char>& ico, std::vector<IconImage>& images,
                  std::string& strError);

// The RT_GROUP_ICON data for the images, stored as the RT_ICON resources of these ids.
std::vector<unsigned char> BuildIconGroup(const std::vector<IconImage>& images,
                                          const std::vector<std::uint16_t>& ids);

// The RT_ICON ids that a group directory names; false when it is too short for its count.
bool ReadIconGroupIds(const unsigned char* pData, std::size_t nSize,
                      std::vector<std::uint16_t>& ids);

} // namespace vpack
