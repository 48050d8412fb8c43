// A session bus of the launcher's own, for a launcher started where there is none.
//
// Without a session bus, GLib starts one on first use (dbus-launch --autolaunch), and the
// accessibility bridge has it start the accessibility bus and its registry: none of them ends
// with the launcher. So the launcher starts a bus of its own instead, for its lifetime, and ends
// it and everything it started when the launcher ends; the launcher's accessibility works as
// with any bus. Its address is kept from the programs started for the user (the installer, the
// viewer, the mail program, the web browser): they outlive the bus, and find their own.
#pragma once

#include <string>

// Starts the bus when the process has no session bus (neither DBUS_SESSION_BUS_ADDRESS nor
// the user's bus socket in XDG_RUNTIME_DIR) and sets DBUS_SESSION_BUS_ADDRESS to it. Call it
// before any other thread starts. False when there was a bus or none could be started.
bool XStartOwnSessionBus();
// The own bus's address; empty when the launcher runs on another bus or none.
const std::string& XOwnSessionBusAddress();
// True for the environment entry "DBUS_SESSION_BUS_ADDRESS=..." that names the own bus.
bool XIsOwnSessionBusEntry(const char* pszEntry);
// Ends the bus and what it started (its services, the accessibility bus and registry): asks
// them to end, waits up to about a second and a half, then kills what is left, and removes the
// runtime folder it was given. Only they are touched.
void XEndOwnSessionBus();
