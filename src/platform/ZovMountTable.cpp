/*
 * Turns the text of a mountinfo table into entries. Read fetches the text and passes it to Parse,
 * which splits each line at blanks, finds the separator, checks the numbers and then unescapes the
 * path, type and source fields. A malformed line is skipped without affecting the others.
 */
#include "platform/ZovMountTable.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::vector<std::string> SplitFields(const std::string& line)
{
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string field;
    while (in >> field)
        fields.push_back(field);
    return fields;
}

// Accepts the text only if strtol consumes all of it, so "12a" fails. Empty text is refused first,
// as strtol would stop at its end and look successful.
bool ParseInt(const std::string& text, long& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    out = std::strtol(text.c_str(), &end, 10);
    return end && *end == '\0';
}

bool IsOctal(char c)
{
    return c >= '0' && c <= '7';
}

} // namespace

bool ZovMountEntry::IsReadOnly() const
{
    // Compares whole options, so "errors=remount-ro" does not count as "ro".
    std::istringstream in(mMountOptions);
    std::string option;
    while (std::getline(in, option, ','))
        if (option == "ro")
            return true;
    return false;
}

std::string ZovMountTable::ReadText(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Decodes in one pass and does not look at its own output again: "\134040" becomes the text
// "\040", not a blank. A backslash without three octal digits after it is kept.
std::string ZovMountTable::Unescape(const std::string& field)
{
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && IsOctal(field[i + 1]) &&
            IsOctal(field[i + 2]) && IsOctal(field[i + 3])) {
            // Each digit gives three bits: for "\040", 4 << 3 is 32, a blank.
            out.push_back(static_cast<char>(((field[i + 1] - '0') << 6) |
                                            ((field[i + 2] - '0') << 3) | (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

std::vector<ZovMountEntry> ZovMountTable::Parse(const std::string& text)
{
    // 36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue
    // Fields 1-6 are fixed, then optional fields up to the separator "-", then
    // the type, the source and the superblock options.
    std::vector<ZovMountEntry> entries;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Splitting must come before unescaping, since a blank inside a path is still "\040" here
        // and cannot break the field.
        const std::vector<std::string> f = SplitFields(line);
        if (f.size() < 7)
            continue;
        // The optional fields vary in number, so the separator is searched for. In the sample line
        // it is at index 7, after "master:1", which puts the type at 8, the source at 9 and the
        // superblock options at 10.
        size_t sep = 6;
        while (sep < f.size() && f[sep] != "-")
            ++sep;
        if (sep + 2 >= f.size())
            continue; // no separator, or no type and source after it
        ZovMountEntry e;
        long id = 0, parent = 0, major = 0, minor = 0;
        // The device is "major:minor": "98:0" gives 98 and 0.
        const size_t colon = f[2].find(':');
        if (!ParseInt(f[0], id) || !ParseInt(f[1], parent) || colon == std::string::npos ||
            !ParseInt(f[2].substr(0, colon), major) || !ParseInt(f[2].substr(colon + 1), minor))
            continue;
        e.mMountID = static_cast<int32_t>(id);
        e.mParentID = static_cast<int32_t>(parent);
        e.mMajor = static_cast<uint32_t>(major);
        e.mMinor = static_cast<uint32_t>(minor);
        e.mRoot = Unescape(f[3]);
        e.mMountPoint = Unescape(f[4]);
        e.mMountOptions = f[5];
        e.mFileSystem = Unescape(f[sep + 1]);
        e.mSource = Unescape(f[sep + 2]);
        if (sep + 3 < f.size())
            e.mSuperOptions = f[sep + 3];
        if (e.mMountPoint.empty() || e.mMountPoint[0] != '/')
            continue;
        entries.push_back(std::move(e));
    }
    return entries;
}
