// Whole conversions of the largest score a MUS file can hold, dense with
// events on every channel: in normal mode, and with the verbose listing
// written to /dev/null.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "frontend/frontend.h"
#include "platform/platform.h"
#include "scores.h"

namespace {

struct Files {
    std::string folder, mus, midi;
    Files() {
        char pattern[] = "/tmp/scorvert-bench-XXXXXX";
        folder = mkdtemp(pattern);
        mus = folder + "/dense.mus";
        midi = folder + "/dense.mid";
        std::vector<std::uint8_t> file = scores::denseScore();
        std::FILE* out = std::fopen(mus.c_str(), "wb");
        std::fwrite(file.data(), 1, file.size(), out);
        std::fclose(out);
    }
    ~Files() {
        unlink(mus.c_str());
        unlink(midi.c_str());
        rmdir(folder.c_str());
    }
};

void convert(benchmark::State& state, bool verbose) {
    Files files;
    int devNull = open("/dev/null", O_WRONLY);
    platform::setConsoleDescriptor(devNull);
    std::string program = "scorvert", option = "-v";
    for (auto _ : state) {
        std::vector<char*> argv = {program.data()};
        if (verbose) argv.push_back(option.data());
        argv.push_back(files.mus.data());
        argv.push_back(files.midi.data());
        argv.push_back(nullptr);
        benchmark::DoNotOptimize(frontend::runScorvert(static_cast<int>(argv.size() - 1), argv.data()));
        platform::consoleFlush();
    }
    platform::setConsoleDescriptor(STDOUT_FILENO);
    close(devNull);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 65535 * 16);
}

void BM_ConvertLargestScore(benchmark::State& state) { convert(state, false); }
void BM_ConvertLargestScoreVerbose(benchmark::State& state) { convert(state, true); }

BENCHMARK(BM_ConvertLargestScore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertLargestScoreVerbose)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
