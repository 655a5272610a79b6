// fwsweep: every write path on the virtual camera under every fault kind, from every start state, sorted
// into one table of outcome classes (fwsweep/report.*), printed as Markdown and, with --report DIR, written
// to DIR/fault-sweep.md and DIR/fault-sweep.json. Exit 1 when the pass rule fails.
//
//   --sample   a handful of start states with widely spaced faults: seconds, for the test suite
//   --full     every start state, faults at every transfer or a dense spread (the default)
//   --stride N hit every N-th transfer with failed transfers and short byte counts (overrides the plan's)
#include "fwsweep/otp_cuts.h"
#include "fwsweep/report.h"
#include "fwsweep/start_states.h"

#include "flashcore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace fwsweep;

struct TransportPlan {
    Transport transport;
    std::vector<PathPlan> paths;
};

struct Plan {
    std::vector<StartState> states;
    std::vector<TransportPlan> transports;
    std::uint64_t otpStride;       // a power cut every this many transfers of the OTP writes
    std::uint64_t otpResumeStride; // first writes cut every this many transfers, then their resumes cut
    std::uint64_t otpResumePoints; // at this many points each
};

PathPlan pathPlan(Path path, std::uint64_t stride, std::uint64_t unplugPoints, bool shortReplies = false) {
    PathPlan p{path, {{Fault::FailedTransfer, stride, 0}, {Fault::Unplug, 0, unplugPoints}}};
    if (shortReplies) p.faults.push_back({Fault::ShortReply, stride, 0});
    return p;
}

// The full sweep: every start state, each transport and write path with a failed transfer every few
// transfers and unplugs at a spread of points; short byte counts on the filter driver; the OTP writes with
// a power cut every 16 transfers. The cut points rotate with the start state, so the 24 start states whose
// burn goes through (12 for the erase and the string writes) together hit every transfer offset of a call
// (see the coverage in the table). A burn in 8-byte mode takes about five times the transfers of XU6.
Plan fullPlan() {
    std::vector<TransportPlan> transports;
    transports.push_back({Transport::Xu6,
                          {pathPlan(Path::Burn, 8, 24), pathPlan(Path::Erase, 4, 24),
                           pathPlan(Path::SerialSet, 4, 24), pathPlan(Path::ManufacturerSet, 4, 24)}});
    transports.push_back({Transport::EightByte,
                          {pathPlan(Path::Burn, 24, 24), pathPlan(Path::Erase, 12, 24),
                           pathPlan(Path::SerialSet, 12, 24), pathPlan(Path::ManufacturerSet, 12, 24)}});
    transports.push_back(
        {Transport::FilterDriver,
         {pathPlan(Path::Burn, 24, 48, true), pathPlan(Path::Erase, 12, 48, true),
          pathPlan(Path::SerialSet, 12, 48, true), pathPlan(Path::ManufacturerSet, 12, 48, true)}});
    return {allStartStates(), transports, 16, 701, 24};
}

// The sample: start states that once went wrong and ones the library must write, each fault kind at a few
// points of each call; seconds under the sanitizers.
Plan samplePlan() {
    const std::vector<StartState> states = {
        {true, 0x84, true, 0}, {true, 0x8C, false, 3}, {true, 0x00, true, 0}, {false, 0x8C, true, 2}};
    std::vector<TransportPlan> transports;
    transports.push_back({Transport::Xu6,
                          {pathPlan(Path::Burn, 1051, 3), pathPlan(Path::Erase, 541, 3),
                           pathPlan(Path::SerialSet, 223, 3), pathPlan(Path::ManufacturerSet, 223, 3)}});
    transports.push_back({Transport::EightByte, {pathPlan(Path::Burn, 8743, 2)}});
    transports.push_back({Transport::FilterDriver,
                          {pathPlan(Path::Burn, 1539, 3, true), pathPlan(Path::SerialSet, 194, 3, true)}});
    return {states, transports, 2341, 4001, 3};
}

