// The text a message box shows.
#pragma once

#include <cstddef>
#include <string>

// A box must fit the screen, and laying out a text of tens of kilobytes takes the toolkit
// minutes, so a text longer than nMaxChars characters (UTF-8) shows its start and its end,
// nMaxChars in all, with an ellipsis ("…") in place of the middle. A path keeps the folder it
// begins with and the name it ends with. Shorter texts are shown whole.
std::string XMessageBoxText(const std::string& strText, std::size_t nMaxChars = 1000);
