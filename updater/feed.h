// Reading the update feed: an RSS document whose items each announce one version and its download page.
#pragma once

#include <optional>
#include <string>

#include "updater/version.h"

namespace corvane {

struct FeedItem {
    Version version;
    std::wstring versionText;   // as the feed wrote it, trimmed
    std::wstring downloadLink;  // the item's link, trimmed; may be empty
};

struct FeedReading {
    std::optional<FeedItem> newest;  // the item with the highest version (the first of equals)
    std::wstring error;              // why there is none, for the user: "it is not well-formed XML (...)" and the like
};

// The largest feed read; a bigger answer is not an update feed.
inline constexpr size_t kMaxFeedBytes = 1024 * 1024;

// An item's version is the text of its child element named "version" in any namespace prefix, or else the
// "version" attribute (any prefix) of its enclosure; its download page is its "link". Items without a readable
// version are passed over.
FeedReading ReadFeed(const std::string& bytes);

}  // namespace corvane
