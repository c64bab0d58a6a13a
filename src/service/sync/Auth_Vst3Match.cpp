/*
 * Reduces a plug-in's name and the names of installed bundles to normalised words and looks for
 * overlap. The walk gathers the bundle names with its own stack of open folders; the matching then
 * tests them one at a time and stops at the first hit. Names handed straight to Matches must
 * already be normalised, as only the plug-in's name is normalised there.
 */
#include "service/sync/Auth_Vst3Match.h"

#include "foundation/ZovStringUtils.h"

#include <algorithm>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr size_t kShortestWord = 3;

// Words too common in bundle names to prove a match. Entries must be lower case, since they are
// compared with normalised names.
const std::set<std::string, std::less<>>& StopWords()
{
    static const std::set<std::string, std::less<>> words{
        "vst3",  "plugin", "plugins", "audio",   "lite", "essential", "free", "demo",
        "trial", "x64",    "win",     "windows", "mac",  "au",        "vst"};
    return words;
}

std::vector<std::string> SplitWords(const std::string& normalized)
{
    std::vector<std::string> words;
    size_t start = 0;
    while (start < normalized.size()) {
        size_t end = normalized.find(' ', start);
        if (end == std::string::npos)
            end = normalized.size();
        if (end > start)
            words.push_back(normalized.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

bool MatchesBundle(const std::string& key, const std::vector<std::string>& keyWords,
                   const std::string& bundleName)
{
    // Normalised names have single blanks and no blank at either end, so
    // padding both finds the bundle's words as whole words of the key.
    if ((" " + key + " ").find(" " + bundleName + " ") != std::string::npos)
        return true;
    // The phrase test above has no length or stop-word limit, this one has: bundle "eq" matches
    // the key "acme eq", yet "eq x64" does not, as "eq" has two characters and "x64" is a stop
    // word.
    for (const std::string& word : SplitWords(bundleName)) {
        if (word.size() < kShortestWord || StopWords().count(word) != 0)
            continue;
        if (std::find(keyWords.begin(), keyWords.end(), word) != keyWords.end())
            return true;
    }
    return false;
}

} // namespace

namespace Auth_Vst3Match {

std::vector<std::string> CollectBundleNames(const fs::path& vst3Folder)
{
    return CollectBundleNames(vst3Folder, [](const fs::path& folder, std::error_code& error) {
        return fs::directory_iterator(folder, fs::directory_options::skip_permission_denied, error);
    });
}

std::vector<std::string> CollectBundleNames(const fs::path& vst3Folder, const OpenFolder& open)
{
    // Depth first in file-system order, one open folder a level: an entry
    // that cannot be read costs that entry only, never the rest of the walk.
    std::vector<std::string> names;
    std::vector<fs::directory_iterator> folders;
    std::error_code error;
    fs::directory_iterator top = open(vst3Folder, error);
    if (error)
        return names;
    folders.push_back(std::move(top));
    while (!folders.empty()) {
        fs::directory_iterator& folder = folders.back();
        // A default-constructed iterator is the end, so this folder is done and the walk returns
        // to its parent.
        if (folder == fs::directory_iterator()) {
            folders.pop_back();
            continue;
        }
        // The entry is copied and the iterator advanced before anything else, so every continue
        // below still makes progress and the parent stands at its next entry when an inner folder
        // is popped.
        const fs::directory_entry entry = *folder;
        std::error_code stepError;
        folder.increment(stepError);
        if (stepError)
            folder = fs::directory_iterator(); // the rest of this folder is unreadable
        std::error_code statusError;
        if (entry.path().extension() == ".vst3") {
            static_cast<void>(entry.status(statusError));
            if (statusError)
                continue;
            std::string name = ZovStringUtils::NormalizeForSearch(entry.path().stem().string());
            if (!name.empty())
                names.push_back(std::move(name));
            continue;
        }
        // Links to folders are not followed, as a bundle's own are not.
        const fs::file_status status = entry.symlink_status(statusError);
        if (statusError || !fs::is_directory(status))
            continue;
        std::error_code openError;
        fs::directory_iterator inner = open(entry.path(), openError);
        // The push may move the stack's elements, so the reference to the current folder must not
        // be used after it.
        if (!openError)
            folders.push_back(std::move(inner));
    }
    return names;
}

bool Matches(const std::string& pluginName, const std::vector<std::string>& bundleNames)
{
    const std::string key = ZovStringUtils::NormalizeForSearch(pluginName);
    if (key.empty())
        return false;
    const std::vector<std::string> keyWords = SplitWords(key);
    return std::any_of(bundleNames.begin(), bundleNames.end(), [&](const std::string& bundle) {
        return MatchesBundle(key, keyWords, bundle);
    });
}

bool HasMatchingVst3Bundle(const std::string& pluginName, const fs::path& vst3Folder)
{
    // Checked before the walk, so a name without letters or digits costs no disk access.
    if (ZovStringUtils::NormalizeForSearch(pluginName).empty())
        return false;
    return Matches(pluginName, CollectBundleNames(vst3Folder));
}

} // namespace Auth_Vst3Match
