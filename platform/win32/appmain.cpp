// The program's entry: kept apart from the layer's library, as on Linux.
#include "platform/win32/winstate.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    return XRunApplication();
}
