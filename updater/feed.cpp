#include "updater/feed.h"

#include <pugixml.hpp>

#include <cstring>
#include <cwctype>

#include "base/text.h"

namespace corvane {

namespace {

// The part of a qualified XML name after its prefix.
bool HasLocalName(const char* qualified, const char* local) {
    const char* colon = std::strrchr(qualified, ':');
    return std::strcmp(colon != nullptr ? colon + 1 : qualified, local) == 0;
}

std::wstring Utf8ToWide(const char* text) {
    const int length = static_cast<int>(std::strlen(text));
    if (length == 0) return std::wstring();
    const int size = MultiByteToWideChar(CP_UTF8, 0, text, length, nullptr, 0);
    if (size <= 0) return std::wstring();
    std::wstring result(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, length, result.data(), size);
    return result;
}

std::wstring TrimmedText(const char* text) {
    std::wstring wide = Utf8ToWide(text);
    size_t begin = 0;
    size_t end = wide.size();
    while (begin < end && std::iswspace(wide[begin])) ++begin;
    while (end > begin && std::iswspace(wide[end - 1])) --end;
    return wide.substr(begin, end - begin);
}

pugi::xml_node ChildByLocalName(pugi::xml_node parent, const char* local) {
    for (pugi::xml_node child : parent.children()) {
        if (child.type() == pugi::node_element && HasLocalName(child.name(), local)) return child;
    }
    return pugi::xml_node();
}

std::wstring ItemVersionText(pugi::xml_node item) {
    if (pugi::xml_node element = ChildByLocalName(item, "version")) return TrimmedText(element.child_value());
    if (pugi::xml_node enclosure = ChildByLocalName(item, "enclosure")) {
        for (pugi::xml_attribute attribute : enclosure.attributes()) {
            if (HasLocalName(attribute.name(), "version")) return TrimmedText(attribute.value());
        }
    }
    return std::wstring();
}

}  // namespace

FeedReading ReadFeed(const std::string& bytes) {
    FeedReading reading;
    if (bytes.size() > kMaxFeedBytes) {
        reading.error = L"it is larger than 1 MB";
        return reading;
    }
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(bytes.data(), bytes.size());
    if (!parsed) {
        reading.error = FormatString(L"it is not well-formed XML (%s at byte %i)", ToWide(parsed.description()).c_str(),
                                     static_cast<int>(parsed.offset));
        return reading;
    }
    pugi::xml_node rss = document.document_element();
    if (!HasLocalName(rss.name(), "rss") || !ChildByLocalName(rss, "channel")) {
        reading.error = L"it is not an RSS feed";
        return reading;
    }
    for (pugi::xml_node item : ChildByLocalName(rss, "channel").children()) {
        if (item.type() != pugi::node_element || !HasLocalName(item.name(), "item")) continue;
        const std::wstring versionText = ItemVersionText(item);
        const std::optional<Version> version = ParseVersion(versionText);
        if (!version) continue;
        if (reading.newest && !(reading.newest->version < *version)) continue;
        std::wstring link;
        if (pugi::xml_node linkElement = ChildByLocalName(item, "link")) link = TrimmedText(linkElement.child_value());
        reading.newest = FeedItem{*version, versionText, link};
    }
    if (!reading.newest) reading.error = L"it announces no version";
    return reading;
}

}  // namespace corvane
