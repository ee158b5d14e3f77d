/*
 * Flattens a change list into indented plain text with CRLF line ends: the heading, each group
 * after a blank line, then the notes under a title that depends on whether the run was refused.
 */
#include "activation/change_list.h"

namespace corvane {

std::wstring ChangeListText(const ChangeList& list) {
    std::wstring text = list.heading + L"\r\n";
    for (const ChangeGroup& group : list.groups) {
        text += L"\r\n" + group.title + L"\r\n";
        if (group.items.empty()) text += L"    " + std::wstring(kNothingToChange) + L"\r\n";
        for (const ChangeItem& item : group.items) {
            text += L"    " + item.text + L"\r\n";
            for (const std::wstring& detail : item.details) text += L"        " + detail + L"\r\n";
        }
    }
    // Without notes the text ends after the last group.
    if (!list.notes.empty()) {
        text += L"\r\n" + std::wstring(list.refused ? L"Activation would not start:" : L"Left as it is:") + L"\r\n";
        for (const std::wstring& note : list.notes) text += L"    " + note + L"\r\n";
    }
    return text;
}

}  // namespace corvane
