// Times activation and deactivation of a generated machine against a bare baseline, pair by pair, grows the
// machine one dimension at a time, and times the program's start to its window against a program that shows the same
// window and does nothing else.
// Usage: corvane_bench [entries files installshield-folders] [--pairs N] [--sweep-pairs N] [--no-sweeps]
// [--no-start-up] [--start-up-only] [--start-up-against PROGRAM]; the default size is the goal's: 2000 20000 10000.
// --start-up-against times Corvane.exe against another build of it (a full path, with its own update library beside
// it) instead of the same window: a change's own effect, which the spread of the ratio to the yardstick hides.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "activation/activation_controller.h"
#include "activation/activation_preview.h"
#include "base/logger.h"
#include "base/text.h"
#include "bench/baseline.h"
#include "bench/machine.h"
#include "bench/start_up.h"
#include "simulators/catalogue.h"
#include "system/file_system.h"
#include "system/registry_key.h"

namespace corvane::bench {
namespace {

constexpr Size kGoal{2000, 20000, 10000};

class SilentReporter : public ActivationReporter {
  public:
    void ShowMessage(const std::wstring& text, const std::wstring&, UINT) override {
        std::fwprintf(stderr, L"message: %ls\n", text.c_str());
    }
    bool AskYesNo(const std::wstring& text, const std::wstring&) override {
        std::fwprintf(stderr, L"question: %ls\n", text.c_str());
        return false;
    }
    void UpdateTargetControls(const std::wstring&, bool) override {}
};

double Now() {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

struct Pair {
    double programActivate, programDeactivate, baselineActivate, baselineDeactivate, preview;
};

struct Spread {
    double median, min, max;
};

Spread Of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

class Bench {
  public:
    explicit Bench(const Catalogue& catalogue) : catalogue_(catalogue), resources_(LoadBaselineResources()) {}

    // One program run and one baseline run of each direction, on the same machine state.
    Pair RunPair(bool compare) {
        Pair pair{};
        ForgetOlderCopies();
        // The preview of the activation that follows, on the same machine state.
        const auto unpreviewed = compare ? Fingerprint(catalogue_) : std::set<std::wstring>();
        double start = Now();
        PreviewActivation(catalogue_, kTarget);
        pair.preview = Now() - start;
        if (compare && Fingerprint(catalogue_) != unpreviewed) {
            std::printf("the preview changed the machine\n");
            faithful_ = false;
        }
        start = Now();
        ProgramRun(true);
        pair.programActivate = Now() - start;
        const auto programActive = compare ? Fingerprint(catalogue_) : std::set<std::wstring>();
        start = Now();
        ProgramRun(false);
        pair.programDeactivate = Now() - start;
        const auto programInactive = compare ? Fingerprint(catalogue_) : std::set<std::wstring>();

        ForgetOlderCopies();
        start = Now();
        BaselineActivate(catalogue_, resources_);
        pair.baselineActivate = Now() - start;
        if (compare) Compare(L"activation", programActive, Fingerprint(catalogue_));
        start = Now();
        BaselineDeactivate(catalogue_);
        pair.baselineDeactivate = Now() - start;
        if (compare) Compare(L"deactivation", programInactive, Fingerprint(catalogue_));
        return pair;
    }

    bool Faithful() const { return faithful_; }

  private:
    void ProgramRun(bool activate) {
        RegistryKey settings(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick\\Corvane");
        bool active = !activate;
        ActivationController controller(catalogue_, settings, active, reporter_);
        if (!controller.ChangeTargetState(kTarget, activate)) {
            std::printf("the program's %s stopped\n", activate ? "activation" : "deactivation");
            faithful_ = false;
        }
    }

    // Each activation finds the copy of the one before it and no older one: the rotation moves one folder and
    // deletes none, the same work for both.
    static void ForgetOlderCopies() { Win32FileSystem().RemoveTree(JoinPath(DataFolder(), L"backup1")); }

    // The baseline must leave the machine exactly as the program does, or its time measures other work.
    void Compare(const wchar_t* run, const std::set<std::wstring>& program, const std::set<std::wstring>& baseline) {
        std::vector<std::wstring> onlyProgram, onlyBaseline;
        std::set_difference(program.begin(), program.end(), baseline.begin(), baseline.end(),
                            std::back_inserter(onlyProgram));
        std::set_difference(baseline.begin(), baseline.end(), program.begin(), program.end(),
                            std::back_inserter(onlyBaseline));
        if (onlyProgram.empty() && onlyBaseline.empty()) {
            std::printf("baseline %ls leaves the machine as the program does (%zu entries compared)\n", run,
                        program.size());
            return;
        }
        faithful_ = false;
        std::printf(
            "baseline %ls differs from the program's: %zu only after the program, %zu only after the "
            "baseline\n",
            run, onlyProgram.size(), onlyBaseline.size());
        for (size_t i = 0; i < std::min<size_t>(onlyProgram.size(), 8); ++i)
            std::printf("  program:  %ls\n", onlyProgram[i].c_str());
        for (size_t i = 0; i < std::min<size_t>(onlyBaseline.size(), 8); ++i)
            std::printf("  baseline: %ls\n", onlyBaseline[i].c_str());
    }

    const Catalogue& catalogue_;
    BaselineResources resources_;
    SilentReporter reporter_;
    bool faithful_ = true;
};

struct Measured {
    Spread programActivate, programDeactivate, baselineActivate, baselineDeactivate, activate, deactivate, preview,
        previewRatio;
};

// A warm-up pair (which also holds the baseline to the program's effects when asked), then the timed pairs.
Measured Measure(Bench& bench, int pairs, bool verbose, bool compare) {
    bench.RunPair(compare);
    std::vector<double> pa, pd, ba, bd, ra, rd, pv, rp;
    if (verbose) {
        std::printf("%4s | %12s %12s %6s | %12s %12s %6s\n", "pair", "activate ms", "baseline ms", "ratio",
                    "deactivate", "baseline ms", "ratio");
    }
    for (int i = 0; i < pairs; ++i) {
        const Pair pair = bench.RunPair(false);
        pa.push_back(pair.programActivate);
        pd.push_back(pair.programDeactivate);
        ba.push_back(pair.baselineActivate);
        bd.push_back(pair.baselineDeactivate);
        ra.push_back(pair.programActivate / pair.baselineActivate);
        rd.push_back(pair.programDeactivate / pair.baselineDeactivate);
        pv.push_back(pair.preview);
        rp.push_back(pair.preview / pair.programActivate);
        if (verbose) {
            std::printf("%4d | %12.1f %12.1f %6.2f | %12.1f %12.1f %6.2f\n", i + 1, pair.programActivate,
                        pair.baselineActivate, ra.back(), pair.programDeactivate, pair.baselineDeactivate, rd.back());
        }
    }
    return {Of(pa), Of(pd), Of(ba), Of(bd), Of(ra), Of(rd), Of(pv), Of(rp)};
}

// The exponent k of the growing part of t = a + b n^k, from sizes that double: each increment is 2^k times the one
// before, so k is the least-squares slope of the increments' logarithms (base 2). "flat" when the growth over the
// sweep is within the noise; "unsteady" when an increment does not grow at all although the whole does.
std::string Exponent(const std::vector<double>& times) {
    if (times.back() - times.front() < 0.05 * times.back()) return "flat";
    std::vector<double> logs;
    for (size_t i = 1; i < times.size(); ++i) {
        const double increment = times[i] - times[i - 1];
        if (increment <= 0) return "unsteady";
        logs.push_back(std::log2(increment));
    }
    const double meanX = (static_cast<double>(logs.size()) - 1) / 2;
    double meanY = 0;
    for (double y : logs) meanY += y / static_cast<double>(logs.size());
    double covariance = 0, variance = 0;
    for (size_t i = 0; i < logs.size(); ++i) {
        covariance += (static_cast<double>(i) - meanX) * (logs[i] - meanY);
        variance += (static_cast<double>(i) - meanX) * (static_cast<double>(i) - meanX);
    }
    char text[32];
    std::snprintf(text, sizeof(text), "%.2f", covariance / variance);
    return text;
}

struct Options {
    Size size = kGoal;
    int pairs = 5;
    int sweepPairs = 3;
    bool sweeps = true;
    bool sweepsOnly = false;
    bool startUp = true;
    bool startUpOnly = false;
    std::wstring startUpAgainst;
};

Options Parse(int argc, wchar_t** argv) {
    Options options;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--pairs" && i + 1 < argc) {
            options.pairs = std::max(5, _wtoi(argv[++i]));
        } else if (arg == L"--sweep-pairs" && i + 1 < argc) {
            options.sweepPairs = std::max(1, _wtoi(argv[++i]));
        } else if (arg == L"--no-sweeps") {
            options.sweeps = false;
        } else if (arg == L"--sweeps-only") {
            options.sweepsOnly = true;
        } else if (arg == L"--no-start-up") {
            options.startUp = false;
        } else if (arg == L"--start-up-only") {
            options.startUpOnly = true;
        } else if (arg == L"--start-up-against" && i + 1 < argc) {
            options.startUpAgainst = argv[++i];
        } else {
            const int value = std::max(0, _wtoi(argv[i]));
            if (positional == 0) options.size.entries = value;
            if (positional == 1) options.size.files = value;
            if (positional == 2) options.size.installShield = value;
            ++positional;
        }
    }
    return options;
}

std::wstring Beside(const wchar_t* name) {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return JoinPath(ParentPath(path), name);
}

Spread StartUp(int pairs, const std::wstring& against) {
    RegistryKey(HKEY_LOCAL_MACHINE, L"Software\\Tarnwick\\Corvane").WriteDword(L"FirstRun", 1);
    const std::wstring program = Beside(L"Corvane.exe");
    const std::wstring bare = against.empty() ? Beside(L"corvane_same_window.exe") : against;
    TimeToVisibleWindow(program);
    TimeToVisibleWindow(bare);
    std::vector<double> ratios, programTimes, bareTimes;
    const std::string other = against.empty() ? "the same window" : ToNarrow(against);
    std::printf("\nstart to visible window (Corvane.exe against %s, alternating)\n", other.c_str());
    std::printf("%4s | %12s %12s %6s\n", "pair", "program ms", against.empty() ? "window ms" : "other ms", "ratio");
    for (int i = 0; i < pairs; ++i) {
        double programMs, bareMs;
        if (i % 2 == 0) {
            programMs = TimeToVisibleWindow(program);
            bareMs = TimeToVisibleWindow(bare);
        } else {
            bareMs = TimeToVisibleWindow(bare);
            programMs = TimeToVisibleWindow(program);
        }
        if (programMs < 0 || bareMs < 0) continue;
        programTimes.push_back(programMs);
        bareTimes.push_back(bareMs);
        ratios.push_back(programMs / bareMs);
        std::printf("%4d | %12.1f %12.1f %6.2f\n", i + 1, programMs, bareMs, ratios.back());
    }
    if (ratios.empty()) return {0, 0, 0};
    const Spread ratio = Of(ratios);
    std::printf("start-up: program median %.1f ms, %s median %.1f ms, ratio %.2f (min %.2f, max %.2f)\n",
                Of(programTimes).median, against.empty() ? "same window" : "other", Of(bareTimes).median, ratio.median,
                ratio.min, ratio.max);
    return ratio;
}

void Report(const char* what, const Spread& program, const Spread& baseline, const Spread& ratio) {
    std::printf("%s: program median %.1f ms, baseline median %.1f ms, ratio median %.2f (min %.2f, max %.2f)\n", what,
                program.median, baseline.median, ratio.median, ratio.min, ratio.max);
}

// Grows one dimension at a time over an eighth, a quarter, a half and all of its size.
void RunSweeps(const Catalogue& catalogue, Bench& bench, const Size& size, int sweepPairs) {
    struct Sweep {
        const char* name;
        int Size::*field;
    };
    // The settings files' sweep comes last: for a while after a machine of many thousand files is removed, runs
    // are slow on both sides, which made the first point of every sweep after it (and after the goal's machine)
    // slower than the next, larger one.
    const Sweep kSweeps[] = {{"uninstall entries", &Size::entries},
                             {"InstallShield folders", &Size::installShield},
                             {"settings files", &Size::files}};
    for (const Sweep& sweep : kSweeps) {
        // The rest is held at an eighth of its size, so that the swept work is most of each run's time: held at
        // full size, the swept part of an activation is a few seconds of thirty, within a loaded machine's noise.
        Size held = size;
        std::string others;
        for (const Sweep& other : kSweeps) {
            if (other.field == sweep.field) continue;
            held.*other.field = size.*other.field / 8;
            others += (others.empty() ? "" : ", ") + std::to_string(held.*other.field) + " " + other.name;
        }
        std::printf("\ngrowing the %s (with %s; medians of %d pairs after a warm-up)\n", sweep.name, others.c_str(),
                    sweepPairs);
        std::printf("%9s | %12s %12s %6s | %12s %12s %6s\n", "size", "activate ms", "baseline ms", "ratio",
                    "deactivate", "baseline ms", "ratio");
        std::vector<Measured> points;
        for (int divisor : {8, 4, 2, 1}) {
            Size grown = held;
            grown.*sweep.field = size.*sweep.field / divisor;
            Build(catalogue, grown);
            points.push_back(Measure(bench, sweepPairs, false, false));
            const Measured& m = points.back();
            std::printf("%9d | %12.1f %12.1f %6.2f | %12.1f %12.1f %6.2f\n", grown.*sweep.field,
                        m.programActivate.median, m.baselineActivate.median, m.activate.median,
                        m.programDeactivate.median, m.baselineDeactivate.median, m.deactivate.median);
        }
        auto exponent = [&](Spread Measured::*field) {
            std::vector<double> times;
            for (const Measured& point : points) times.push_back((point.*field).median);
            return Exponent(times);
        };
        std::printf("exponent over the %s: activation %s (baseline %s), deactivation %s (baseline %s)\n", sweep.name,
                    exponent(&Measured::programActivate).c_str(), exponent(&Measured::baselineActivate).c_str(),
                    exponent(&Measured::programDeactivate).c_str(), exponent(&Measured::baselineDeactivate).c_str());
    }
}

int Run(int argc, wchar_t** argv) {
    const Options options = Parse(argc, argv);
    // The start-up needs no machine: timing it alone takes seconds instead of a quarter of an hour.
    if (options.startUpOnly) {
        const Spread startUp = StartUp(std::max(15, options.pairs), options.startUpAgainst);
        std::printf("ratios: start-up %.2f\n", startUp.median);
        return 0;
    }
    const double begin = Now();
    Catalogue catalogue = BuildCatalogue();
    CreateDirectoryW((Root() + L"-log").c_str(), nullptr);
    Logger::OpenFile(JoinPath(Root() + L"-log", L"log.txt"));
    Logger::SetLevel(L"Info");
    Bench bench(catalogue);

    const Size& size = options.size;
    std::printf(
        "machine: six simulators, %d uninstall entries over both views, %d settings files, %d InstallShield "
        "folders\n",
        size.entries, size.files, size.installShield);
    // Before any machine is built: with no simulator installed, Corvane's window shows the rows the yardstick shows.
    // A start takes well under a second, and single starts spread widely on a shared machine: more pairs than the
    // activation's steady the median.
    Spread startUp{0, 0, 0};
    if (!options.sweepsOnly && options.startUp) {
        startUp = StartUp(std::max(15, options.pairs), options.startUpAgainst);
    }
    // Before the goal's machine, whose removal would slow the first sweep's first point.
    if (options.sweeps) RunSweeps(catalogue, bench, size, options.sweepPairs);
    Measured main{};
    if (!options.sweepsOnly) {
        double start = Now();
        Build(catalogue, size);
        std::printf("%sbuilt in %.1f s; a warm-up pair, then %d timed pairs (program run i over baseline run i)\n",
                    options.sweeps ? "\nthe goal's machine " : "", (Now() - start) / 1000, options.pairs);
        main = Measure(bench, options.pairs, true, true);
        Report("activation", main.programActivate, main.baselineActivate, main.activate);
        Report("deactivation", main.programDeactivate, main.baselineDeactivate, main.deactivate);
        std::printf("preview: median %.1f ms, activation median %.1f ms, ratio median %.2f (min %.2f, max %.2f)\n",
                    main.preview.median, main.programActivate.median, main.previewRatio.median, main.previewRatio.min,
                    main.previewRatio.max);
    }

    Logger::OpenFile(L"NUL");
    Clean(catalogue);
    Win32FileSystem().RemoveTree(Root() + L"-log");
    std::printf("\nthe run took %.0f s\n", (Now() - begin) / 1000);
    if (!bench.Faithful()) std::printf("the baseline does not do the program's work: the ratios are not valid\n");
    if (!options.sweepsOnly) {
        std::printf("ratios: activation %.2f deactivation %.2f start-up %.2f preview %.2f\n", main.activate.median,
                    main.deactivate.median, startUp.median, main.previewRatio.median);
    }
    return bench.Faithful() ? 0 : 1;
}

}  // namespace
}  // namespace corvane::bench

int wmain(int argc, wchar_t** argv) { return corvane::bench::Run(argc, argv); }
