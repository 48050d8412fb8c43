// What the layer's application, dialog and message box share on GTK.
#pragma once

#include "platform/app.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

class CDialog;

// Runs the one application object: the command-line handler first, when the arguments are its
// own; else InitInstance on a display, 1 without one. A termination signal that ended the run
// is raised again at the process's exit, once everything is cleaned up, so that the parent
// sees it.
int XRunApplication(int argc = 0, char** argv = nullptr);

// The dialog whose modal run is under way; the termination signals end it.
void XSetModalDialog(CDialog* pDialog);
// True once, when a termination signal arrived while no modal run was there to end, or during
// the initialisation.
bool XTakePendingCancel();
GdkPixbuf* XGetIconPixbuf(HICON hIcon);

// Message boxes become modal GTK message dialogs.
void XInstallGtkMessageBox();
// Answers an open message box as its OK button would.
void XCloseOpenMessageBox();
// The choice of an application for a document (the shell's open) while it shows, which a
// termination signal cancels; null when none shows.
void XSetOpenChooser(GtkDialog* pChooser);
// The window of the dialog whose modal run is under way, or null.
GtkWindow* XModalDialogWindow();
