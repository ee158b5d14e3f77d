// Kill points: the program's activation or deactivation of the fault proof's fixed machine is ended, without any
// clean-up, exactly at its k-th file-system call (a crash, Task Manager, a forced shutdown), or inside one, part of the
// call done as the system does it step by step (a copy's new file half written, a tree half removed); the user then
// starts the program and uses it as its window offers, each run in a fresh process. Every machine must come back with
// nothing lost. What a run may leave without losing anything (a value or an empty key that was not there) is
// counted as a trace; the program's marker left in a live uninstall entry changes another program's data and fails.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include "activation/activation_preview.h"
#include "base/text.h"
#include "resources/resource_ids.h"
#include "system/file_system.h"
#include "system/registry_key.h"
#include "tests/proof/killed_run.h"
#include "tests/proof/machine.h"
#include "tests/support/kill_point.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace corvane::proof {
namespace {

constexpr DWORD kTimeoutMs = 120000;
constexpr wchar_t kSettings[] = L"Software\\Tarnwick\\Corvane";
constexpr wchar_t kLiveUninstall[] = L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr wchar_t kMarker[] = L"|__LastModified";
constexpr wchar_t kStore[] = L"\\Software\\Tarnwick\\Corvane\\";

bool EndsWith(const std::wstring& text, const std::wstring& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// killed_run.exe on the machine in the prefix: one run, ended at the call (0: run to its end); its exit code.
// Ends the run at a registry call instead of a file-system call; inside calls, call numbers the places inside them.
DWORD RunKilled(const std::wstring& title, bool activate, uint64_t call, bool registryCalls = false,
                bool insideCalls = false) {
    SetEnvironmentVariableW(L"CORVANE_KILL_SEAM", registryCalls ? L"registry" : nullptr);
    SetEnvironmentVariableW(L"CORVANE_KILL_FORM", insideCalls ? L"inside" : nullptr);
    // What it printed stays beside the programs for a look after a failure (the last run's only).
    test::ChildProcess run(
        test::BuiltProgram(L"killed_run.exe"),
        std::wstring(activate ? L"activate" : L"deactivate") + L" \"" + title + L"\" " + std::to_wstring(call),
        test::BuiltProgram(L"killed-run.txt"));
    if (!run.Started()) return STILL_ACTIVE;
    return run.Wait(kTimeoutMs);
}

// A message box the process shows.
HWND FindBox(DWORD processId) {
    for (HWND window : test::WindowsOf(processId)) {
        if (test::IsMessageBox(window)) return window;
    }
    return nullptr;
}

// The preview an activation shows before it starts, or nullptr.
HWND FindPreview(DWORD processId) {
    for (HWND window : test::WindowsOf(processId)) {
        if (!test::IsMessageBox(window) && !test::IsMainDialog(window) && test::WindowText(window) == kPreviewHeading) {
            return window;
        }
    }
    return nullptr;
}

// The text of a window of another process, waiting while its thread is busy (a run going on in a handler).
std::wstring TextOf(HWND window) {
    wchar_t buffer[256] = {};
    DWORD_PTR copied = 0;
    if (SendMessageTimeoutW(window, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(buffer), SMTO_NORMAL, kTimeoutMs,
                            &copied) == 0) {
        return L"(no answer)";
    }
    return buffer;
}

// One start of Corvane.exe, used from outside as a user would: every box it shows is read and answered with OK,
// the button is pressed when told, and the window is closed with its close box.
class ProgramRun {
  public:
    ProgramRun() : process_(test::BuiltProgram(L"Corvane.exe")) {
        window_ = test::WaitForWindow(process_.Id(), test::IsMainDialog, kTimeoutMs);
        if (window_ != nullptr) Settle();
    }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    bool Started() const { return window_ != nullptr; }
    // "&Activate" or "&Deactivate", as the button says.
    std::wstring Offered() const { return TextOf(Button()); }
    // Presses the button, and an activation's preview's Activate, and waits until its run has ended; false when the
    // run changed nothing the window shows.
    bool Press() {
        const std::wstring before = Offered();
        PostMessageW(window_, WM_COMMAND, MAKEWPARAM(IDC_ACTIVATE_BUTTON, BN_CLICKED),
                     reinterpret_cast<LPARAM>(Button()));
        const ULONGLONG deadline = GetTickCount64() + kTimeoutMs;
        HWND answered = nullptr;
        while (Offered() == before && FindBox(process_.Id()) == nullptr && GetTickCount64() < deadline) {
            const HWND preview = FindPreview(process_.Id());
            if (preview != nullptr && preview != answered) {
                test::PressButton(preview, IDOK);
                answered = preview;
            }
            Sleep(20);
        }
        Settle();
        return Offered() != before;
    }
    // Closes the window; the exit code.
    DWORD Close() {
        test::PressButton(window_, IDCANCEL);
        return process_.Wait(kTimeoutMs);
    }
    // Each box's text, in the order they came.
    const std::vector<std::wstring>& Boxes() const { return boxes_; }

  private:
    HWND Button() const { return GetDlgItem(window_, IDC_ACTIVATE_BUTTON); }

    // Until the program waits in its message loop with no run going: a message sent to the window returns only
    // once its thread takes messages again (the loop, or a box's), a run's progress stands in the place of the hint
    // under the list, and a box found then is answered.
    void Settle() {
        const ULONGLONG deadline = GetTickCount64() + kTimeoutMs;
        for (int quiet = 0; quiet < 2 && GetTickCount64() < deadline;) {
            DWORD_PTR result = 0;
            SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_NORMAL, kTimeoutMs, &result);
            HWND box = FindBox(process_.Id());
            if (box == nullptr) {
                quiet = IsWindowVisible(GetDlgItem(window_, IDC_LIST_HINT)) ? quiet + 1 : 0;
                Sleep(50);
                continue;
            }
            quiet = 0;
            boxes_.push_back(test::WindowText(box) + L" | " + test::MessageBoxText(box));
            test::PressButton(box, IDOK);
            const ULONGLONG deadline = GetTickCount64() + kTimeoutMs;
            while (IsWindow(box) && GetTickCount64() < deadline) Sleep(20);
        }
    }

    test::ChildProcess process_;
    HWND window_ = nullptr;
    std::vector<std::wstring> boxes_;
};

// What a machine kept that it did not have before, without anything of the user's lost.
struct Traces {
    int markers = 0;    // the program's __LastModified left in a live uninstall entry: another program's data changed
    int values = 0;     // a value that was not there before (a LangID, say)
    int emptyKeys = 0;  // a key without values that was not there before
};

// Takes the traces out of a snapshot taken after the runs, counting them; what remains is compared as usual. The
// markers are named in `markerLines`, the other traces in `seen`.
Traces TakeOutTraces(const Snapshot& before, Snapshot* after, std::vector<std::string>* markerLines,
                     std::set<std::wstring>* seen) {
    Traces traces;
    for (auto value = after->registry.begin(); value != after->registry.end();) {
        if (before.registry.count(value->first) != 0) {
            ++value;
            continue;
        }
        if (EndsWith(value->first, kMarker) && value->first.find(kLiveUninstall) != std::wstring::npos) {
            ++traces.markers;
            markerLines->push_back("marker left in a live uninstall entry: " + test::Utf8(value->first));
        } else {
            ++traces.values;
            seen->insert(L"value " + value->first);
        }
        value = after->registry.erase(value);
    }
    for (const std::wstring& key : after->keys) {
        // The program's own store keeps the emptied records and entry stores of every run on purpose.
        if (before.keys.count(key) != 0 || key.find(kStore) != std::wstring::npos) continue;
        const std::wstring prefix = key + L"|";
        const auto next = after->registry.lower_bound(prefix);
        const bool hasValues = next != after->registry.end() && next->first.compare(0, prefix.size(), prefix) == 0;
        if (hasValues) continue;
        ++traces.emptyKeys;
        seen->insert(L"empty key " + key);
    }
    return traces;
}

// Whether the user's files and registry values are exactly as they were (the program's own store aside).
bool Untouched(const Snapshot& before, const Snapshot& now) {
    const auto outsideStore = [](const Snapshot& snapshot) {
        std::map<std::wstring, std::string> values;
        for (const auto& [name, data] : snapshot.registry) {
            if (name.find(kStore) == std::wstring::npos) values.emplace(name, data);
        }
        return values;
    };
    return before.files == now.files && outsideStore(before) == outsideStore(now);
}

struct Phase {
    const char* name;
    bool duringActivation;
    bool registryCalls;
    bool insideCalls;  // ended inside a call, part of it done, instead of before it
};

struct Tally {
    int tried = 0;
    int held = 0;
    int markers = 0;
    int values = 0;
    int emptyKeys = 0;
    int raised = 0;
    int pastEnd = 0;
    int afterCall = 0;  // inside a call that reached no place to be interrupted at: ended right after it
};

class KillPointTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The test file system keeps its links in the process that made them: a killed one takes them along.
        if (PlatformLinks() != Machine::Links::Real) GTEST_SKIP() << "kill points need real links and junctions";
        // The fault proof's fixed machine.
        size_.filesPerFolder = 1;
        size_.depth = 0;
        size_.uninstallEntries = 3;
    }

    // The fixed machine, its settings as a user's who chose the target and saw the welcome; the snapshot of it.
    // With an earlier copy, the data folder also holds an earlier activation's safety copies and the settings keep
    // one, so that the activation's rotation removes a tree.
    Snapshot Build(bool earlierCopy = false) {
        machine_.Build(kSeed, size_);
        RegistryKey settings(HKEY_LOCAL_MACHINE, kSettings);
        settings.WriteDword(L"FirstRun", 1);
        settings.WriteString(L"TargetTitle", machine_.Target());
        if (earlierCopy) {
            settings.WriteDword(L"BackupLimit", 1);
            const std::wstring copies = JoinPath(machine_.BackupRoot(), L"Corvane\\backup");
            for (const wchar_t* name : {L"Prepar3D v3\\UserFiles\\f0 plain.pln", L"Prepar3D v5\\Root\\Cameras.cfg",
                                        L"Prepar3D v5\\Root\\scenery.cfg"}) {
                test::WriteBytes(JoinPath(copies, name), "[General]\r\n");
            }
        }
        return machine_.Take();
    }

    // Calls (or places inside calls) one activation and one deactivation of the fixed machine make.
    std::pair<uint64_t, uint64_t> CountCalls(bool registryCalls, bool insideCalls = false) {
        Build(insideCalls && !registryCalls);
        const DWORD activation = RunKilled(machine_.Target(), true, 0, registryCalls, insideCalls);
        const DWORD deactivation = RunKilled(machine_.Target(), false, 0, registryCalls, insideCalls);
        EXPECT_EQ(activation & ~kRunCallsMask, kRunFinished);
        EXPECT_EQ(deactivation & ~kRunCallsMask, kRunFinished);
        return {activation & kRunCallsMask, deactivation & kRunCallsMask};
    }

    // The differences from the machine as it was, after taking out the traces (added to the tally).
    // Without a tally the traces are only taken out (the markers still named).
    std::vector<std::string> Compare(const Snapshot& before, Tally* tally, std::set<std::wstring>* seen) {
        Snapshot after = machine_.Take();
        std::vector<std::string> lines;
        std::set<std::wstring> keys;
        const Traces traces = TakeOutTraces(before, &after, &lines, &keys);
        if (tally != nullptr) {
            tally->markers += traces.markers;
            tally->values += traces.values;
            tally->emptyKeys += traces.emptyKeys;
            seen->insert(keys.begin(), keys.end());
        }
        for (const std::string& line : machine_.Differences(before, after)) lines.push_back(line);
        return lines;
    }

    // One run killed at call k and the user's runs after it; every difference found on the way.
    std::vector<std::string> TryPoint(const Phase& phase, uint64_t k, Tally* tally, std::set<std::wstring>* seen) {
        const Snapshot before = Build(phase.insideCalls && !phase.registryCalls);
        std::vector<std::string> lines;
        if (!phase.duringActivation && (RunKilled(machine_.Target(), true, 0) & ~kRunCallsMask) != kRunFinished) {
            lines.push_back("the activation before the killed deactivation did not run through");
        }
        const DWORD killed =
            RunKilled(machine_.Target(), phase.duringActivation, k, phase.registryCalls, phase.insideCalls);
        if ((killed & ~kRunCallsMask) == kRunRaised) ++tally->raised;
        if (killed == test::kKilledAfterCallExitCode) ++tally->afterCall;
        // A run's registry calls vary by a few (a restore compares last-write times to the second): a point past
        // the end of a shorter run ran it whole.
        const bool pastEnd = (phase.registryCalls || phase.insideCalls) && (killed & ~kRunCallsMask) == kRunFinished &&
                             (killed & kRunCallsMask) < k;
        if (pastEnd) ++tally->pastEnd;
        if (!pastEnd && killed != test::kKilledExitCode && killed != test::kKilledAfterCallExitCode &&
            (killed & ~kRunCallsMask) != kRunRaised) {
            lines.push_back("the run was not killed at the call (exit code " + std::to_string(killed) + ")");
        }

        // The user starts the program again, answers what it says, and uses the button as the window offers.
        // A window that says inactive must be true: after a box that said every simulator is put back the machine
        // is whole already, and otherwise the killed run changed nothing of the user's yet (or it is whole). After
        // a killed activation the user goes on to activate, then deactivates.
        ProgramRun program;
        if (!program.Started()) return {"the program did not start"};
        if (program.Offered() == L"&Activate") {
            const std::vector<std::string> differences = Compare(before, nullptr, nullptr);
            if (!program.Boxes().empty()) {
                for (const std::string& line : differences) {
                    lines.push_back("after the start's own deactivation, " + line);
                }
            } else if (!differences.empty() && !Untouched(before, machine_.Take())) {
                lines.push_back("the window says inactive on a machine the killed run changed, where " +
                                differences.front());
            }
            if (phase.duringActivation) {
                if (!program.Press()) lines.push_back("activating again changed nothing");
                if (!program.Press()) lines.push_back("deactivating changed nothing");
            }
        } else if (!program.Press()) {
            lines.push_back("deactivating changed nothing");
        }
        for (const std::wstring& box : program.Boxes()) {
            const std::wstring activation = L"Corvane | The last activation of " + machine_.Target() +
                                            L" did not finish.\n\nCorvane will now put every simulator back.";
            const std::wstring deactivation = L"Corvane | The last deactivation of " + machine_.Target() +
                                              L" did not finish.\n\nCorvane will now finish it.";
            // Each run that went through ends with its result, which has no warning to give here.
            const std::wstring activated = L"Corvane | " + machine_.Target() + L" is now the target.";
            const std::wstring deactivated = L"Corvane | " + machine_.Target() + L" is no longer the target.";
            if (box == activated || box == deactivated) continue;
            if (box != (phase.duringActivation ? activation : deactivation)) {
                lines.push_back("unexpected box: " + test::Utf8(box));
            }
        }
        const std::wstring offered = program.Offered();
        const DWORD exitCode = program.Close();
        if (offered != L"&Activate") lines.push_back("the window still offers " + test::Utf8(offered));
        if (exitCode != 0) lines.push_back("the program ended with " + std::to_string(exitCode));
        for (const std::string& line : Compare(before, tally, seen)) lines.push_back(line);
        return lines;
    }

    static constexpr std::uint32_t kSeed = 0x5EED0003u;
    MachineSize size_;
    Machine machine_{Machine::Links::Real};
};

