#include "frontend/frontend.h"
#include "platform/platform.h"

int main(int argc, char** argv) { platform::endProcess(frontend::runScorvert(argc, argv)); }
