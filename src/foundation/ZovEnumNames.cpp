/*
 * Converts enumerations to and from their text with constant tables in which a name's index is its
 * enumerator's value. Towards text, a value is checked against the table's length and then used as
 * the index. Towards a value, FindByHash returns the index or -1, and its callers turn -1 into
 * their own fallback. Error origin and severity are matched on the full text instead. The tables
 * never change, so the functions share no mutable state.
 */
#include "foundation/ZovEnumNames.h"

#include "foundation/ZovFnv1a.h"

#include <array>
#include <cstddef>

namespace {

template <size_t N>
using Names = std::array<const char*, N>;

// The position is the value: "aax" at index 3 is eSDKType_AAX, so a name inserted before it would
// shift the meaning of those that follow.
constexpr Names<8> kSDKTypeNames = {"vst", "vst3", "au", "aax", "keltox", "kelto2", "cloud",
                                    "localml"};

// Index 0 is no valid kind.
constexpr Names<8> kInstallItemTypeNames = {"",
                                            "bundle",
                                            "folder",
                                            "installer",
                                            "external_installer",
                                            "kelto2_installer",
                                            "kelto2_zovc_installer",
                                            "inno_installer"};

// The capitalised form keeps the single-l "Canceling" while the snake-case form
// is spelled "cancelling"; both are what peers expect.
constexpr Names<14> kInstallStateCapitalised = {
    "None",    "Install",   "InstallingDependencies", "Queued",   "Preparing",
    "Downloading", "Installing", "Moving",           "Verifying", "Activating",
    "Paused",  "Canceling", "Uninstalling",           "Complete"};
constexpr Names<14> kInstallStateSnake = {
    "none",    "install",    "installing_dependencies", "queued",    "preparing",
    "downloading", "installing", "moving",          "verifying", "activating",
    "paused",  "cancelling", "uninstalling",            "complete"};

constexpr Names<5> kAutoInstallPolicyNames = {"none", "install_on_orlen_install",
                                              "install_on_orlen_launch", "update_on_orlen_launch",
                                              "install_or_update_on_orlen_launch"};

constexpr Names<4> kErrorSeverityNames = {"none", "minor", "major", "critical"};

// N is deduced from the table, so the limit follows its length: with the 8 SDK names, 7 passes
// while 8 and -1 fail.
template <size_t N>
bool InRange(int32_t value, const Names<N>&)
{
    return value >= 0 && static_cast<size_t>(value) < N;
}

// Index of the name whose hash equals the text's hash, or -1. Index `skip` is
// never matched (the empty placeholder of tables without a 0 entry).
template <size_t N>
int32_t FindByHash(const std::string& text, const Names<N>& names, int32_t skip = -1)
{
    // Without this, an empty text would hash like an empty placeholder and could match it.
    if (text.empty())
        return -1;
    const uint32_t hash = Zov::Fnv1a32(text);
    for (size_t i = 0; i < N; ++i) {
        // The default skip of -1 equals no index, so every name is then compared.
        if (static_cast<int32_t>(i) != skip && Zov::Fnv1a32(names[i]) == hash)
            return static_cast<int32_t>(i);
    }
    return -1;
}

} // namespace

std::string SDKTypeToString(Zov::ESDKType type)
{
    return InRange(type, kSDKTypeNames) ? kSDKTypeNames[static_cast<size_t>(type)] : "";
}

Zov::ESDKType StringToSDKType(const std::string& text)
{
    // Needs no check for a miss, because FindByHash's -1 is itself eSDKType_None.
    return static_cast<Zov::ESDKType>(FindByHash(text, kSDKTypeNames));
}

bool InstallItemTypeToString(Zov::EInstallItemType type, std::string& out)
{
    // Value 0 lies inside the table but holds the placeholder; without the lower bound it would
    // give an empty text and true.
    if (type < Zov::eInstallItemType_Bundle || !InRange(type, kInstallItemTypeNames)) {
        out = "unknown";
        return false;
    }
    out = kInstallItemTypeNames[static_cast<size_t>(type)];
    return true;
}

bool StringToInstallItemType(const std::string& text, Zov::EInstallItemType& out)
{
    const int32_t found = FindByHash(text, kInstallItemTypeNames, 0);
    // A miss is -1 but None is 0 here, so it has to be mapped and not just cast.
    out = found < 0 ? Zov::eInstallItemType_None : static_cast<Zov::EInstallItemType>(found);
    return found >= 0;
}

bool InstallStateToString(Zov::EInstallState state, std::string& out, bool capitalised)
{
    // Both tables share one type only while their lengths agree; otherwise this conditional would
    // not compile.
    const auto& names = capitalised ? kInstallStateCapitalised : kInstallStateSnake;
    if (!InRange(state, names)) {
        out = capitalised ? "Unknown" : "unknown";
        return false;
    }
    out = names[static_cast<size_t>(state)];
    return true;
}

std::string InstallStateToString(Zov::EInstallState state, bool capitalised)
{
    std::string out;
    // Out of range, the text is "unknown": the flag adds nothing here.
    static_cast<void>(InstallStateToString(state, out, capitalised));
    return out;
}

bool AutoInstallPolicyToString(Zov::EAutoInstallPolicy policy, std::string& out)
{
    out.clear();
    if (!InRange(policy, kAutoInstallPolicyNames))
        return false;
    out = kAutoInstallPolicyNames[static_cast<size_t>(policy)];
    return true;
}

std::string AutoInstallPolicyToString(Zov::EAutoInstallPolicy policy)
{
    std::string out;
    // Out of range, the text is empty: the flag adds nothing here.
    static_cast<void>(AutoInstallPolicyToString(policy, out));
    return out;
}

bool StringToAutoInstallPolicy(const std::string& text, Zov::EAutoInstallPolicy& out)
{
    // The text "none" also ends with this value, so only the return value tells it from an unknown
    // text.
    out = Zov::eAutoInstallPolicy_None;
    const int32_t found = FindByHash(text, kAutoInstallPolicyNames);
    if (found < 0)
        return false;
    out = static_cast<Zov::EAutoInstallPolicy>(found);
    return true;
}

bool StringToErrorOrigin(const std::string& text, Zov::EErrorOrigin& out)
{
    if (text == "disk") {
        out = Zov::eErrorOrigin_Disk;
        return true;
    }
    // Set for "cloud" and for an unknown text alike; the comparison below tells the caller which
    // it was.
    out = Zov::eErrorOrigin_Cloud;
    return text == "cloud";
}

bool StringToErrorSeverity(const std::string& text, Zov::EErrorSeverity& out)
{
    for (size_t i = 0; i < kErrorSeverityNames.size(); ++i) {
        if (text == kErrorSeverityNames[i]) {
            out = static_cast<Zov::EErrorSeverity>(i);
            return true;
        }
    }
    // The fallback is Minor (1), not None (0): "none" is found by the loop and returns true, an
    // empty text ends here.
    out = Zov::eErrorSeverity_Minor;
    return false;
}
