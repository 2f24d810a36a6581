// What the fuzz checks share: a scratch folder of the job's own, and the
// way a check ends the job on a fault.
#pragma once

#include <string>

namespace fuzzing {

// Made once, and removed with everything in it when the job exits (every
// fuzzing job has its own).
const std::string& workFolder();

// Ends the job with the fault on standard error, as libFuzzer expects.
[[noreturn]] void abortWithFault(const char* check, const std::string& fault);

}  // namespace fuzzing
