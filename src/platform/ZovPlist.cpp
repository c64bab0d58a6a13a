/*
 * Converts between libplist node trees and the program's own property-list values, and moves both
 * to and from files. Reading goes from ReadFile through FromData to FromNode; writing goes through
 * ToNode to libplist's XML or binary output and then to WriteBytesAtomically. Both conversions
 * recurse and leave out children they cannot convert instead of failing the whole container.
 * PlistNode frees a whole tree at scope exit, while the text and byte buffers libplist returns are
 * freed by hand.
 */
#include "platform/ZovPlist.h"

#include <plist/plist.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Owns a libplist node tree.
struct PlistNode {
    plist_t node = nullptr;
    ~PlistNode()
    {
        if (node)
            plist_free(node);
    }
};

// Builds a new value from a node without taking the node over; the caller's PlistNode still frees
// the tree. Null means a missing node, an unknown kind or nesting past the limit.
ZovCFTypeRef FromNode(plist_t node, int depth)
{
    // The limit keeps deeply nested input from exhausting the stack. The root is depth 0, so depth
    // 512 is still converted and 513 is not.
    if (!node || depth > 512)
        return nullptr;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return ZovCFBooleanCreate(b != 0);
    }
    case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        // libplist hands integers over unsigned, and the cast keeps the 64 bits, so all bits set
        // reads as -1.
        return ZovCFNumberCreateInt(eZovCFNumber_SInt64, static_cast<int64_t>(u));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return ZovCFNumberCreateReal(eZovCFNumber_Float64, d);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        char* text = nullptr;
        if (plist_get_node_type(node) == PLIST_STRING)
            plist_get_string_val(node, &text);
        else
            plist_get_key_val(node, &text);
        ZovCFTypeRef s = ZovCFStringCreate(text ? text : "");
        // libplist allocates the text it returns, so it is freed once the string value has been
        // made.
        std::free(text);
        return s;
    }
    case PLIST_DATA: {
        char* bytes = nullptr;
        uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        ZovCFTypeRef d = ZovCFDataCreate(bytes, bytes ? length : 0);
        std::free(bytes);
        return d;
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // Seconds and microseconds join into one number: 10 and 250000 give 10.25.
        return ZovCFDateCreate(sec + usec / 1e6);
    }
    // A UID becomes an ordinary number, so its kind is not kept: ToNode would write it back as an
    // integer.
    case PLIST_UID: {
        uint64_t u = 0;
        plist_get_uid_val(node, &u);
        return ZovCFNumberCreateInt(eZovCFNumber_SInt64, static_cast<int64_t>(u));
    }
    case PLIST_ARRAY: {
        // The elements list has bare references for the create call, while held keeps their owners
        // alive until that call has run. The dictionary case works the same way.
        std::vector<ZovCFRef> held;
        std::vector<ZovCFTypeRef> elements;
        const uint32_t count = plist_array_get_size(node);
        for (uint32_t i = 0; i < count; ++i) {
            ZovCFRef element(FromNode(plist_array_get_item(node, i), depth + 1));
            if (!element)
                continue;
            elements.push_back(element.Get());
            held.push_back(std::move(element));
        }
        return ZovCFArrayCreate(elements);
    }
    case PLIST_DICT: {
        std::vector<ZovCFRef> held;
        std::vector<std::pair<ZovCFTypeRef, ZovCFTypeRef>> entries;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            // A null value marks the end of the iteration; freeing a null key there is harmless.
            if (!value) {
                std::free(key);
                break;
            }
            ZovCFRef k(ZovCFStringCreate(key ? key : ""));
            // The iterator returns a fresh copy of the key on each step, which must be freed here.
            // The value still belongs to the tree and must not be.
            std::free(key);
            ZovCFRef v(FromNode(value, depth + 1));
            // An entry needs both halves, so a value that cannot be converted takes its key with
            // it.
            if (!k || !v)
                continue;
            entries.emplace_back(k.Get(), v.Get());
            held.push_back(std::move(k));
            held.push_back(std::move(v));
        }
        std::free(it);
        return ZovCFDictionaryCreate(entries);
    }
    default:
        return nullptr;
    }
}

