// The header block at the top of each log file (and on standard output at
// start): the program, the machine, the configuration and the levels in force,
// then the column heads of the log lines.
#include "foundation/log/ZovLog.h"

#include "foundation/log/ZovLogEnvironment.h"
#include "foundation/log/ZovLogSecrets.h"
#include "foundation/ZovVar.h"

#include <cinttypes>
#include <ctime>

namespace {

constexpr auto kCategory = eZovLog_Category_General;
constexpr auto kSeverity = eZovLog_Severity_MoreInfo;
constexpr uint32_t kFileAndStdout = eZovLog_SinkMask_File | eZovLog_SinkMask_Stdout;

// The version a build without a daemon, or with a placeholder version, shows.
const char* const kDesktopVersion = "<desktop>";
const char* const kPlaceholderVersion = "1.0.0.0";

// "2026-Dec-14 22:59:08.123456 (UTC01:00:00)": the local time the program was
// loaded (microseconds only when not zero) and local time minus UTC now.
std::string DateLine()
{
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const int64_t local = ZovLogTimeBase::sStartLocalTime;
    int64_t seconds = local / 1000000;
    int64_t micros = local % 1000000;
    // Division rounds toward zero, so a time before 1970 borrows one second: -1 µs becomes second
    // -1 and 999999 µs.
    if (micros < 0) {
        micros += 1000000;
        --seconds;
    }
    const std::time_t wall = std::time_t(seconds);
    std::tm parts{};
    gmtime_r(&wall, &parts); // the stored time is already local
    char text[96];
    int length = std::snprintf(text, sizeof(text), "%04d-%s-%02d %02d:%02d:%02d",
                               parts.tm_year + 1900, kMonths[parts.tm_mon % 12], parts.tm_mday,
                               parts.tm_hour, parts.tm_min, parts.tm_sec);
    if (micros != 0)
        length += std::snprintf(text + length, sizeof(text) - size_t(length), ".%06d", int(micros));

    const std::time_t now = std::time(nullptr);
    std::tm localNow{};
    localtime_r(&now, &localNow);
    const long offset = localNow.tm_gmtoff;
    // The sign is split off so that no minus turns up inside the fields: -12600 s gives
    // (UTC-03:30:00). An offset east of UTC shows no plus.
    const long magnitude = offset < 0 ? -offset : offset;
    std::snprintf(text + length, sizeof(text) - size_t(length), " (UTC%s%02ld:%02ld:%02ld)",
                  offset < 0 ? "-" : "", magnitude / 3600, magnitude / 60 % 60, magnitude % 60);
    return text;
}

} // namespace

