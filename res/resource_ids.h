// The launcher's own resources that are not payload, named once for the code and the resource
// script: its dialog template, its icon and the menu page's picture.
#pragma once

#define IDD_SETUP_DIALOG 102
#define IDR_MAINFRAME 128
#define VELMORA_IMAGE_TYPE "IMG"
#define VELMORA_IMAGE_ID 129
