// The payload's resources and the launcher's own, as the tool names them: each taken from
// payload/format.h or res/resource_ids.h, which the launcher reads as well.
#pragma once

#include "payload/format.h"
#include "res/resource_ids.h"

#include <cstdint>
#include <string>

namespace vpack {

constexpr const char* kPayloadType = VELMORA_PAYLOAD_TYPE;
constexpr std::uint32_t kArchiveId = VELMORA_ARCHIVE_ID;
constexpr std::uint32_t kLanguageId = VELMORA_LANGUAGE_ID;
constexpr const char* kImageType = VELMORA_IMAGE_TYPE;
constexpr std::uint32_t kImageId = VELMORA_IMAGE_ID;
constexpr const char* kIconType = VELMORA_ICON_TYPE; // a Linux launcher's
constexpr std::uint32_t kIconId = IDR_MAINFRAME;
constexpr std::uint32_t kDialogId = IDD_SETUP_DIALOG;

// A resource for the messages: "\"FILES\" 131".
inline std::string DescribeResource(const char* pszType, std::uint32_t nId) {
    return std::string("\"") + pszType + "\" " + std::to_string(nId);
}

} // namespace vpack
