// The launcher's signals on POSIX.
//
// SIGTERM, SIGINT and SIGHUP each become a byte in a pipe: the main loop watches its read end
// and ends the dialog as Cancel does, so that the cleanup runs; a wait of the layer wakes on it
// at any stage. SIGXFSZ is ignored, so that a write past the file-size limit fails as a short
// write (whose file is deleted) instead of killing the launcher mid-file.
#pragma once

// Installs the handlers once; false when the pipe cannot be made.
bool XWatchTerminationSignals();
// The pipe's read end; -1 before XWatchTerminationSignals.
int XTerminationSignalFd();
// A termination signal is waiting in the pipe, not yet taken by the main loop.
bool XTerminationSignalArrived();
// Takes the waiting signals out of the pipe; true when there was one.
bool XTakeTerminationSignals();
// Called before the window side starts: when the process exits, after every exit handler that
// the libraries register later (the accessibility bridge removes its socket in one), the first
// termination signal that arrived, if one did, ends it with its default action, so that the
// parent sees it (a shell: status 128 + n).
void XRaiseTerminationSignalAtExit();
