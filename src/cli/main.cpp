// Process entry of cbusctl.
#include "cli/run.h"

int main(int argc, char* argv[]) { return cbusctl_run(argc, argv); }
