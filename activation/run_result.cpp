/*
 * Puts a finished run's result into words for the user; RunResultText starts from RunResultHeading
 * and adds the warnings, if there are any.
 */
#include "activation/run_result.h"

#include "base/text.h"

namespace corvane {

std::wstring RunResultHeading(const RunResult& result) {
    std::wstring heading;
    if (result.activated) {
        heading = result.title + L" is now the target";
    } else if (result.title.empty()) {
        heading = L"No simulator is the target any more";
    } else {
        heading = result.title + L" is no longer the target";
    }
    const size_t count = result.warnings.size();
    if (count == 0) return heading + L".";
    // No full stop here, because RunResultText goes on with a colon: ", with 2 warnings:".
    return heading + FormatString(L", with %u warning%s", static_cast<unsigned>(count), count == 1 ? L"" : L"s");
}

std::wstring RunResultText(const RunResult& result, size_t shown) {
    std::wstring text = RunResultHeading(result);
    if (result.warnings.empty()) return text;
    text += L":";
    for (size_t i = 0; i < result.warnings.size() && i < shown; ++i) text += L"\n\u2022 " + result.warnings[i];
    // With 7 warnings and shown at 5, five are listed and the log is said to name 2 more.
    if (result.warnings.size() > shown) {
        const size_t more = result.warnings.size() - shown;
        text += FormatString(L"\n\nThe log names %u more.", static_cast<unsigned>(more));
    }
    return text;
}

}  // namespace corvane
