// What an update check found, in the words the user is told.
#pragma once

#include <string>

#include "updater/feed_download.h"
#include "updater/version.h"

namespace corvane {

struct Outcome {
    enum class Kind { UpToDate, UpdateAvailable, Failed };
    Kind kind = Kind::Failed;
    std::wstring text;          // the message shown and recorded
    std::wstring downloadLink;  // for UpdateAvailable: an https address
};

// The program's name in messages: the host's product name, or a neutral word when it has none.
std::wstring DisplayName(const HostIdentity& host);

// A failed check: "Checking for updates failed." and the reason on a line of its own.
Outcome FailedOutcome(const std::wstring& reason);

// Judges a finished download against the running program's version. A newer version is offered only with an
// https download page.
Outcome EvaluateDownload(const FetchResult& fetch, const HostIdentity& host, DWORD timeoutSeconds);

}  // namespace corvane
