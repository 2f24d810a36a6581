// The program's entry: the host first, then the run, whose status ends the process.
#include "frontend/frontend.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    platform::startHost();
    platform::endProcess(frontend::runScorvert(argc, argv));
}
