/*
 * Levels travel from process-wide tables to the log calls in steps. The static setters write
 * defaults and overrides into sConfiguredSeverities and sOverrideSeverities, which changes nothing
 * for call sites yet. CopyProcessSeverities takes a copy into the instance, and ApplySeverities
 * merges that copy with the configuration's levels into mEffectiveSeverities and publishes the
 * gates. From then on a call site tests a gate without touching the instance, and RouteMask picks
 * a line's sinks from the effective table. InitCategoryNames has to come before names are looked
 * up or registered, since the maps start empty and it drops earlier registrations.
 */
#pragma once
// The vocabulary of the log: categories (who speaks), severities (how
// important), sinks (where a line goes), the level tables that say from which
// severity on each category writes to each sink, and the two gate arrays every
// call site tests before it formats anything.

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

// Every named category, in id order. The position in this list is the id, so
// new names only ever go at the end.
#define ZOV_LOG_CATEGORY_LIST(X)                                                                   \
    X(All)                                                                                         \
    X(None)                                                                                        \
    X(General)                                                                                     \
    X(Launch)                                                                                      \
    X(LaunchTime)                                                                                  \
    X(Asserts)                                                                                     \
    X(Errors)                                                                                      \
    X(Sentry)                                                                                      \
    X(UnitTests)                                                                                   \
    X(Editing)                                                                                     \
    X(Utilities)                                                                                   \
    X(Tasks)                                                                                       \
    X(HelperTool)                                                                                  \
    X(Disks)                                                                                       \
    X(KeyEvents)                                                                                   \
    X(Threads)                                                                                     \
    X(Sockets)                                                                                     \
    X(ServerSockets)                                                                               \
    X(ClientSockets)                                                                               \
    X(Transmissions)                                                                               \
    X(Subscribe)                                                                                   \
    X(RawTransmissions)                                                                            \
    X(ZeroConf)                                                                                    \
    X(Property)                                                                                    \
    X(Curl)                                                                                        \
    X(CurlRequests)                                                                                \
    X(Analytics)                                                                                   \
    X(CloudLogs)                                                                                   \
    X(CloudAnalytics)                                                                              \
    X(Sqlite)                                                                                      \
    X(SqlBackup)                                                                                   \
    X(Sessions)                                                                                    \
    X(SessionDB)                                                                                   \
    X(SessionModified)                                                                             \
    X(Storage)                                                                                     \
    X(DiskSched)                                                                                   \
    X(PartsLooper)                                                                                 \
    X(Recording)                                                                                   \
    X(Rendering)                                                                                   \
    X(DeckPresets)                                                                                 \
    X(MixerClient)                                                                                 \
    X(DeckdMIDI)                                                                                   \
    X(DeckdEditing)                                                                                \
    X(Analysis)                                                                                    \
    X(Automation)                                                                                  \
    X(Overviews)                                                                                   \
    X(Meters)                                                                                      \
    X(LLM)                                                                                         \
    X(UndoQueue)                                                                                   \
    X(DeleteUnused)                                                                                \
    X(Import)                                                                                      \
    X(Export)                                                                                      \
    X(VRKA)                                                                                        \
    X(VRKAListeners)                                                                               \
    X(VRKAInserts)                                                                                 \
    X(VRKASaveRestore)                                                                             \
    X(Deviced)                                                                                     \
    X(DevPresets)                                                                                  \
    X(Workspace)                                                                                   \
    X(Context)                                                                                     \
    X(Undo)                                                                                        \
    X(TimeSignatures)                                                                              \
    X(TrackGroups)                                                                                 \
    X(Warps)                                                                                       \
    X(PlaylistSelect)                                                                              \
    X(TouchServer)                                                                                 \
    X(TouchClient)                                                                                 \
    X(IOMap)                                                                                       \
    X(ClipGeneral)                                                                                 \
    X(ClipRender)                                                                                  \
    X(ClipTCE)                                                                                     \
    X(ARA)                                                                                         \
    X(ClipFx)                                                                                      \
    X(Mixer)                                                                                       \
    X(Engine)                                                                                      \
    X(Plugin)                                                                                      \
    X(PIScanner)                                                                                   \
    X(Async)                                                                                       \
    X(MIDISync)                                                                                    \
    X(MIDIClockGen)                                                                                \
    X(AU)                                                                                          \
    X(VST)                                                                                         \
    X(HWInserts)                                                                                   \
    X(Paneld)                                                                                      \
    X(Tubed)                                                                                       \
    X(MCU)                                                                                         \
    X(Console)                                                                                     \
    X(Smd)                                                                                         \
    X(Wifid)                                                                                       \
    X(Cloud)                                                                                       \
    X(CloudReauth)                                                                                 \
    X(Authlib)                                                                                     \
    X(AuthApp)                                                                                     \
    X(AuthDownload)                                                                                \
    X(AuthWebstore)                                                                                \
    X(PluginViews)                                                                                 \
    X(PluginLayouts)                                                                               \
    X(LLMViewListener)                                                                             \
    X(Commands)                                                                                    \
    X(Timeline)                                                                                    \
    X(SessionMgr)                                                                                  \
    X(Quit)                                                                                        \
    X(WebView)                                                                                     \
    X(FunctionalTests)                                                                             \
    X(Drawing)                                                                                     \
    X(JUCEPainting)                                                                                \
    X(WindowShuffler)                                                                              \
    X(PluginsBrowser)                                                                              \
    X(PluginMgr)                                                                                   \
    X(MxPresetsBrowser)                                                                            \
    X(RoutingBrowser)                                                                              \
    X(WTShowBrowser)                                                                               \
    X(ExpClipsBrowser)                                                                             \
    X(MIDIRowCache)                                                                                \
    X(PluginScenes)                                                                                \
    X(Popover)                                                                                     \
    X(RoomCorrection)                                                                              \
    X(FirstLaunch)                                                                                 \
    X(GUIHwInserts)                                                                                \
    X(ClientAnalysis)                                                                              \
    X(ClientAuth)                                                                                  \
    X(TrackFreeze)                                                                                 \
    X(MouseEvents)                                                                                 \
    X(NativeMouse)                                                                                 \
    X(FocusChange)                                                                                 \
    X(Exceptions)                                                                                  \
    X(Rapidjson)                                                                                   \
    X(ZOVPW)                                                                                       \
    X(VRKGF)                                                                                       \
    X(ConvertInsert)                                                                               \
    X(EventRecording)                                                                              \
    X(EventPlayback)                                                                               \
    X(Tapers)                                                                                      \
    X(Shortcuts)                                                                                   \
    X(SDKEffectIDs)                                                                                \
    X(AudioDevice)                                                                                 \
    X(Tags)                                                                                        \
    X(Dante)                                                                                       \
    X(Tempo)                                                                                       \
    X(ProxyPlugIn)                                                                                 \
    X(ASIO)                                                                                        \
    X(ASIODrivers)                                                                                 \
    X(VST3)                                                                                        \
    X(CustomIONames)                                                                               \
    X(ReloadEngine)                                                                                \
    X(MultiOutMan)                                                                                 \
    X(MultiOutCon)                                                                                 \
    X(MultiOutMidiCon)                                                                             \
    X(AutoGain)                                                                                    \
    X(AutoGainAlgo)                                                                                \
    X(AuthSettings)                                                                                \
    X(GUI)                                                                                         \
    X(Assistant)                                                                                   \
    X(Bedrock)                                                                                     \
    X(PluginDiscovery)                                                                             \
    X(TempoExtractData)                                                                            \
    X(TempoExtractAlgo)                                                                            \
    X(Whisper)                                                                                     \
    X(WhisperEngine)                                                                               \
    X(WhisperTokens)                                                                               \
    X(VoiceControl)                                                                                \
    X(MixerdMIDI)                                                                                  \
    X(TempoDnd)                                                                                    \
    X(InstrAnalysis)                                                                               \
    X(Node)                                                                                        \
    X(USBService)                                                                                  \
    X(TracePatch)                                                                                  \
    X(MHStatus)                                                                                    \
    X(TraceSync)                                                                                   \
    X(DeviceSettings)                                                                              \
    X(PropertyCache)                                                                               \
    X(PellinInOrlen)                                                                               \
    X(MixerData)                                                                                   \
    X(PellinAnalog8)                                                                               \
    X(MCPServer)                                                                                   \
    X(PellinInit)                                                                                  \
    X(ARA_Resample)                                                                                \
    X(WebConsole)                                                                                  \
    X(WebGeneral)                                                                                  \
    X(WebPolling)                                                                                  \
    X(AutoCreateTracks)                                                                            \
    X(ARA_Selection)                                                                               \
    X(Provider)                                                                                    \
    X(Demucs)                                                                                      \
    X(AudioShake)                                                                                  \
    X(MusicAI)                                                                                     \
    X(StemSep)                                                                                     \
    X(LaunchUtils)                                                                                 \
    X(WasmServer)                                                                                  \
    X(OrlenPlay)                                                                                   \
    X(AddOns)

