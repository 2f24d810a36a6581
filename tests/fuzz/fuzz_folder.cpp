/*
 * Makes a scratch folder on first use and hands later callers the same path, with its removal
 * registered once mkdtemp has succeeded.
 */
#include "fuzz/fuzz_folder.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fuzzing {
namespace {

// A writable array, because mkdtemp fills in the X's in place and removeWorkFolder reads the
// finished name.
char folderName[] = "/tmp/scorvert-fuzz-XXXXXX";

void removeWorkFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(folderName, ignored);
}

}  // namespace

const std::string& workFolder() {
    static const std::string folder = [] {
        if (mkdtemp(folderName) == nullptr) std::abort();
        std::atexit(removeWorkFolder);
        return std::string(folderName);
    }();
    return folder;
}

void abortWithFault(const char* check, const std::string& fault) {
    std::fprintf(stderr, "%s failed: %s\n", check, fault.c_str());
    std::abort();
}

}  // namespace fuzzing