// "every 8th", "24 points", and how much of the longest call the start states together hit.
std::string cutText(const FaultPlan& plan, const std::vector<bool>& hit) {
    const auto covered = static_cast<unsigned long long>(std::count(hit.begin(), hit.end(), true));
    const auto transfers = static_cast<unsigned long long>(hit.size());
    char text[128];
    if (plan.points)
        std::snprintf(text, sizeof text, "%llu points each; %llu of %llu transfers",
                      static_cast<unsigned long long>(plan.points), covered, transfers);
    else
        std::snprintf(text, sizeof text, "every %llu; %llu of %llu transfers",
                      static_cast<unsigned long long>(plan.stride), covered, transfers);
    return text;
}

// The write paths of one transport from every start state: one row for the calls without a fault and one
// per fault kind, summed over the start states. `uncut` collects each state's outcomes for the details.
void sweepTransport(const Plan& plan, const TransportPlan& tp, Report& report,
                    std::map<std::string, std::string>& uncut) {
    Options options;
    options.transport = tp.transport;
    options.paths = tp.paths;
    std::vector<StateResult> results;
    std::vector<std::uint64_t> phases;
    for (const StartState& state : plan.states) {
        phases.push_back(options.phase);
        results.push_back(sweepState(state, options));
        const std::vector<PathResult>& paths = results.back().paths;
        if (std::any_of(paths.begin(), paths.end(),
                        [](const PathResult& p) { return p.uncut != Outcome::Refused; }))
            ++options.phase;
    }
    for (std::size_t p = 0; p < tp.paths.size(); ++p) {
        const std::string path = std::string(pathName(tp.paths[p].path)) + ", " + transportName(tp.transport);
        Row none{path, "none", std::to_string(plan.states.size()) + " start states", {}, {}};
        std::uint64_t longest = 0;
        for (const StateResult& r : results) {
            none.tally.merge(r.paths[p].uncutTally);
            longest = std::max(longest, r.paths[p].transfers);
            uncut[r.state.name()] += std::string(" | ") + outcomeName(r.paths[p].uncut);
        }
        report.rows.push_back(none);
        for (std::size_t f = 0; f < tp.paths[p].faults.size(); ++f) {
            const FaultPlan& faultPlan = tp.paths[p].faults[f];
            // The transfers hit in the start states where the call goes through without a fault.
            std::vector<bool> hit(longest, false);
            Row row{path, faultName(faultPlan.fault), "", {}, {}};
            for (std::size_t s = 0; s < results.size(); ++s) {
                const PathResult& r = results[s].paths[p];
                row.tally.merge(r.cuts[f]);
                if (r.uncut == Outcome::Refused) continue;
                for (std::uint64_t at : cutPoints(r.transfers, faultPlan, phases[s]))
                    hit[at - 1] = true;
            }
            row.cuts = cutText(faultPlan, hit);
            report.rows.push_back(row);
        }
    }
}

// The OTP power-cut sweep's figures in the classes of the table: a blank OTP left as it was is untouched;
// "resumable" (no presence marker, and the next write completes the image) is empty and re-burnt; a camera
// without a marker whose next write fails is empty and not re-burnable; a marker over a wrong image, or a
// reported success without the new image, is corrupt.
Row otpRow(const OtpSweepResult& r, const std::string& cuts) {
    const auto n = [&r](OtpOutcome o) { return r.outcomes[static_cast<std::size_t>(o)]; };
    Row row{std::string("OTP ") + r.name, "power cut", cuts, {}, {}};
    Tally& t = row.tally;
    const std::uint64_t failedResumes = n(OtpOutcome::Corrupt) - r.wrongMarker;
    t.outcomes[static_cast<std::size_t>(Outcome::Untouched)] = n(OtpOutcome::Blank);
    t.outcomes[static_cast<std::size_t>(Outcome::OldImage)] = n(OtpOutcome::OldImage);
    t.outcomes[static_cast<std::size_t>(Outcome::NewImage)] = n(OtpOutcome::NewImage);
    t.outcomes[static_cast<std::size_t>(Outcome::Empty)] = n(OtpOutcome::Resumable) + failedResumes;
    t.outcomes[static_cast<std::size_t>(Outcome::Corrupt)] =
        r.wrongMarker + r.falseSuccess + (r.uncutOk ? 0 : 1);
    t.runs = r.cuts;
    t.reburnt = n(OtpOutcome::Resumable);
    t.notReburnable = failedResumes;
    row.note = "re-burnt = resumed; resume: blocks moved / blocks conflicting " + resumeFigure(r);
    if (r.resumeOveruse)
        row.note += ", " + std::to_string(r.resumeOveruse) + " resumes moved a block needlessly";
    if (r.resumeDefectRecords)
        row.note += ", " + std::to_string(r.resumeDefectRecords) + " defect records left by resumes";
    if (!r.uncutOk) row.note += ", the write without a cut FAILED";
    row.checksPass = r.passes();
    return row;
}

