// The product's vendor settings: the one place that names the web site, the support address, the
// maker, the product and its version. Plain macros of literals, so that C++ code and a resource
// script can both include it.
#pragma once

// The web-site link of the menu page: where it leads, and the address shown as its text (the
// URL without its scheme).
#define VELMORA_VENDOR_SITE_URL "https://www.velmora.example/"
#define VELMORA_VENDOR_SITE_TEXT "www.velmora.example"

// The e-mail link of the menu page (the link is "mailto:" and this address; the text is the
// address itself).
#define VELMORA_SUPPORT_EMAIL "support@velmora.example"

// The maker and the product, as the artwork and the sample installer show them.
#define VELMORA_VENDOR_NAME "Velmora Systems"
#define VELMORA_PRODUCT_NAME "Velmora"

// The launcher's version information on Windows (VERSIONINFO in setup.rc): the product's
// version, as four numbers; the file and product versions are both made of them.
#define VELMORA_VERSION_MAJOR 3
#define VELMORA_VERSION_MINOR 2
#define VELMORA_VERSION_PATCH 0
#define VELMORA_VERSION_BUILD 0
#define VELMORA_FILE_DESCRIPTION "Velmora Setup"
#define VELMORA_COPYRIGHT "Copyright (c) 2026 Velmora Systems"
// The launcher's program file as the medium carries it, and that name without its extension.
#define VELMORA_ORIGINAL_FILENAME "setup.exe"
#define VELMORA_INTERNAL_NAME "setup"