// Built from the list, so All is 0, None is 1, General is 2, and NumNamed ends up as the count.
// The fixed underlying type lets a variable hold run-time ids such as 229, which have no
// enumerator; a switch over the named values alone would miss them.
enum ZovLog_Category : uint32_t {
#define ZOV_LOG_CATEGORY_ENUM(name) eZovLog_Category_##name,
    ZOV_LOG_CATEGORY_LIST(ZOV_LOG_CATEGORY_ENUM)
#undef ZOV_LOG_CATEGORY_ENUM
        eZovLog_Category_NumNamed
};

// Larger values are more verbose, and a level admits a severity when level >= severity: level Warn
// (2) takes Error (1) and Warn but not Info (3). The same numbers fill the level tables, where
// None doubles as "not set" and lets the next source decide. A new value also needs its name at
// the same index of kSeverityNames, and the conversions to and from text stop at Debug.
enum ZovLog_Severity : int32_t {
    eZovLog_Severity_None = 0,
    eZovLog_Severity_Error = 1,
    eZovLog_Severity_Warn = 2,
    eZovLog_Severity_Info = 3,
    eZovLog_Severity_MoreInfo = 4,
    eZovLog_Severity_Debug = 5,
};

// The value is at once the column in a ZovLog_LevelTable, the index of the sink's name and the
// shift in ZovLog_SinkMask, so the values run from 0 without gaps. Timer stands apart from the
// other four: it has no part in the line gate and gets a gate of its own.
enum ZovLog_Sink : int32_t {
    eZovLog_Sink_File = 0,
    eZovLog_Sink_Stdout = 1,
    eZovLog_Sink_Breadcrumb = 2,
    eZovLog_Sink_Cloud = 3,
    eZovLog_Sink_Timer = 4,
};

