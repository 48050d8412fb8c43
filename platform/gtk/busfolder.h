// The runtime folder of the launcher's own bus and the services it starts.
//
// Without a runtime folder of the user's, the bus's services (the accessibility bus, dconf)
// put their sockets and files into the user's cache folder and leave them there. So the bus
// gets a folder of its own, made by the rules of an unpack folder: in the first parent of the
// unpack candidates that nobody else can replace things in, private to the user, held by
// handle from then on, and removed with everything in it when the bus ends.
#pragma once

#include <string>

// Makes the folder "velmora-bus-XXXXXX" (owner-only, whatever the umask) and holds it; its real
// path, or empty when no place passes the rules (the bus then runs without one).
std::string XMakeBusFolder();
// The held folder's real path; empty when there is none.
const std::string& XBusFolderPath();
// Removes the held folder with everything in it, when it is still the folder that was made,
// and lets it go.
void XRemoveBusFolder();