std::string startStateTable(const Plan& plan, const std::map<std::string, std::string>& uncut) {
    std::string text = "## Start states\n\nWhat each call does without a fault, by start state (old image or "
                       "erased flash, status register, WP#, pin mode):\n\n| start state";
    std::string rule = "|---";
    for (const TransportPlan& tp : plan.transports)
        for (const PathPlan& p : tp.paths) {
            text += std::string(" | ") + pathName(p.path) + ", " + transportName(tp.transport);
            rule += "|---";
        }
    text += " |\n" + rule + "|\n";
    for (const StartState& state : plan.states)
        text += "| " + state.name() + uncut.at(state.name()) + " |\n";
    return text;
}

bool writeFile(const std::string& path, const Report& report, bool json) {
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) return false;
    json ? report.writeJson(file) : report.writeMarkdown(file);
    return std::fclose(file) == 0;
}

} // namespace

int main(int argc, char** argv) {
    bool sample = false;
    std::string reportDir;
    std::uint64_t stride = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--sample") {
            sample = true;
        } else if (arg == "--full") {
            sample = false;
        } else if (arg == "--report" && i + 1 < argc) {
            reportDir = argv[++i];
        } else if (arg == "--stride" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            stride = static_cast<std::uint64_t>(std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: fwsweep [--sample | --full] [--report DIR] [--stride N]\n");
            return 2;
        }
    }
    Plan plan = sample ? samplePlan() : fullPlan();
    if (stride) {
        for (TransportPlan& tp : plan.transports)
            for (PathPlan& p : tp.paths)
                for (FaultPlan& f : p.faults)
                    if (f.fault != Fault::Unplug) f = {f.fault, stride, 0};
        plan.otpStride = stride;
    }

    const auto began = std::chrono::steady_clock::now();
    Report report;
    std::map<std::string, std::string> uncut;
    for (const TransportPlan& tp : plan.transports)
        sweepTransport(plan, tp, report, uncut);
    const auto ull = [](std::uint64_t v) { return static_cast<unsigned long long>(v); };
    char cuts[96];
    auto otpBegan = std::chrono::steady_clock::now();
    const auto addOtpRow = [&](const OtpSweepResult& r) {
        Row row = otpRow(r, cuts);
        row.tally.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - otpBegan).count();
        report.rows.push_back(row);
        otpBegan = std::chrono::steady_clock::now();
    };
    for (const auto& [rewrite, bisr] :
         {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
        const OtpSweepResult r = sweepOtpCuts(rewrite, plan.otpStride, bisr);
        std::snprintf(cuts, sizeof cuts, "every %llu of %llu transfers", ull(plan.otpStride),
                      ull(r.transfers));
        addOtpRow(r);
    }
    const OtpSweepResult resumes = sweepOtpResumeCuts(plan.otpResumeStride, plan.otpResumePoints);
    std::snprintf(cuts, sizeof cuts, "first write cut every %llu, its resume at %llu points of up to %llu",
                  ull(plan.otpResumeStride), ull(plan.otpResumePoints), ull(resumes.transfers));
    addOtpRow(resumes);
    UnInitialize_DriverInterface();
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    report.details = startStateTable(plan, uncut);

    report.writeMarkdown(stdout);
    if (!reportDir.empty() && (!writeFile(reportDir + "/fault-sweep.md", report, false) ||
                               !writeFile(reportDir + "/fault-sweep.json", report, true))) {
        std::fprintf(stderr, "fwsweep: cannot write the report into %s\n", reportDir.c_str());
        return 2;
    }
    return report.passes() ? 0 : 1;
}