// Several sinks at once: bit 1 << sink.
enum ZovLog_SinkMask : uint32_t {
    eZovLog_SinkMask_File = 1u << eZovLog_Sink_File,
    eZovLog_SinkMask_Stdout = 1u << eZovLog_Sink_Stdout,
    eZovLog_SinkMask_Breadcrumb = 1u << eZovLog_Sink_Breadcrumb,
    eZovLog_SinkMask_Cloud = 1u << eZovLog_Sink_Cloud,
    eZovLog_SinkMask_Timer = 1u << eZovLog_Sink_Timer,
    // Bits 0 to 4 set: 1 + 2 + 4 + 8 + 16. It is written out as a number, so a sixth sink needs it
    // raised along with kZovLog_NumSinks; ClearRow relies on it to reach every column.
    eZovLog_SinkMask_All = 31u,
};

// Rows of every per-category table: the named ids, then ids handed out at run
// time to names that only a configuration knows (from 229 downwards).
constexpr int kZovLog_NumCategoryRows = 231;
// The columns of a level table and the bound of the loops over all sinks. It has to match the
// number of ZovLog_Sink values; SetMasked ignores mask bits at or above it.
constexpr int kZovLog_NumSinks = 5;
// Run-time ids go from here down to 191, just above the last named id, which leaves room for 39
// names. Each category added to the list takes one from that pool.
constexpr uint32_t kZovLog_FirstRuntimeCategory = 229;

