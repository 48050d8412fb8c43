// What the stand-in's own parts share beyond the tests' interface.
#pragma once

namespace standin {

// Called after each DocumentComplete of a control that is still referenced.
void SetDocumentCompleteHook(void (*pfn)());

// The script of the end-to-end test (standin_script.cpp): one step a line, its fields separated
// by tabs. False, with a note, when the file cannot be read.
bool LoadScript(const char* pszPath);
// Starts the loaded script, once; it then runs from a timer of the user-interface thread.
void StartScript();

} // namespace standin
