#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace vektool {

// The line of a progress bar for done of total bytes, without the leading
// carriage return: "Exporting [####----]  42%  1.84 GiB of 4.38 GiB".
std::string FormatProgressLine(uint64_t done, uint64_t total, const std::string& label = "Exporting");

// A progress bar redrawn in place on a terminal. Redraws only when the shown
// percentage changes, so a byte-by-byte caller costs nothing.
class ProgressBar {
public:
    // A disabled bar prints nothing at all. label starts the line.
    ProgressBar(std::ostream& out, bool enabled, std::string label = "Exporting");
    ~ProgressBar();

    void Update(uint64_t done, uint64_t total);
    // Ends the bar's line; called by the destructor when not called before.
    void Finish();

private:
    std::ostream& out_;
    bool enabled_;
    std::string label_;
    bool drawn_ = false;
    int shownPercent_ = -1;
};

// Whether the export should draw its bar: standard error is a terminal and
// the user did not ask for quiet.
bool WantProgressBar(bool quiet);

}  // namespace vektool