// CORVANE_PROOF_KILL_POINTS bounds the points tried in each phase, spread evenly from the first call to the last
// (every call when it is at least the count). To look at some points again, CORVANE_PROOF_KILL_PHASE keeps only the
// phases whose names contain it, and CORVANE_PROOF_KILL_FIRST and CORVANE_PROOF_KILL_LAST bound the calls tried. The
// phases inside calls take fewer: half as many inside file-system calls, a quarter inside registry calls, whose places
// are mostly creations of keys that already stand. Those inside file-system calls run on the machine with an earlier
// activation's safety copies, so that a tree is removed.
TEST_F(KillPointTest, EveryKillPointEndsWithNothingLost) {
    const auto [activationCalls, deactivationCalls] = CountCalls(false);
    const auto [activationRegistryCalls, deactivationRegistryCalls] = CountCalls(true);
    const auto [activationPlaces, deactivationPlaces] = CountCalls(false, true);
    const auto [activationRegistryPlaces, deactivationRegistryPlaces] = CountCalls(true, true);
    // A deactivation of this machine only moves, removes and makes links: no call of its file system has a place
    // inside, so its phase may find none.
    for (uint64_t counted : {activationCalls, deactivationCalls, activationRegistryCalls, deactivationRegistryCalls,
                             activationPlaces, activationRegistryPlaces, deactivationRegistryPlaces}) {
        ASSERT_GT(counted, 0u);
    }
    const uint64_t points = static_cast<uint64_t>(EnvironmentNumber("CORVANE_PROOF_KILL_POINTS", 16));
    const uint64_t first = static_cast<uint64_t>(EnvironmentNumber("CORVANE_PROOF_KILL_FIRST", 1));
    const uint64_t last = static_cast<uint64_t>(EnvironmentNumber("CORVANE_PROOF_KILL_LAST", INT_MAX));
    const char* const only = std::getenv("CORVANE_PROOF_KILL_PHASE");
    const Phase phases[] = {{"killed during activation", true, false, false},
                            {"killed during deactivation", false, false, false},
                            {"killed at a registry call during activation", true, true, false},
                            {"killed at a registry call during deactivation", false, true, false},
                            {"killed inside a file-system call during activation", true, false, true},
                            {"killed inside a file-system call during deactivation", false, false, true},
                            {"killed inside a registry call during activation", true, true, true},
                            {"killed inside a registry call during deactivation", false, true, true}};
    for (const Phase& phase : phases) {
        if (only != nullptr && *only != '\0' && std::strstr(phase.name, only) == nullptr) continue;
        SCOPED_TRACE(phase.name);
        const uint64_t calls =
            phase.insideCalls
                ? (phase.registryCalls
                       ? (phase.duringActivation ? activationRegistryPlaces : deactivationRegistryPlaces)
                       : (phase.duringActivation ? activationPlaces : deactivationPlaces))
                : (phase.registryCalls ? (phase.duringActivation ? activationRegistryCalls : deactivationRegistryCalls)
                                       : (phase.duringActivation ? activationCalls : deactivationCalls));
        Tally tally;
        std::set<std::wstring> seen;
        const uint64_t phasePoints =
            !phase.insideCalls ? points : (phase.registryCalls ? (points + 3) / 4 : (points + 1) / 2);
        uint64_t index = 0;
        for (uint64_t k : test::SpreadPoints(calls, phasePoints)) {
            if (k < first || k > last || !InThisShard(index++)) continue;
            SCOPED_TRACE("call " + std::to_string(k));
            const std::vector<std::string> lines = TryPoint(phase, k, &tally, &seen);
            ++tally.tried;
            if (lines.empty()) ++tally.held;
            for (const std::string& line : lines) ADD_FAILURE() << line;
        }
        if (phase.insideCalls) {
            std::printf(
                "kills, %s: %llu places inside calls, %d points tried, %d ended with nothing lost, %d runs raised, %d "
                "past the end of the run, %d ended right after a call with no place reached; traces: %d markers left "
                "in live uninstall entries, %d values and %d empty keys that were not there\n",
                phase.name, static_cast<unsigned long long>(calls), tally.tried, tally.held, tally.raised,
                tally.pastEnd, tally.afterCall, tally.markers, tally.values, tally.emptyKeys);
        } else {
            std::printf(
                "kills, %s: %llu calls, %d points tried, %d ended with nothing lost, %d runs raised, %d past the end "
                "of the run; traces: %d markers left in live uninstall entries, %d values and %d empty keys that were "
                "not there\n",
                phase.name, static_cast<unsigned long long>(calls), tally.tried, tally.held, tally.raised,
                tally.pastEnd, tally.markers, tally.values, tally.emptyKeys);
        }
        for (const std::wstring& trace : seen) {
            std::printf("kills, %s: trace: %s\n", phase.name, test::Utf8(trace).c_str());
        }
    }
}

