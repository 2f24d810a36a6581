// Whole conversions inside the process: the dense 65535-byte score in
// normal mode and with the verbose listing written to /dev/null, and the
// large song; and -M's conversion alone, of a dense MIDI file of 64 KiB,
// its memory taken and given back each time as in a run. bench/whole-runs.sh
// times whole runs of the program.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "convert/convert.h"
#include "frontend/frontend.h"
#include "platform/platform.h"
#include "platform/testing.h"
#include "scores.h"

namespace {

struct Files {
    std::string folder, mus, midi;
    explicit Files(const std::vector<std::uint8_t>& file) {
        // TMPDIR=/dev/shm leaves the disk's writeback out of the figures.
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/scorvert-bench-XXXXXX";
        folder = mkdtemp(pattern.data());
        mus = folder + "/dense.mus";
        midi = folder + "/dense.mid";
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

void convert(benchmark::State& state, const std::vector<std::uint8_t>& score, bool verbose) {
    Files files(score);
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
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * score.size()));
}

void BM_ConvertDenseScore(benchmark::State& state) { convert(state, scores::denseScore(), false); }
void BM_ConvertDenseScoreVerbose(benchmark::State& state) { convert(state, scores::denseScore(), true); }
void BM_ConvertLargeSong(benchmark::State& state) { convert(state, scores::largeSong(), false); }

void BM_ConvertDenseMidiToMus(benchmark::State& state) {
    const scores::Bytes file = scores::denseMidi(64 * 1024);
    for (auto _ : state) {
        convert::MusConversion conversion;
        benchmark::DoNotOptimize(convert::convertToMus(file.data(), file.size(), conversion));
        convert::releaseConversion(conversion);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

BENCHMARK(BM_ConvertDenseScore)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvertDenseScoreVerbose)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvertLargeSong)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvertDenseMidiToMus)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