// The build stops when the list grows or shrinks until this number is changed too. It checks the
// count only: two names swapped, or one replaced by another, would pass unnoticed and change what
// an id means.
static_assert(eZovLog_Category_NumNamed == 191, "the category list fixes the ids");
// Keeps the first run-time id clear of the named ones. The lower end of the range is guarded at
// run time, in RegisterRuntimeCategory.
static_assert(kZovLog_FirstRuntimeCategory >= eZovLog_Category_NumNamed);

// A level per category row and sink; 0 (none) admits nothing.
struct ZovLog_LevelTable {
    // The row is the category id, the column the sink. The array holds 231 * 5 = 1155 levels of 4
    // bytes, about 4.6 KB, so pass a table by reference; assignment copies all of it and leaves
    // the two tables independent.
    int32_t mLevels[kZovLog_NumCategoryRows][kZovLog_NumSinks] = {};

    // Out-of-range rows and sinks read as 0 and are never written.
    int32_t Get(uint32_t category, int sink) const;
    // The level is stored as given, without a check against the severities. Storing 0 returns the
    // cell to "not set".
    void Set(uint32_t category, int sink, int32_t level);
    // Writes the level to each sink whose bit is set and leaves the other columns alone: mask 5
    // touches File (bit 0) and Breadcrumb (bit 2). A mask of 0 changes nothing.
    void SetMasked(uint32_t category, uint32_t sinkMask, int32_t level);
    // Zeroes the timer's column as well as the text sinks', so no level of the row's former owner
    // remains.
    void ClearRow(uint32_t category);
    // Returns at the first level that is set. The rows of run-time ids and the timer column count
    // too, so a single timer level is enough for true.
    [[nodiscard]] bool AnyNonZero() const;
};

// The category table of a log instance, its copies of the process-wide level
// tables and the effective levels that routing uses; plus the process-wide
// tables and gates. The log core derives from it.
class ZovLogCategories {
public:
    // Gates: the most verbose severity any text sink takes for a category, and
    // the level of its timer sink. Read without a lock on every log call;
    // written only when the log starts and cleared when it goes away.
    static std::atomic<int32_t> sCategoryLevel[kZovLog_NumCategoryRows];
    // Kept apart from the line gate so that a category with only its timer turned on doesn't make
    // call sites format text. When a category's own timer level is 0, the level of All is stored
    // here instead.
    static std::atomic<int32_t> sCategoryTimerLevel[kZovLog_NumCategoryRows];

    // Built-in defaults and run-time overrides, process-wide. Written by the
    // thread that then (re)starts the log; read only when the log starts.
    static ZovLog_LevelTable sConfiguredSeverities;
    // These rank above the configuration and the defaults, cell by cell: an override for Stdout
    // leaves the File level of the same category to the other two sources. A 0 means there is no
    // override, so it can't be used to silence a category.
    static ZovLog_LevelTable sOverrideSeverities;

    // The line gate of a category: one load and one compare.
    [[nodiscard]] static bool IsLineEnabled(ZovLog_Category category, ZovLog_Severity severity)
    {
        // The index isn't checked, so the category must be below 231, as named and registered ids
        // are. A gate of 3 lets Error, Warn and Info through and stops MoreInfo (4). Pass at least
        // Error: None (0) passes even a gate of 0. Relaxed order is enough for the level itself,
        // but it makes no other data visible, and a thread may still see the former level shortly
        // after a restart.
        return sCategoryLevel[category].load(std::memory_order_relaxed) >= severity;
    }
    [[nodiscard]] static bool IsTimerEnabled(ZovLog_Category category, ZovLog_Severity severity)
    {
        // The same comparison and the same limit on the index as for lines, but against the timer
        // gate. A true result says nothing about the text sinks.
        return sCategoryTimerLevel[category].load(std::memory_order_relaxed) >= severity;
    }

    // Case doesn't matter. An unknown name gives None, just as "none" itself does, so a caller
    // that must tell them apart has to look at the text.
    static ZovLog_Severity StringToSeverity(const std::string& name);
    // Ignores case as well. For an unknown name the result is false and outSink keeps its old
    // value, so test the result before using it.
    [[nodiscard]] static bool StringToSink(const std::string& name, ZovLog_Sink& outSink);
    // A value outside None to Debug reads as "none". The pointer leads to a string literal, so it
    // stays valid and must not be freed.
    static const char* SeverityToString(ZovLog_Severity severity);
    // A value outside the known sinks gives an empty string rather than null, so the result can be
    // printed without a test.
    static const char* SinkToString(ZovLog_Sink sink);

