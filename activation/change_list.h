#pragma once

#include <string>
#include <vector>

namespace corvane {

// One thing a run changes, or changed, in words, with the places it covers.
struct ChangeItem {
    std::wstring text;
    // Shown when the item is opened: the display names of the uninstall entries it moves, say.
    std::vector<std::wstring> details;
    // The paths and registry places ("HKLM\...", "HKLM (32-bit)\...") it changes; what lies below one is covered too.
    std::vector<std::wstring> places;
};

// The items of one simulator, or of the run as a whole, in the order the run makes them.
struct ChangeGroup {
    std::wstring title;
    // None: the group has nothing to change, and says so.
    std::vector<ChangeItem> items;
};

// What a run will change, or what an active target has changed, grouped.
struct ChangeList {
    std::wstring heading;
    std::vector<ChangeGroup> groups;
    // What the run would leave as it is, and why; or why it would not start at all.
    std::vector<std::wstring> notes;
    // The run would stop before changing anything (a simulator in use, say): notes say why.
    bool refused = false;
    // The run would stop to ask the user first (whether to put back what an earlier run left); the question is among
    // the notes. Only the run itself can ask it: a refused preview that asks is answered by starting the run, which
    // asks and then stops before activating.
    bool asks = false;
};

// The text a group with nothing to change shows.
inline constexpr wchar_t kNothingToChange[] = L"Nothing to change.";

// The whole list as plain text, one line an item, details indented below it: what Copy puts on the clipboard.
std::wstring ChangeListText(const ChangeList& list);

}  // namespace corvane
