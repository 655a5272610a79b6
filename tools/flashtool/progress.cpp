// The progress bar of long operations and the time they took.
#include "commands.h"
#include "terminal.h"
#include "virtual_camera.h"

#include "flashcore.h"

#include <algorithm>
#include <cstdio>

namespace flashtool {

Stopwatch::Stopwatch() : start_(std::chrono::steady_clock::now()), busStart_(virtualCameraSeconds()) {}

double Stopwatch::seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

std::string Stopwatch::text() const {
    char line[80];
    const double bus = virtualCameraSeconds();
    if (busStart_ >= 0 && bus >= 0)
        std::snprintf(line, sizeof line, " in %.2f s (modelled camera time %.2f s)", seconds(),
                      bus - busStart_);
    else
        std::snprintf(line, sizeof line, " in %.2f s", seconds());
    return line;
}

namespace {

// A flash burn runs: unprotect and erase, the image write, the read-back. The library reports the percentage
// of the running memory transfer only, which starts at 0 with every transfer, so the phase is told by the
// transfers seen: the first long one is the write, one that starts after it the read-back. Each phase has its
// share of the one percentage shown.
struct BurnPhases {
    enum { Prepare, Write, ReadBack } phase = Prepare;
    int last = 0;

    int percent(int transfer) {
        if (phase == Prepare && transfer > 0 && transfer < 100)
            phase = Write;
        else if (phase == Write && transfer < last)
            phase = ReadBack;
        last = transfer;
        switch (phase) {
        case Prepare:
            return 0;
        case Write:
            return 10 + transfer * 70 / 100;
        case ReadBack:
            return 80 + transfer * 20 / 100;
        }
        return 0;
    }
};

const char* activityName(Activity activity) {
    switch (activity) {
    case Activity::Burn:
        return "burn";
    case Activity::OtpWrite:
        return "otp write";
    case Activity::Read:
        return "read";
    case Activity::Erase:
        return "erase";
    }
    return "";
}

void draw(Activity activity, int percent) {
    const int filled = percent / 5;
    std::fprintf(stderr, "\r[%.*s%*s] %s %3d%%", filled, "####################", 20 - filled, "",
                 activityName(activity), percent);
    std::fflush(stderr);
}

} // namespace

Progress::Progress(const Options& options, Activity activity) : activity_(activity) {
    if (options.quiet || !stderrIsTerminal()) return;
    // A camera running from OTP reports the phases of its OTP write over the whole burn.
    if (activity_ == Activity::Burn && IsOTPMode()) activity_ = Activity::OtpWrite;
    thread_ = std::thread([this] { run(); });
}

Progress::~Progress() {
    finish(false);
}

void Progress::finish(bool succeeded) {
    if (!thread_.joinable()) return;
    succeeded_ = succeeded;
    done_ = true;
    thread_.join();
}

void Progress::run() {
    BurnPhases phases;
    int shown = -1;
    for (bool finished = false; !finished;) {
        finished = done_;
        int percent = 0;
        if (activity_ == Activity::OtpWrite) {
            GetOTPBurnPercent(&percent);
        } else if (activity_ == Activity::Burn) {
            percent = phases.percent(GetProgress());
        } else if (activity_ == Activity::Read) {
            percent = GetProgress();
        }
        if (finished && succeeded_) percent = 100;
        percent = std::clamp(std::max(percent, shown), 0, 100);
        if (percent != shown) {
            draw(activity_, percent);
            shown = percent;
        }
        if (!finished) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::fputc('\n', stderr);
}

} // namespace flashtool
