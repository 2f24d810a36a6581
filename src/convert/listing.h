// The console text of the passes (listing.cpp): the reports of odd events
// in every mode, the listing of verbose mode, the progress bar.
#pragma once

#include <cstdint>

#include "convert/decoder.h"

namespace convert {

// Whether events of this key are reported in every mode: the undefined
// types, and a score end with the delay flag.
constexpr bool isReported(unsigned key) {
    return (eventLayouts[key].operands == Operands::none && !isScoreEnd(key)) || key == (scoreEndType | 8u);
}
// The event's report, and in verbose mode its listing line.
void showEvent(const ScoreEvent& event);
// The report of an event of this key, as showEvent prints it in normal mode.
void showReport(std::uint8_t key);
// Whether the run shows the progress bar and "all done!": not in verbose
// mode, which lists every event, nor in a quiet run.
bool progressShown();
void showProgressBar();
void showPassStart(unsigned channel);
void showHalt();
void showAllDone();

}  // namespace convert
