// The installers started without waiting, waited for until nothing of their process groups is
// left; and the processes they leave behind, adopted so that they can be waited for.
#pragma once

#include <sys/types.h>

// Whether an installer started without waiting, or anything of its group, still runs.
bool XAnyInstallerRunning();
// From the first installer on: the programs it starts and leaves behind when it ends (a GUI it
// put in the background) become this process's children instead of init's, so that they can be
// waited for; those that leave the installer's group (a service) are reaped when they end.
void XAdoptWhatInstallersLeave();
// The installer just started as pid, the leader of a group of its own, is reaped when it ends,
// and so is what it started in its group and left behind; XWaitForStartedPrograms
// (platform/crt.h) waits until then.
void XWaitForInstallerInBackground(pid_t pid);