// Writes the header piece by piece, in the order the reader sees. With rotation set, standard
// output is left out of the mask and its category list is skipped. The environment, configuration
// and levels are read anew on each call, so the header of a rotated file shows those in force at
// that time.
void ZovLog::WriteHeader(bool rotation)
{
    bool anyFile = false, anyStdout = false;
    for (uint32_t id = 0; id < kZovLog_NumCategoryRows; ++id) {
        anyFile = anyFile || mEffectiveSeverities.Get(id, eZovLog_Sink_File) > 0;
        anyStdout = anyStdout || mEffectiveSeverities.Get(id, eZovLog_Sink_Stdout) > 0;
    }
    const uint32_t mask = (anyFile ? uint32_t(eZovLog_SinkMask_File) : 0u) |
                          (anyStdout && !rotation ? uint32_t(eZovLog_SinkMask_Stdout) : 0u);
    // With neither sink in use nothing is written, the timer list included.
    if (mask == 0)
        return;

    // Held for the whole header, so the version, build date and machine facts come from one
    // environment even if SetCurrent runs meanwhile.
    const std::shared_ptr<const ZovLogEnvironment> environment = ZovLogEnvironment::Current();
    FormatPiece(kCategory, kSeverity, mask, true, "\n%s %s %s\n\n", std::string(58, '*').c_str(),
                "Zovra Log", std::string(63, '*').c_str());

    std::string version = environment->GetVersion();
    if (version.empty() || version == kPlaceholderVersion)
        version = kDesktopVersion;
    const std::string built = environment->GetBuildDate();
    if (built.empty())
        FormatPiece(kCategory, kSeverity, mask, true, "%20s: %s %s (%s)\n", "Build",
                    mProductName.c_str(), version.c_str(), "Release");
    else
        FormatPiece(kCategory, kSeverity, mask, true, "%20s: %s %s (%s built @ %s)\n", "Build",
                    mProductName.c_str(), version.c_str(), "Release", built.c_str());
    FormatPiece(kCategory, kSeverity, mask, true, "%20s: %s\n", "Date", DateLine().c_str());

    const ZovLogSystemFacts facts = environment->GetSystemFacts();
    const std::string architecture =
        facts.mArchitecture + (facts.mTranslated ? " (translated)" : "");
    // The shift by 20 divides by 1048576: 17179869184 bytes show as 16384 MB.
    FormatPiece(kCategory, kSeverity, mask, true, "%20s: %s (%s, %u CPUs, %llu MB)\n", "System",
                facts.mOSVersion.c_str(), architecture.c_str(), facts.mCPUs,
                (unsigned long long)(facts.mMemoryBytes >> 20));
    FormatPiece(kCategory, kSeverity, mask, true, "%20s: %s@%s\n", "User", facts.mUserName.c_str(),
                facts.mHostName.c_str());
    FormatPiece(kCategory, kSeverity, mask, true, "%20s: %s\n", "Strategy",
                ZovLog_StrategyToString(GetStrategy()));

    // Command lines can carry passwords, so the list written is the one MaskArguments returns, not
    // mArgs.
    const std::vector<std::string> args = ZovLogSecrets::MaskArguments(mArgs);
    // Only the first argument gets the label. On the others two blanks stand in for the colon and
    // its blank, so the arguments line up.
    for (size_t i = 0; i < args.size(); ++i)
        FormatPiece(kCategory, kSeverity, mask, true, i == 0 ? "%20s: %s\n" : "%20s  %s\n",
                    i == 0 ? "Args" : "", args[i].c_str());
    WriteHeaderConfig(mask);
    FormatPiece(kCategory, kSeverity, mask, false, "%20s:\n", "Categories");

    // Each sink gets a list of its own, since a category can have different levels for the file
    // and for standard output. The mask 1u << sink addresses that sink alone.
    for (int sink : {eZovLog_Sink_File, eZovLog_Sink_Stdout}) {
        if (sink == eZovLog_Sink_Stdout && rotation)
            continue;
        bool any = false;
        for (uint32_t id = 0; id < kZovLog_NumCategoryRows; ++id) {
            const std::string& name = CategoryName(id);
            const int32_t level = mEffectiveSeverities.Get(id, sink);
            if (name.empty() || level <= 0)
                continue;
            FormatPiece(kCategory, kSeverity, 1u << sink, true, "%30s@%s\n", name.c_str(),
                        SeverityToString(ZovLog_Severity(level)));
            any = true;
        }
        if (any)
            FlushLine(kCategory, kSeverity, 1u << sink);
    }

    bool anyTimer = false;
    for (uint32_t id = 0; id < kZovLog_NumCategoryRows; ++id) {
        const std::string& name = CategoryName(id);
        const int32_t level = mEffectiveSeverities.Get(id, eZovLog_Sink_Timer);
        if (name.empty() || level <= 0)
            continue;
        // The heading waits for the first category with a timer level, so without timers neither
        // heading nor list appears.
        if (!anyTimer)
            FormatPiece(kCategory, kSeverity, kFileAndStdout, true, "\n%20s:\n", "Timers");
        anyTimer = true;
        FormatPiece(kCategory, kSeverity, kFileAndStdout, true, "%30s@%s\n", name.c_str(),
                    SeverityToString(ZovLog_Severity(level)));
    }
    if (anyTimer)
        FlushLine(kCategory, kSeverity, kFileAndStdout);

    FormatPiece(kCategory, kSeverity, mask, true, "\n");
    // The widths 24, 21 and 15, with a blank after each, put the message column after 63
    // characters.
    FormatPiece(kCategory, kSeverity, mask, true, "%-24s %-21s %-15s %s\n", "Time", "Category",
                "Thread", "Message");
    FormatPiece(kCategory, kSeverity, mask, false, "%s\n", std::string(142, '=').c_str());
    // mFile can be null although the file sink has levels, when opening the file failed. The flush
    // moves the header out of the stream's buffer before ordinary lines follow.
    if ((mask & eZovLog_SinkMask_File) && mFile)
        std::fflush(mFile);
}

// Where the configuration came from, with its document (secrets masked), one
// indented line per line of its pretty JSON text.
void ZovLog::WriteHeaderConfig(uint32_t mask)
{
    // Borrowed from mSettings or mRuntimeConfig, which must stay in place until the text is made.
    const ZovJsonDocument* document = nullptr;
    // The settings file comes first; the runtime configuration is shown only when that file did
    // not supply the configuration. With neither, the header has no Config line.
    if (mConfigFromSettingsFile && mSettings) {
        FormatPiece(kCategory, kSeverity, mask, true, "%20s: %s\n", "Config",
                    mSettingsPath.c_str());
        document = mSettings.get();
    } else if (mRuntimeConfig) {
        FormatPiece(kCategory, kSeverity, mask, true, "%20s: Config File Runtime Override\n",
                    "Config");
        document = mRuntimeConfig.get();
    }
    if (!document)
        return;
    // The text is made from the masked document; printing *document itself would put its secrets
    // into the log.
    const std::string text = ZovVar::ToJSONString(*ZovLogSecrets::MaskDocument(*document), true);
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // Blank lines inside the text are kept; only the empty rest after a final newline is
        // dropped. In a text of 4 characters that ends in a newline, start reaches 4, end is 4
        // too, and nothing more is printed.
        if (end > start || end < text.size())
            FormatPiece(kCategory, kSeverity, mask, true, "                    %s\n",
                        text.substr(start, end - start).c_str());
        start = end + 1;
    }
}