// A process ended inside a write or a copy, its new file made beside the destination and half written, leaves the
// destination as it was and nothing beside it (a half-written new file stayed in the user's folder for good).
TEST(KilledInsideAWrite, LeavesTheDestinationAsItWasAndNothingBeside) {
    struct Case {
        const char* name;
        bool copy;
    };
    for (const Case& row : {Case{"write", false}, Case{"copy", true}}) {
        SCOPED_TRACE(row.name);
        test::ScratchFolder folder;
        const std::wstring destination = folder / L"Prepar3D.exe";
        const std::wstring source = folder / L"source.bin";
        test::WriteBytes(destination, "the user's own bytes");
        test::WriteBytes(source, std::string(4096, 's'));
        const std::wstring arguments =
            row.copy ? L"copy \"" + source + L"\" \"" + destination + L"\"" : L"write \"" + destination + L"\"";
        test::ChildProcess run(test::BuiltProgram(L"killed_run.exe"), arguments);
        ASSERT_TRUE(run.Started());
        // Ended inside the call, not after it.
        EXPECT_EQ(run.Wait(kTimeoutMs), test::kKilledExitCode);
        EXPECT_EQ(test::ReadBytes(destination), "the user's own bytes");
        std::map<std::wstring, std::string> files;
        test::SnapshotFiles(folder.Path(), &files);
        std::set<std::wstring> names;
        for (const auto& [path, bytes] : files) names.insert(path);
        EXPECT_EQ(names, (std::set<std::wstring>{destination, source}));
    }
}

