// Text rules of the HTML view on WebKitGTK, kept apart from the engine so that they can be tested
// without a display.
#pragma once

#include "platform/unicode.h"

#include <cstddef>
#include <string>

namespace htmlutil {

// A URL as the view reports it. The engine cannot resolve a link such as "/p1" against the
// blank page and reports it raw; the browser control reports such a link as "about:/p1". A
// URL that has a scheme is reported as it is.
std::string ControlUrl(const char* pszEngineUrl);

// res://MODULE/TYPE/#ID: MODULE the absolute path of a module file, TYPE the resource type,
// both percent-escaped as URLs are; ID the decimal resource id.
struct ResUrl {
    std::string strModule;
    std::string strType;
    int nId = 0;
};
// False with a reason for anything else: another scheme, no type, a module path that is not
// absolute, a bad or NUL escape, a query, an id that is missing, not decimal or above 65535.
bool ParseResUrl(const char* pszUrl, ResUrl& url, std::string& strError);

// The content type of a resource, from its first bytes: JPEG, PNG, GIF, ICO pictures and HTML;
// anything else is application/octet-stream.
const char* SniffContentType(const unsigned char* pData, std::size_t cbData);

// The wide text as a JavaScript string literal, double-quoted, in ASCII only: quotes,
// backslashes, control characters and everything outside ASCII are escaped.
std::string JsStringLiteral(const WCHAR* pText, std::size_t nUnits);

} // namespace htmlutil
