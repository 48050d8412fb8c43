// The product's vendor settings: the one place that names the web site and the support address.
// Plain macros of string literals, so that C++ code and a resource script can both include it.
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
