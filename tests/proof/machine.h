#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "activation/activation_controller.h"
#include "simulators/catalogue.h"
#include "system/registry_key.h"
#include "tests/support/test_file_system.h"

namespace corvane::proof {

// How much a generated machine holds.
struct MachineSize {
    int filesPerFolder = 3;
    int bytesPerFile = 64;
    int depth = 2;  // nested folder levels below each data folder
    int uninstallEntries = 6;
    bool leftovers = true;  // parts of an earlier, interrupted run
};

// Every file and folder below the machine's roots (path -> kind, attributes and bytes; links as their target) and
// every registry value under the keys the program touches (label\key|name -> type and data). Empty keys do not count
// as a difference; `keys` names every key walked (label\key), for the proofs that count the empty keys a run leaves.
struct Snapshot {
    std::map<std::wstring, std::string> files;
    std::map<std::wstring, std::string> registry;
    std::set<std::wstring> keys;
};

// A part of an earlier, interrupted run left on the machine: the backup sibling holds what belongs at home.
struct Leftover {
    std::wstring home;
    std::wstring backup;
};

// Records every message and question, and answers as the comment below says.
class ProofReporter : public ActivationReporter {
  public:
    void ShowMessage(const std::wstring& text, const std::wstring&, UINT) override { messages.push_back(text); }
    // As a user who takes the offer to deactivate before an activation (what an earlier run left is put back
    // first) and never leaves things as they are.
    bool AskYesNo(const std::wstring& text, const std::wstring& caption) override {
        messages.push_back(text);
        const bool deactivateFirst = caption == L"Deactivate first";
        if (deactivateFirst) ++offersTaken;
        return deactivateFirst;
    }
    void UpdateTargetControls(const std::wstring&, bool) override {}
    std::vector<std::wstring> messages;
    int offersTaken = 0;
};

// A whole machine generated from a seed: which simulators are installed, their folders' contents (nested, read-only
// and hidden files, names in several scripts), launch documents, uninstall entries that do and do not match, and
// leftovers of an earlier run. It lives below C:\corvane-tests\proof and in the simulators' own places; Clean
// removes all of it.
class Machine {
  public:
    // Where the machine's links live: in the test file system (which can also fail and hold calls), or on the
    // platform itself (real links and junctions; only where the platform has them).
    enum class Links { TestFileSystem, Real };

    explicit Machine(Links links = Links::TestFileSystem);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Builds the machine that this random-number start value gives, on a fresh test file system (installed by the
    // object) or on the platform's own.
    void Build(std::uint32_t seed, const MachineSize& size);
    // Removes everything a machine may occupy, whatever state a run left it in.
    void Clean();

    // The targetable simulator chosen for this machine.
    const std::wstring& Target() const { return target_; }
    // The test file system; only for a machine whose links live there.
    test::TestFileSystem& Fs() { return *fs_; }
    // The file system the program runs on: the one to plant links with.
    FileSystem& Files() { return fs_ ? static_cast<FileSystem&>(*fs_) : Win32FileSystem(); }
    Links LinkKind() const { return links_; }
    // Links below the machine's roots, of any kind (after a round trip: none of the program's may remain).
    size_t LinkCount() const;
    // The user's own links that the machine holds; each must outlive every run.
    size_t StrayLinks() const { return strayLinks_.size(); }
    const Catalogue& Simulators() const { return catalogue_; }
    std::shared_ptr<GenericSimulator> Sim(const std::wstring& title) const;

    Snapshot Take() const;

    // One run of the program's button. An exception escaping it is what the message loop would report: it is
    // caught here and counted in `exceptions`.
    bool Run(bool activate);
    // After a run that went wrong, the user clicks what the button offers until everything is deactivated.
    void RunUntilDeactivated();
    // Makes the changes a user may make to the active target, chosen by the seed: its fsx.exe replaced by a file of
    // the user's, its registry location moved. Each is written into *expected, the snapshot that the machine after
    // deactivation is compared with.
    void ChangeWhileActive(std::uint32_t seed, Snapshot* expected);
    int exceptions = 0;
    // The target state the program recorded (what its button offers next).
    bool Active() const { return active_; }

    // What differs between a snapshot before a round trip and one after it, leaving out what the program keeps on
    // purpose: launch documents it created or repaired (and the kept copies of replaced ones), empty folders it
    // created as link targets, links and backups of an earlier run it undid; the user's own links are expected as
    // they were. Each line names one difference.
    std::vector<std::string> Differences(const Snapshot& before, const Snapshot& after) const;

    // The roots the snapshot walks.
    std::vector<std::wstring> FileRoots() const;
    std::wstring SimsRoot() const;
    std::wstring BackupRoot() const;

  private:
    void BuildFolder(std::mt19937& random, const std::wstring& folder, int depth, const MachineSize& size);
    void BuildLaunchDocuments(std::mt19937& random, const std::wstring& folder);
    void BuildUninstallEntries(std::mt19937& random, const MachineSize& size,
                               const std::vector<std::wstring>& installFolders);
    void BuildLeftovers(std::mt19937& random);
    // Another Prepar3D's folder of the kind, chosen by the random stream; empty when there is none.
    std::wstring SharedFolder(std::mt19937& random, const GenericSimulator& simulator, FolderKind kind) const;

    Links links_;
    Catalogue catalogue_;
    std::unique_ptr<test::TestFileSystem> fs_;
    std::unique_ptr<test::ScopedFileSystem> installed_;
    std::unique_ptr<RegistryKey> settings_;
    std::wstring target_;
    std::vector<Leftover> leftovers_;
    std::vector<std::wstring> strayLinks_;
    bool active_ = false;
    ProofReporter reporter_;
};

// Real links where the platform has symbolic links and junctions, the test file system elsewhere.
Machine::Links PlatformLinks();
// "real links" or "test file system", for the figures a proof prints.
const char* LinksName(Machine::Links links);

// Random bytes of a given length, every byte value possible.
std::string RandomBytes(std::mt19937& random, int length);

// The index-th start value of a fixed series for the random numbers (the same series on every run).
std::uint32_t SeedOf(int index);

// A whole number from the environment, or the fallback when unset or unreadable.
int EnvironmentNumber(const char* name, int fallback);

// Whether the index-th point of a proof's series is this process's to try. CORVANE_PROOF_SHARD "i/n" gives it every
// n-th point from the i-th, so that n processes in prefixes of their own share a long run; unset, every point.
bool InThisShard(std::uint64_t index);

}  // namespace corvane::proof
