// A session bus of the launcher's own, for a launcher started where there is none.
//
// Without a session bus, GLib starts one on first use (dbus-launch --autolaunch), and the
// accessibility bridge has it start the accessibility bus and its registry: none of them ends
// with the launcher. So the launcher starts a bus of its own instead, for its lifetime, and ends
// it and everything it started when the launcher ends; the launcher's accessibility works as
// with any bus. Its address is kept from the programs started for the user (the installer, the
// viewer, the mail program, the web browser): they outlive the bus, and find their own.
//
// Where the user has no runtime folder, the bus and its services get one of their own (see
// busfolder.h), and the bus listens on a socket "bus" in it; with no place for such a folder it
// listens on a name in the abstract namespace, which leaves nothing on disk, its services are
// given a runtime folder where nothing can be made, and the accessibility bridge stays off.
// Either way the bus admits only this user's connections.
#pragma once

#include <string>

// Starts the bus when the process has no session bus (neither DBUS_SESSION_BUS_ADDRESS nor
// the user's bus socket in XDG_RUNTIME_DIR) and sets DBUS_SESSION_BUS_ADDRESS to it. Call it
// before any other thread starts. False when there was a bus or none could be started.
bool XStartOwnSessionBus();
// The own bus's address; empty when the launcher runs on another bus or none.
const std::string& XOwnSessionBusAddress();
// True for an environment entry the launcher set for its own bus: "DBUS_SESSION_BUS_ADDRESS=..."
// naming it, and NO_AT_BRIDGE when the launcher set it.
bool XIsOwnSessionBusEntry(const char* pszEntry);
// Ends the bus and what it started (its services, the accessibility bus and registry): asks
// them to end, waits up to about a second and a half, then kills what is left, and removes the
// runtime folder it was given with everything in it. Only they are touched.
void XEndOwnSessionBus();
