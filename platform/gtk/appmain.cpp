// The program's entry: kept apart from the layer's library, so that test programs with an
// entry of their own can link the layer.
#include "platform/gtk/appstate.h"

int main(int argc, char** argv) {
    return XRunApplication(argc, argv);
}
