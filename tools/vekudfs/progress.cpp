/*
 * Draws a one-line progress bar that overwrites itself with a carriage return. Update turns byte
 * counts into a whole percentage and prints only when that differs from the last one shown;
 * Finish, or the destructor, ends the line. The stream must outlive the bar.
 */
#include "progress.h"

#include <utility>

#include "platform/platform.h"
#include "summary.h"

namespace vektool {

namespace {

constexpr int kBarWidth = 30;

int PercentOf(uint64_t done, uint64_t total) {
    if (total == 0)
        return 100;
    if (done >= total)
        return 100;
    // Rounds down, so 999 of 1000 bytes still shows 99 and 100 waits for the last byte.
    return static_cast<int>((done * 100) / total);
}

}  // namespace

std::string FormatProgressLine(uint64_t done, uint64_t total, const std::string& label) {
    const std::string percent = std::to_string(PercentOf(done, total));
    // PercentOf stops at 100, so the padding count never drops below zero.
    return label + " " + FormatBar(done, total == 0 ? 1 : total, kBarWidth) + " " +
           std::string(3 - percent.size(), ' ') + percent + "%  " + FormatBytes(done) + " of " +
           FormatBytes(total);
}

ProgressBar::ProgressBar(std::ostream& out, bool enabled, std::string label)
    : out_(out), enabled_(enabled), label_(std::move(label)) {}

ProgressBar::~ProgressBar() {
    Finish();
}

void ProgressBar::Update(uint64_t done, uint64_t total) {
    if (!enabled_)
        return;
    const int percent = PercentOf(done, total);
    if (percent == shownPercent_)
        return;
    shownPercent_ = percent;
    // Trailing blanks wipe what a longer earlier line left behind.
    out_ << '\r' << FormatProgressLine(done, total, label_) << "   " << std::flush;
    drawn_ = true;
}

void ProgressBar::Finish() {
    if (drawn_)
        out_ << '\n' << std::flush;
    // Keeps the destructor from ending the line twice.
    drawn_ = false;
}

bool WantProgressBar(bool quiet) {
    return !quiet && vekplatform::IsTerminal(vekplatform::StandardStream::Error);
}

}  // namespace vektool