// A libplist tree for a value; null for kinds a property-list file cannot
// hold (null), which containers then leave out.
plist_t ToNode(ZovCFTypeRef value, int depth)
{
    // The same limit as in FromNode, which also ends the recursion for a container that holds
    // itself.
    if (depth > 512)
        return nullptr;
    switch (ZovCFGetTypeID(value)) {
    case eZovCFType_String:
        return plist_new_string(ZovCFStringGetText(value)->c_str());
    case eZovCFType_Number: {
        if (ZovCFNumberIsFloatType(value)) {
            double d = 0;
            static_cast<void>(ZovCFNumberGetDouble(value, d)); // a number: always read
            return plist_new_real(d);
        }
        int64_t i = 0;
        static_cast<void>(ZovCFNumberGetInt64(value, i)); // a number: always read
        return plist_new_uint(static_cast<uint64_t>(i));
    }
    case eZovCFType_Boolean:
        return plist_new_bool(ZovCFBooleanGetValue(value) ? 1 : 0);
    case eZovCFType_Data: {
        const std::vector<uint8_t>* bytes = ZovCFDataGetBytes(value);
        return plist_new_data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    }
    case eZovCFType_Date: {
        const double t = ZovCFDateGetAbsoluteTime(value);
        // The cast cuts toward zero and the rest becomes microseconds: 10.25 gives 10 and 250000,
        // the reverse of FromNode.
        const auto sec = static_cast<int32_t>(t);
        return plist_new_date(sec, static_cast<int32_t>((t - sec) * 1e6));
    }
    case eZovCFType_URL:
        // A property list has no URL kind, so a URL is stored as its text and reads back as a
        // string.
        return plist_new_string(ZovCFURLGetText(value)->c_str());
    case eZovCFType_Array: {
        plist_t array = plist_new_array();
        const size_t count = ZovCFArrayGetCount(value);
        for (size_t i = 0; i < count; ++i)
            if (plist_t element = ToNode(ZovCFArrayGetValueAtIndex(value, i), depth + 1))
                plist_array_append_item(array, element);
        return array;
    }
    case eZovCFType_Dictionary: {
        plist_t dict = plist_new_dict();
        std::vector<ZovCFTypeRef> keys, values;
        ZovCFDictionaryGetKeysAndValues(value, keys, values);
        for (size_t i = 0; i < keys.size(); ++i) {
            const std::string* key = ZovCFStringGetText(keys[i]);
            // Property-list keys are text, so an entry whose key has none is left out.
            if (!key)
                continue;
            if (plist_t element = ToNode(values[i], depth + 1))
                plist_dict_set_item(dict, key->c_str(), element);
        }
        return dict;
    }
    case eZovCFType_Null:
        return nullptr;
    }
    return nullptr;
}

bool WriteBytesAtomically(const std::string& path, const char* data, size_t size)
{
    // The temporary file sits in the target's own folder because rename replaces a file in one
    // step only within a single filesystem.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    // mkstemp creates the file with mode 0600. The old file's permission bits are copied so that a
    // rewrite keeps them, for example 0640; a new file gets 0644.
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        ::fchmod(fd, old.st_mode & 07777);
    else
        ::fchmod(fd, 0644);
    bool ok = true;
    size_t done = 0;
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped. An
    // interrupted call is retried, and any other result without progress is a failure.
    while (ok && done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    // The data is flushed before the rename, so that after a crash the target name does not refer
    // to content that had not reached the disk.
    ok = ok && ::fsync(fd) == 0;
    // close comes first in the expression so that it runs even after an earlier failure, and its
    // own error counts as well.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

} // namespace

namespace ZovPlist {

ZovCFRef FromData(const void* data, size_t size)
{
    // The size limit also makes the narrowing to 32 bits below lossless, as 64 MiB fits easily.
    if (!data || size == 0 || size > kMaxFileBytes)
        return ZovCFRef();
    PlistNode root;
    plist_from_memory(static_cast<const char*>(data), static_cast<uint32_t>(size), &root.node);
    // Malformed input leaves the root null, which FromNode turns into an empty reference.
    return ZovCFRef(FromNode(root.node, 0));
}

ZovCFRef ReadFile(const std::string& path)
{
    // A named pipe would wait for a writer for ever: regular files only.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return ZovCFRef();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return ZovCFRef();
    std::vector<char> bytes;
    char chunk[65536];
    // The last read usually comes up short and fails, yet its bytes count: a 70000-byte file gives
    // 65536, then 4464 through gcount, and the next pass reads 0 and ends the loop.
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
        // Checked after each chunk, so an oversized file is given up at most one chunk past the
        // limit.
        if (bytes.size() > kMaxFileBytes)
            return ZovCFRef();
    }
    return FromData(bytes.data(), bytes.size());
}

std::string ToXMLText(ZovCFTypeRef value)
{
    PlistNode root;
    root.node = ToNode(value, 0);
    if (!root.node)
        return {};
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.node, &xml, &length);
    std::string text = xml ? std::string(xml, length) : std::string();
    plist_to_xml_free(xml);
    return text;
}

bool WriteFile(ZovCFTypeRef value, const std::string& path, EFormat format)
{
    if (format == eFormat_XML) {
        const std::string text = ToXMLText(value);
        // Empty text means the value could not be converted, so the existing file is left
        // untouched.
        return !text.empty() && WriteBytesAtomically(path, text.data(), text.size());
    }
    PlistNode root;
    root.node = ToNode(value, 0);
    if (!root.node)
        return false;
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(root.node, &bin, &length);
    const bool ok = bin && WriteBytesAtomically(path, bin, length);
    plist_to_bin_free(bin);
    return ok;
}

// Looks at each input character once, so the ampersands it inserts are not escaped again. Bytes of
// multi-byte UTF-8 characters pass through unchanged.
std::string EscapeXML(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace ZovPlist
