#pragma once

#include <windows.h>
#include <string>
#include <vector>

namespace corvane {

// printf-style formatting into a wide string; %s takes a wide string, %i an int.
std::wstring FormatString(const wchar_t* format, ...);

// Each byte becomes the character of the same value (the C runtime's default-locale conversion).
std::wstring ToWide(const std::string& text);

// Converts with the thread's ANSI code page; used only for the update library's arguments.
std::string ToNarrow(const std::wstring& text);

// The pieces between separators, as a line reader yields them: no piece for an empty text,
// no empty last piece after a trailing separator, an empty piece between two separators in a row.
std::vector<std::wstring> SplitString(const std::wstring& text, wchar_t separator);

// The system's message for an error code, trailing white space removed, "unknown error" when it has none.
std::wstring ErrorText(DWORD code);

// Joins two path parts with exactly one backslash between them; an empty part leaves the other unchanged.
std::wstring JoinPath(const std::wstring& left, const std::wstring& right);
// True for a full path: a drive letter, a colon and a separator, or a share (\\server\share, \\?\...). An
// elevated program never acts on anything else: a relative path lands wherever the working folder is.
bool IsAbsolutePath(const std::wstring& path);

// Equal without regard to the case of ASCII letters.
bool EqualsIgnoringAsciiCase(const std::wstring& a, const std::wstring& b);

}  // namespace corvane