// The proof's own sorting: each kind of trace is counted apart, the marker in a live entry is named, and no trace
// hides a loss beside it.
TEST(KillTraces, TracesAreCountedApartAndHideNoLoss) {
    Machine machine(PlatformLinks());
    MachineSize size;
    size.filesPerFolder = 1;
    size.depth = 0;
    // Without an earlier run's leftovers, which the comparison expects put back.
    size.leftovers = false;
    machine.Build(0x5EED0003u, size);
    const Snapshot before = machine.Take();
    std::wstring entry;  // label\path of one live uninstall entry of the machine's
    for (const auto& [value, data] : before.registry) {
        if (value.find(L"\\Uninstall\\{PROOF-") != std::wstring::npos) {
            entry = value.substr(0, value.find(L'|'));
            break;
        }
    }
    ASSERT_FALSE(entry.empty());
    const bool view32 = entry.rfind(L"HKLM32\\", 0) == 0;
    const std::wstring path = entry.substr(entry.find(L'\\') + 1);
    RegistryKey live(HKEY_LOCAL_MACHINE, path, view32);
    live.WriteString(L"__LastModified", L"2026-12-18 22:00:00");
    live.WriteDword(L"LangID", 1033);
    RegistryKey(HKEY_LOCAL_MACHINE, JoinPath(ParentPath(path), L"{PROOF-EMPTY}"), view32);
    std::wstring file;
    for (const auto& [name, described] : before.files) {
        if (described.rfind("file ", 0) == 0 && name.find(L"corvane-tests") != std::wstring::npos) file = name;
    }
    ASSERT_FALSE(file.empty());
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    ASSERT_TRUE(DeleteFileW(file.c_str()));

    Snapshot after = machine.Take();
    std::vector<std::string> markers;
    std::set<std::wstring> seen;
    const Traces traces = TakeOutTraces(before, &after, &markers, &seen);
    EXPECT_EQ(traces.markers, 1);
    EXPECT_EQ(traces.values, 1);
    EXPECT_EQ(traces.emptyKeys, 1);
    EXPECT_EQ(markers, (std::vector<std::string>{"marker left in a live uninstall entry: " + test::Utf8(entry) +
                                                 "|__LastModified"}));
    EXPECT_EQ(seen, (std::set<std::wstring>{L"value " + entry + L"|LangID",
                                            L"empty key " + JoinPath(ParentPath(entry), L"{PROOF-EMPTY}")}));
    EXPECT_EQ(machine.Differences(before, after), (std::vector<std::string>{"lost: " + test::Utf8(file)}));
}

}  // namespace
}  // namespace corvane::proof
