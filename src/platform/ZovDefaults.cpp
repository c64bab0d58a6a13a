/*
 * Appends one parsed value to an array inside a property-list dictionary file. The containers are
 * not edited in place: the entries are gathered, the array under the key is rebuilt with the new
 * element, and a new dictionary is written out. The write is the last step, so the returns of 1
 * and 2 leave the file as it was.
 */
#include "platform/ZovDefaults.h"

#include "platform/ZovCFTypes.h"
#include "platform/ZovPlist.h"

#include <filesystem>
#include <sys/stat.h>

namespace ZovDefaults {

int ArrayAdd(const std::string& domainFile, const std::string& key, const std::string& xmlFragment)
{
    // The fragment is wrapped as a whole document so that the ordinary property-list parser can
    // read it.
    const std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<plist version=\"1.0\">" +
                                 xmlFragment + "</plist>\n";
    ZovCFRef value = ZovPlist::FromData(document.data(), document.size());
    if (!value)
        return 1;

    struct stat st {};
    const bool exists = ::stat(domainFile.c_str(), &st) == 0;
    ZovCFRef domain = exists ? ZovPlist::ReadFile(domainFile) : ZovCFRef();
    if (exists && ZovCFGetTypeID(domain.Get()) != eZovCFType_Dictionary)
        return 2;

    std::vector<ZovCFTypeRef> keys, values;
    ZovCFDictionaryGetKeysAndValues(domain.Get(), keys, values);
    std::vector<std::pair<ZovCFTypeRef, ZovCFTypeRef>> entries;
    // Owns the arrays and the key made here, while entries holds plain pointers to them; it must
    // live until the new dictionary has been created.
    std::vector<ZovCFRef> held;
    bool added = false;
    for (size_t i = 0; i < keys.size(); ++i) {
        const std::string* name = ZovCFStringGetText(keys[i]);
        // Other entries, including those whose key is not text, are carried over unchanged.
        if (!name || *name != key) {
            entries.emplace_back(keys[i], values[i]);
            continue;
        }
        if (ZovCFGetTypeID(values[i]) != eZovCFType_Array)
            return 2;
        // An array of two elements becomes a new one of three, with the added value last.
        std::vector<ZovCFTypeRef> elements;
        for (size_t k = 0; k < ZovCFArrayGetCount(values[i]); ++k)
            elements.push_back(ZovCFArrayGetValueAtIndex(values[i], k));
        elements.push_back(value.Get());
        held.emplace_back(ZovCFArrayCreate(elements));
        entries.emplace_back(keys[i], held.back().Get());
        added = true;
    }
    if (!added) {
        held.emplace_back(ZovCFStringCreate(key));
        const ZovCFTypeRef name = held.back().Get();
        held.emplace_back(ZovCFArrayCreate({value.Get()}));
        entries.emplace_back(name, held.back().Get());
    }
    ZovCFRef updated(ZovCFDictionaryCreate(entries));

    // The error is not examined: the result of the write alone decides between 0 and 3.
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(domainFile).parent_path(), error);
    return ZovPlist::WriteFile(updated.Get(), domainFile) ? 0 : 3;
}

} // namespace ZovDefaults
