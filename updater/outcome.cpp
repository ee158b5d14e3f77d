/*
 * Turns the result of a download into the verdict and the sentence shown to the user.
 * EvaluateDownload first maps the fetch kinds other than Received to failure texts, then reads the
 * feed, compares its highest version with the running one, and checks the download link last. Each
 * failure goes through FailedOutcome, so they share one opening line. Nothing here keeps state or
 * touches a window, which lets the worker thread and the user-interface thread both call it.
 */
#include "updater/outcome.h"

#include "base/text.h"
#include "updater/address.h"
#include "updater/feed.h"

namespace corvane {

std::wstring DisplayName(const HostIdentity& host) {
    return host.productName.empty() ? std::wstring(L"this program") : host.productName;
}

Outcome FailedOutcome(const std::wstring& reason) {
    Outcome outcome;
    outcome.kind = Outcome::Kind::Failed;
    outcome.text = L"Checking for updates failed.\n\n" + reason;
    return outcome;
}

Outcome EvaluateDownload(const FetchResult& fetch, const HostIdentity& host, DWORD timeoutSeconds) {
    using Kind = FetchResult::Kind;
    switch (fetch.kind) {
        case Kind::Received:
            break;
        case Kind::BadAddress:
            return FailedOutcome(L"The address of the update feed is not valid.");
        case Kind::NoConnection:
            return FailedOutcome(
                FormatString(L"The update server could not be reached. Check the network connection."
                             L"\n(%s)",
                             NetworkErrorText(fetch.error).c_str()));
        // timeoutSeconds serves this wording alone; it has no part in judging the feed.
        case Kind::TimedOut:
            return FailedOutcome(timeoutSeconds == 1
                                     ? std::wstring(L"The update server did not answer within 1 second.")
                                     : FormatString(L"The update server did not answer within %i seconds.",
                                                    static_cast<int>(timeoutSeconds)));
        case Kind::HttpStatus:
            return FailedOutcome(FormatString(L"The update server answered with HTTP status %i.", fetch.status));
        case Kind::TooLarge:
            // The text repeats the value of kMaxFeedBytes, so the two must change together.
            return FailedOutcome(L"The update feed could not be read: it is larger than 1 MB.");
        case Kind::Cancelled:
            return FailedOutcome(L"The update check was cancelled.");
    }

    // Tested before the version is dereferenced below.
    if (!host.version) return FailedOutcome(L"The version of the running program could not be read.");
    const FeedReading reading = ReadFeed(fetch.body);
    if (!reading.newest) return FailedOutcome(L"The update feed could not be read: " + reading.error + L".");

    const std::wstring name = DisplayName(host);
    const std::wstring running = FormatVersion(*host.version);
    if (!(*host.version < reading.newest->version)) {
        Outcome outcome;
        outcome.kind = Outcome::Kind::UpToDate;
        outcome.text = FormatString(L"%s %s is the newest version.", name.c_str(), running.c_str());
        return outcome;
    }
    const std::wstring newest = FormatVersion(reading.newest->version);
    // The link is judged only once a newer version is known, so a poor link on the current
    // version's item does not turn an up-to-date answer into a failure.
    if (!IsSecureDownloadLink(reading.newest->downloadLink)) {
        return FailedOutcome(
            FormatString(L"The update feed announces version %s but gives no secure (https) "
                         L"download page for it.",
                         newest.c_str()));
    }
    Outcome outcome;
    outcome.kind = Outcome::Kind::UpdateAvailable;
    outcome.text = FormatString(L"%s %s is available. You have version %s.\n\nOpen its download page in your browser?",
                                name.c_str(), newest.c_str(), running.c_str());
    outcome.downloadLink = reading.newest->downloadLink;
    return outcome;
}

}  // namespace corvane
