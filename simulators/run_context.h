#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "simulators/made_record.h"
#include "system/uninstall_backup.h"

namespace corvane {

class GenericSimulator;

// What one activation or deactivation shares among the simulators' operations: built once by the run and handed to
// each of them, so that what every one of them would otherwise read again (the catalogue, the uninstall entries,
// the InstallShield folder) is read once, and what stays behind is told to one place.
class RunContext {
  public:
    // The catalogue outlives the context. target: the simulator activated, or the one a deactivation gives back
    // from (none when no simulator has the recorded title). backupFolder: where the run's safety copies go (empty
    // for a deactivation).
    RunContext(const std::vector<std::shared_ptr<GenericSimulator>>& catalogue,
               std::shared_ptr<GenericSimulator> target, std::wstring backupFolder);
    RunContext(const RunContext&) = delete;
    RunContext& operator=(const RunContext&) = delete;

    const std::vector<std::shared_ptr<GenericSimulator>>& Catalogue() const { return catalogue_; }
    const std::shared_ptr<GenericSimulator>& Target() const { return target_; }
    const std::wstring& BackupFolder() const { return backupFolder_; }

    // The record of what activation made at the simulator's places, one for the whole run.
    MadeRecord& RecordOf(const GenericSimulator& simulator);
    // The uninstall-entry and InstallShield listings under the simulators' rules, read once for every simulator of
    // the run.
    UninstallListings& Listings() { return listings_; }

    // Tells the run that something of the user's stayed behind (named by where it waits), so it is not finished.
    void Stayed(std::wstring what) { stayed_.push_back(std::move(what)); }
    // What stayed, in the order told.
    const std::vector<std::wstring>& StayedBehind() const { return stayed_; }

    // Tells the run that something did not go as planned though the run goes on (a copy skipped, a folder kept, a
    // link not made), in words for the user: the run's result names it.
    void Warn(std::wstring text) { warnings_.push_back(std::move(text)); }
    // The warnings, in the order told.
    const std::vector<std::wstring>& Warnings() const { return warnings_; }

  private:
    const std::vector<std::shared_ptr<GenericSimulator>>& catalogue_;
    std::shared_ptr<GenericSimulator> target_;
    std::wstring backupFolder_;
    std::map<const GenericSimulator*, MadeRecord> records_;
    UninstallListings listings_;
    std::vector<std::wstring> stayed_;
    std::vector<std::wstring> warnings_;
};

}  // namespace corvane
