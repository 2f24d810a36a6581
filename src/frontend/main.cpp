#include "frontend/frontend.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    platform::startHost();
    platform::endProcess(frontend::runScorvert(argc, argv));
}
