// Each preview held to the activation that follows it on generated machines: the preview changes nothing, every
// change the activation makes was in it, and every item of it was done or logged as not done.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "activation/activation_preview.h"
#include "base/product.h"
#include "base/text.h"
#include "system/data_folder.h"

#include "tests/proof/machine.h"
#include "tests/support/log_capture.h"
#include "tests/support/scratch.h"

namespace corvane::proof {
namespace {

bool IsAtOrBelow(const std::wstring& path, const std::wstring& place) {
    if (place.empty() || path.size() < place.size()) return false;
    if (!EqualsIgnoringAsciiCase(path.substr(0, place.size()), place)) return false;
    return path.size() == place.size() || path[place.size()] == L'\\' || place.back() == L'\\';
}

// A snapshot's registry label ("HKLM32\path|value") as the change list names places ("HKLM (32-bit)\path"). The
// user's keys have one view.
std::wstring PlaceOfKey(const std::wstring& labelled) {
    const std::wstring key = labelled.substr(0, labelled.find(L'|'));
    const size_t slash = key.find(L'\\');
    const std::wstring label = key.substr(0, slash);
    const std::wstring path = key.substr(slash + 1);
    if (label == L"HKLM32") return L"HKLM (32-bit)\\" + path;
    if (label == L"HKLM64") return L"HKLM\\" + path;
    return L"HKCU\\" + path;
}

// Everything the activation changed, as places: files and folders by path, registry values and keys by key.
std::vector<std::wstring> ChangedPlaces(const Snapshot& before, const Snapshot& after) {
    std::set<std::wstring> changed;
    const auto compare = [&changed](const auto& a, const auto& b, bool registry) {
        for (const auto& [name, described] : a) {
            const auto other = b.find(name);
            if (other == b.end() || other->second != described) changed.insert(registry ? PlaceOfKey(name) : name);
        }
    };
    compare(before.files, after.files, false);
    compare(after.files, before.files, false);
    compare(before.registry, after.registry, true);
    compare(after.registry, before.registry, true);
    for (const std::wstring& key : after.keys) {
        if (before.keys.count(key) == 0) changed.insert(PlaceOfKey(key));
    }
    for (const std::wstring& key : before.keys) {
        if (after.keys.count(key) == 0) changed.insert(PlaceOfKey(key));
    }
    // Corvane's own records of what it made and saved are its bookkeeping; the entries it holds aside are not.
    const std::wstring store = L"HKLM\\" + std::wstring(kSimulatorStoreKeyPath);
    std::vector<std::wstring> places;
    for (const std::wstring& place : changed) {
        if (IsAtOrBelow(place, store) && place.find(L"\\Uninstall32\\") == std::wstring::npos &&
            place.find(L"\\Uninstall64\\") == std::wstring::npos) {
            continue;
        }
        places.push_back(place);
    }
    return places;
}

std::string Describe(const ChangeItem& item) { return test::Utf8(item.text); }

// What differs between two snapshots' maps, one line a name.
template <typename Map>
std::vector<std::string> Differing(const Map& before, const Map& after) {
    std::vector<std::string> lines;
    for (const auto& [name, described] : before) {
        const auto other = after.find(name);
        if (other == after.end())
            lines.push_back("gone: " + test::Utf8(name));
        else if (other->second != described)
            lines.push_back("changed: " + test::Utf8(name));
    }
    for (const auto& [name, described] : after) {
        if (before.find(name) == before.end()) lines.push_back("new: " + test::Utf8(name));
    }
    return lines;
}

std::vector<std::string> Differing(const std::set<std::wstring>& before, const std::set<std::wstring>& after) {
    std::vector<std::string> lines;
    for (const std::wstring& name : before) {
        if (after.count(name) == 0) lines.push_back("gone: " + test::Utf8(name));
    }
    for (const std::wstring& name : after) {
        if (before.count(name) == 0) lines.push_back("new: " + test::Utf8(name));
    }
    return lines;
}

// Each difference a failure of its own, naming what the preview changed.
void ExpectSame(const Snapshot& before, const Snapshot& after) {
    for (const std::string& line : Differing(before.files, after.files))
        ADD_FAILURE() << "the preview changed " << line;
    for (const std::string& line : Differing(before.registry, after.registry)) {
        ADD_FAILURE() << "the preview changed the value " << line;
    }
    for (const std::string& line : Differing(before.keys, after.keys))
        ADD_FAILURE() << "the preview changed the key " << line;
}

// The program makes its data folder at its start, before any preview can run.
void StartTheProgram() {
    const DataFolderCheck check = PrepareDataFolder(DataFolderPath());
    ASSERT_TRUE(check.failure.empty()) << test::Utf8(check.failure);
}

// The machine's snapshot with Corvane's own folder, where the safety copies go, beside it.
Snapshot TakeWithSafetyCopies(const Machine& machine) {
    Snapshot snapshot = machine.Take();
    test::SnapshotFiles(machine.BackupRoot(), &snapshot.files);
    return snapshot;
}

// CORVANE_PROOF_MACHINES makes the run larger (scripts/proof sets it).
TEST(Preview, EveryActivationDoesWhatItsPreviewSaid) {
    const int machines = EnvironmentNumber("CORVANE_PROOF_MACHINES", 12);
    MachineSize size;
    size.filesPerFolder = EnvironmentNumber("CORVANE_PROOF_FILES", 3);
    // What an earlier run left would be put back first, at the user's word: a preview cannot say that ahead.
    size.leftovers = false;
    Machine machine;
    int tried = 0;
    size_t items = 0;
    for (int index = 0; index < machines; ++index) {
        if (!InThisShard(static_cast<std::uint64_t>(index))) continue;
        ++tried;
        const std::uint32_t seed = SeedOf(index);
        SCOPED_TRACE("seed " + std::to_string(seed));
        machine.Build(seed, size);
        StartTheProgram();
        const Snapshot before = TakeWithSafetyCopies(machine);
        ChangeList preview;
        {
            test::LogCapture quiet(L"ERROR");
            preview = PreviewActivation(machine.Simulators(), machine.Target());
        }
        ExpectSame(before, TakeWithSafetyCopies(machine));
        EXPECT_FALSE(preview.refused) << (preview.notes.empty() ? "" : test::Utf8(preview.notes.front()));

        std::vector<std::string> log;
        {
            test::LogCapture capture(L"INFO");
            EXPECT_TRUE(machine.Run(true)) << "activating " << test::Utf8(machine.Target());
            log = capture.Entries();
        }
        const std::vector<std::wstring> changed = ChangedPlaces(before, TakeWithSafetyCopies(machine));

        // Every change was foretold.
        for (const std::wstring& place : changed) {
            bool foretold = false;
            for (const ChangeGroup& group : preview.groups) {
                for (const ChangeItem& item : group.items) {
                    for (const std::wstring& covered : item.places) foretold = foretold || IsAtOrBelow(place, covered);
                }
            }
            EXPECT_TRUE(foretold) << "changed without a word in the preview: " << test::Utf8(place);
        }
        // Every item was done, or the log says why not.
        for (const ChangeGroup& group : preview.groups) {
            for (const ChangeItem& item : group.items) {
                ++items;
                bool done = false;
                for (const std::wstring& covered : item.places) {
                    for (const std::wstring& place : changed) done = done || IsAtOrBelow(place, covered);
                }
                bool logged = false;
                for (const std::string& line : log) {
                    if (line.rfind("WARN", 0) != 0 && line.rfind("ERROR", 0) != 0) continue;
                    for (const std::wstring& covered : item.places) {
                        logged = logged || line.find(test::Utf8(covered)) != std::string::npos;
                    }
                }
                EXPECT_TRUE(done || logged)
                    << test::Utf8(group.title) << ": neither done nor logged: " << Describe(item);
            }
        }
        machine.RunUntilDeactivated();
    }
    std::printf("preview against run: %d machines, %zu items foretold\n", tried, items);
}

// Where an earlier run left things aside, activation first offers to put them back; the preview of it changes nothing
// either, and when it would not start it says why.
TEST(Preview, APreviewOnAMachineWithAnEarlierRunsLeftoversChangesNothingAndSaysWhy) {
    MachineSize size;
    size.leftovers = true;
    Machine machine;
    test::LogCapture quiet(L"ERROR");
    int refused = 0;
    for (int index = 0; index < 4; ++index) {
        const std::uint32_t seed = SeedOf(100 + index);
        SCOPED_TRACE("seed " + std::to_string(seed));
        machine.Build(seed, size);
        StartTheProgram();
        const Snapshot before = TakeWithSafetyCopies(machine);
        const ChangeList preview = PreviewActivation(machine.Simulators(), machine.Target());
        ExpectSame(before, TakeWithSafetyCopies(machine));
        // What an earlier run left waits beside a simulator: the run would ask to put it back first.
        if (preview.refused) {
            EXPECT_TRUE(preview.asks);
            EXPECT_FALSE(preview.notes.empty()) << "a refusal says why";
        }
        refused += preview.refused ? 1 : 0;
    }
}

}  // namespace
}  // namespace corvane::proof
