// The launcher's own resources that are not payload, named once for the code and the resource
// script: its dialog template, its icon and the menu page's picture.
#pragma once

#define IDD_SETUP_DIALOG 102
#define IDR_MAINFRAME 128
// A Linux launcher's window icon IDR_MAINFRAME: the .ico as it is, in its resource table.
#define VELMORA_ICON_TYPE "ICON"
#define VELMORA_IMAGE_TYPE "IMG"
#define VELMORA_IMAGE_ID 129

// A Linux launcher's product version, as the vendor gave it to velmora-pack (the raw text, no
// terminator); the launcher's --version prints it, else its own version. A Windows launcher has
// it in its version information instead.
#define VELMORA_VERSION_TYPE "VERSION"
#define VELMORA_PRODUCT_VERSION_ID 1
