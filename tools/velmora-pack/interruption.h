// A run ended by SIGINT, SIGTERM or SIGHUP removes the temporary file of its output first, then
// dies of the same signal, so that its parent sees how it ended (a shell: status 128 + n).
#pragma once

namespace vpack {

// Called once by the tool's main. A signal that was ignored when the tool started (as for a
// background job) stays ignored.
void InstallInterruptionHandlers();

// The temporary file that a signal removes; one at a time, replaced by the next call.
void SetRemovalOnInterruption(const char* pszPath);
void ClearRemovalOnInterruption();

} // namespace vpack