    // Sets a default for the sinks in the mask and keeps the levels of the others. The category
    // None is ignored, whereas All is accepted and becomes the fallback for the other categories.
    // An instance doesn't see the change until CopyProcessSeverities and ApplySeverities run
    // again.
    static void SetCategorySeverity(ZovLog_Category category, uint32_t sinkMask,
                                    ZovLog_Severity severity);
    // Follows the same rules for None, All and the mask, but writes the table that outranks the
    // rest. Passing severity None takes the override back: with the configuration at 3, an
    // override of 5 yields 5, and after a None the next rebuild yields 3 again.
    static void SetCategorySeverityOverride(ZovLog_Category category, uint32_t sinkMask,
                                            ZovLog_Severity severity);
    // Replaces the whole override table, so overrides set one by one before are lost. The levels
    // are copied, and the caller's table needn't outlive the call. Null clears every override.
    static void SetSeverityOverrides(const ZovLog_LevelTable* table);
    // Looks at the process-wide table as it is now, which can differ from the overrides that an
    // instance copied earlier.
    [[nodiscard]] static bool HasSeverityOverrides();

    // Sets every gate to 0 (no log).
    static void ClearGates();

    // Fills the category maps with the named categories (also resets the
    // run-time ids).
    void InitCategoryNames();

    // Needs the full name in any case, not the shortened display name of a run-time category. When
    // the result is false, outCategory is unchanged. Run-time names are found from their
    // registration until InitCategoryNames runs again.
    [[nodiscard]] bool FindCategory(const std::string& name, ZovLog_Category& outCategory) const;
    // The display name of an id, empty when the id has none.
    const std::string& CategoryName(uint32_t category) const;

    // Finds a category by name or gives it the next free run-time id. The log
    // core calls it under its mutex. False (and General) when no id is left.
    [[nodiscard]] bool RegisterRuntimeCategory(const std::string& name, ZovLog_Category& outCategory);

    // Copies the process-wide tables into this instance.
    void CopyProcessSeverities();
    // Effective levels: override, else configuration, else default; then the
    // gates for every id from 2 on.
    void ApplySeverities(const ZovLog_LevelTable& configLevels);

    // The sinks a line of this category and severity goes to.
    uint32_t RouteMask(uint32_t category, int32_t severity) const;

    // The merged levels before All is taken into account: a 0 means that the category has no level
    // of its own, not that the sink is closed to it. The reference is to the live table, so its
    // contents change with the next ApplySeverities.
    const ZovLog_LevelTable& EffectiveSeverities() const { return mEffectiveSeverities; }

protected:
    // Holds named and registered categories alike. Registering a name that is already here, in
    // whatever case, returns the existing id and uses up no new one.
    std::map<std::string, ZovLog_Category> mCategoryIds; // lower-cased name -> id
    // CategoryName returns references into this map. They survive later registrations, since a
    // std::map doesn't move its elements, but not InitCategoryNames, which empties it.
    std::map<uint32_t, std::string> mCategoryNames;      // id -> display name
    // One above the id to hand out next, so 230 is a starting mark and not an id in use. It only
    // counts down; ids aren't given back singly, but all at once by InitCategoryNames.
    uint32_t mNextRuntimeCategory = kZovLog_FirstRuntimeCategory + 1;
    // The lowest rank in ApplySeverities, used where neither an override nor the configuration
    // sets a level. Being a copy, it stays put while the static setters change the process-wide
    // table.
    ZovLog_LevelTable mConfiguredSeverities;
    // The highest rank in ApplySeverities. It is copied together with the defaults, so both come
    // from the same call of CopyProcessSeverities.
    ZovLog_LevelTable mOverrideSeverities;
    // Filled by ApplySeverities and read by RouteMask on each call. It is all zeros before the
    // first ApplySeverities, so RouteMask returns 0 until then. Nothing in this class locks it, so
    // a rebuild must not overlap with routing on another thread.
    ZovLog_LevelTable mEffectiveSeverities;
};
