#pragma once
// Slash-separated object paths such as /auth/apps: taking them apart and
// putting them together. Every function works on the text alone.

#include <string>
#include <vector>

namespace Ntwk {

// Drops one final '/' from a path longer than one character ("/" stays).
void RemoveTrailingSlash(std::string& path);
// RemoveTrailingSlash, then cuts from the last '/' on; a path whose last '/'
// is its first character becomes "/"; a path without '/' is unchanged.
void RemoveLastPathComponent(std::string& path);
// RemoveTrailingSlash, then drops the last n characters and the one before
// them, or only the last n when fewer than two characters would remain.
void RemovePathSuffix(std::size_t n, std::string& path);
// Appends '/' unless the path already ends with one (an empty path gets it),
// then the name.
void AppendPathComponent(std::string& path, const std::string& name);

// 0 for "" and "/"; otherwise the '/' characters after the first character
// plus one, less one for a final '/' ("/a/b" and "/a/b/" give 2, "a" gives 1).
int CountPathComponents(const std::string& path);
// The non-empty pieces between '/' characters, in order.
std::vector<std::string> SplitPath(const std::string& path);
// The text after the n-th '/' (from 0; negative counts from the end, -1 the
// last '/') up to the next '/'; empty when there is no such '/'.
std::string GetPathComponent(const std::string& path, int n);
// The text after the last '/', a final '/' ignored; empty for "/" and for a
// path without '/'.
std::string GetLastPathComponent(const std::string& path);
// The last component of a path that begins with '/', or the last two when
// the path ends in "/value" ("gain/value"); base (when given) gets the path
// up to and including the '/' before it. A path that is empty or does not
// begin with '/' comes back whole, with an empty base.
std::string SplitLastComponent(const std::string& path, std::string* base = nullptr);

// The path for log lines: "/" before each piece, pieces that read as an
// identifier shown by their short alias (ZovUID::ToShortName with the
// category and severity given); "" for the empty and the root path.
std::string FormatPathForDisplay(const std::string& path, int category = -1, int severity = 0);

// "file://" and the path.
std::string MakeFileURL(const std::string& path);
// The text after the last '.' of the URL's path (its query left out), or the
// whole path when it holds no '.'.
std::string GetURLExtension(const std::string& url);

} // namespace Ntwk
