#pragma once
// The system's feature keys, every one a static global defined in one of two
// tables (ZovFeatureKeyTable1.cpp, ZovFeatureKeyTable2.cpp) and registered with
// ZovFeatureKeys before main. The tables are shared with the maker's other
// programs, so they also carry keys that this service never reads.
//
// Keys with a plain snake_case id are named ConfigKey_ and the id in
// CamelCase. Keys registered under the decimal text of the 64-bit FNV-1a hash
// of a name that is not kept are named ConfigKey_ and that decimal text; they
// are built in, so they always yield their default (GetValueOr its fallback).

#include "runtime/featurekeys/ZovFeatureKey.h"

#include <cstdint>
#include <span>

namespace Zov {
// The kind of a device or playback client, as the recording application's
// peers number it. This service only passes the value on.
enum EClientType : int32_t {};
} // namespace Zov

namespace ZovFeatureKeyTables {
// Every key of a table in the order of construction. The registry refers to
// both, which links the tables into every program that reads a key.
std::span<ZovFeatureKey* const> GetTable1();
std::span<ZovFeatureKey* const> GetTable2();
} // namespace ZovFeatureKeyTables

// ---------------------------------------------------------------- table 1

extern ZovFeatureKey_Bool ConfigKey_EnableBufferSelection;
extern ZovFeatureKey_Bool ConfigKey_AllowTarvikEngine;
extern ZovFeatureKey_Bool ConfigKey_BottomJustifyCells;
extern ZovFeatureKey_Bool ConfigKey_NewControlRoomTreatment;
extern ZovFeatureKey_Bool ConfigKey_FaderMouseWheelRequiresAlt;
extern ZovFeatureKey_Bool ConfigKey_ChatHelp;
extern ZovFeatureKey_Bool ConfigKey_AlwaysShowCloseButton;
extern ZovFeatureKey_Bool ConfigKey_StayOpenForSubWindows;
extern ZovFeatureKey_Bool ConfigKey_QuitWithMainWindow;
extern ZovFeatureKey_Bool ConfigKey_ShowDeckRefAsserts;
extern ZovFeatureKey_Bool ConfigKey_UseCachedWindows;
extern ZovFeatureKey_Bool ConfigKey_QuitWithMixerEngine;
extern ZovFeatureKey_Bool ConfigKey_EnableDeviceStreaming;
extern ZovFeatureKey_Bool ConfigKey_DisableAudioEngineAtLaunch;
extern ZovFeatureKey_Int ConfigKey_MixerdPort;
extern ZovFeatureKey_String ConfigKey_WorkspaceFolder;
extern ZovFeatureKey_Bool ConfigKey_ConditionalAppMinWidth;
extern ZovFeatureKey_Bool ConfigKey_OverlayScrollBars;
extern ZovFeatureKey_Bool ConfigKey_InputRowHeaderDeviceChannelName;
extern ZovFeatureKey_Bool ConfigKey_DragInsertToRemove;
extern ZovFeatureKey_Bool ConfigKey_ConfigPluginScenes;
extern ZovFeatureKey_Bool ConfigKey_DanteClientEnabled;
extern ZovFeatureKey_Bool ConfigKey_NodePageAutoStart;
extern ZovFeatureKey_Bool ConfigKey_EnableNodeHw;
extern ZovFeatureKey_Bool ConfigKey_SimpleApi;
extern ZovFeatureKey_Bool ConfigKey_Tutorials;
extern ZovFeatureKey_Bool ConfigKey_PellinInitCueRedraw;
extern ZovFeatureKey_Bool ConfigKey_SwVirtualInputs;
extern ZovFeatureKey_Bool ConfigKey_ServerBasedAutoGain;
extern ZovFeatureKey_Bool ConfigKey_ServerPresetQueryObject;
extern ZovFeatureKey_Bool ConfigKey_SupportsClientCommands;
extern ZovFeatureKey_Bool ConfigKey_EnableMixerTabShortcuts;
extern ZovFeatureKey_Bool ConfigKey_ReflectMixerHelper;
extern ZovFeatureKey_Bool ConfigKey_Vst3Support;
extern ZovFeatureKey_Bool ConfigKey_AuSupport;
extern ZovFeatureKey_Bool ConfigKey_Kelto2Support;
extern ZovFeatureKey_Bool ConfigKey_KeltoxSupport;
extern ZovFeatureKey_Bool ConfigKey_PellinInOrlen;
extern ZovFeatureKey_Bool ConfigKey_MultipleOpenSessions;
extern ZovFeatureKey_Bool ConfigKey_UseKeltoConsoleFactoryDevicePresets;
extern ZovFeatureKey_Bool ConfigKey_TrackPresets;
extern ZovFeatureKey_Bool ConfigKey_ConsoleAutoPageSelect;
extern ZovFeatureKey_Bool ConfigKey_IoMapping;
extern ZovFeatureKey_Bool ConfigKey_UseZeridoz;
extern ZovFeatureKey_Bool ConfigKey_EnableMidiLearn;
extern ZovFeatureKey_Bool ConfigKey_EnableVideoSupport;
extern ZovFeatureKey_Bool ConfigKey_EnableClipEffects;
extern ZovFeatureKey_Bool ConfigKey_EnableCloudClipEffects;
extern ZovFeatureKey_Int ConfigKey_ClipFxAnalysisThreads;
extern ZovFeatureKey_Bool ConfigKey_AddVrkSystemPaths;
extern ZovFeatureKey_Bool ConfigKey_PellinSnapWindowSize;
extern ZovFeatureKey_Bool ConfigKey_NewFooter;
extern ZovFeatureKey_Bool ConfigKey_StemSeparation;
extern ZovFeatureKey_Bool ConfigKey_MusicAiStemSeparation;
extern ZovFeatureKey_Bool ConfigKey_AudioshakeLyricTranscription;
extern ZovFeatureKey_Bool ConfigKey_LyricsBrowserCurrentWordUnderline;
extern ZovFeatureKey_Bool ConfigKey_EnableChordRuler;
extern ZovFeatureKey_Bool ConfigKey_EnableTempoPercent;
extern ZovFeatureKey_Bool ConfigKey_EnableStripSilence;
extern ZovFeatureKey_Bool ConfigKey_EnableRecPlayModes;
extern ZovFeatureKey_Bool ConfigKey_EnableWetDryRecording;
extern ZovFeatureKey_Bool ConfigKey_PlaybackAnalytics;
extern ZovFeatureKey_Bool ConfigKey_WindowsConsoleResizeWireframes;
extern ZovFeatureKey_Bool ConfigKey_ConsoleGuidedTours;
extern ZovFeatureKey_Bool ConfigKey_OrlenPlayEmbedded;
extern ZovFeatureKey_Bool ConfigKey_OrlenDashboard;
extern ZovFeatureKey_Bool ConfigKey_AccountDialog;
extern ZovFeatureKey_Int ConfigKey_FontSizeAdjust;
extern ZovFeatureKey_Bool ConfigKey_VoiceControl;
extern ZovFeatureKey_Bool ConfigKey_OrlenChannelPreview;
extern ConfigKey_Enum<Zov::EClientType> ConfigKey_DefaultDeviceClient;
extern ConfigKey_Enum<Zov::EClientType> ConfigKey_DefaultPlaybackClient;
extern ZovFeatureKey_Int ConfigKey_DefaultDevicedPort;
extern ZovFeatureKey_Bool ConfigKey_MixerHelperSupervisor;
extern ZovFeatureKey_Int ConfigKey_MixerHelperNotReadyTimeoutMs;
extern ZovFeatureKey_Bool ConfigKey_DaemonCrashOnUnhandledException;
extern ZovFeatureKey_Bool ConfigKey_DynamicAutoGainDriver;
extern ZovFeatureKey_Bool ConfigKey_OrlenConnectsToZovServices;
extern ZovFeatureKey_Bool ConfigKey_OrlenConnectsToWasm;
extern ZovFeatureKey_Bool ConfigKey_OrlenShowCloudHelperIndicator;

// ---------------------------------------------------------------- table 2

extern ZovFeatureKey_Bool ConfigKey_EnableIdentifyAnalytic;
extern ZovFeatureKey_String ConfigKey_RemovedSegmentEvents;
extern ZovFeatureKey_Bool ConfigKey_UseSegmentAnalytics;
extern ZovFeatureKey_Bool ConfigKey_EnableDanteOverWifi;
extern ZovFeatureKey_Bool ConfigKey_AllowRemoteConnections;
extern ZovFeatureKey_Bool ConfigKey_CheckWebOrigins;
extern ZovFeatureKey_String ConfigKey_AllowedWebOrigins;
extern ZovFeatureKey_Bool ConfigKey_DanteSampleRateDelayWorkaround;
extern ZovFeatureKey_Bool ConfigKey_AllowMonCue;
extern ZovFeatureKey_Bool ConfigKey_TrackSelectionDrawAllTrackEdges;
extern ZovFeatureKey_String ConfigKey_OrlenHooksFolder;
extern ZovFeatureKey_Bool ConfigKey_ShowRecommendationTooltipsDebug;
extern ZovFeatureKey_Bool ConfigKey_StemSepExtractDefaultDebug;
extern ZovFeatureKey_Int ConfigKey_MaxSentryErrorsPerDay;
extern ZovFeatureKey_Int ConfigKey_TrackheadersAutoscrollTriggerDistance;
extern ZovFeatureKey_Int ConfigKey_TrackheadersAutoscrollMaxSpeed;
extern ZovFeatureKey_Int ConfigKey_HelperServiceLogLevel;
extern ZovFeatureKey_Bool ConfigKey_DynamicAutoGain;
extern ZovFeatureKey_Bool ConfigKey_TrackFollowsViaToggle;
extern ZovFeatureKey_Bool ConfigKey_ShowClickTrack;
extern ZovFeatureKey_Bool ConfigKey_TestAssert;
extern ZovFeatureKey_Bool ConfigKey_RecordUserEvents;
extern ZovFeatureKey_Bool ConfigKey_InstallKelto2UserSpaceDrivers;
extern ZovFeatureKey_Bool ConfigKey_InstrumentDetectionMisc;
extern ZovFeatureKey_Int ConfigKey_AdatExpanderAnalyticDelayMs;
extern ZovFeatureKey_Bool ConfigKey_AlwaysReportAdatExpander;
extern ZovFeatureKey_Int ConfigKey_EmulateAudioActivityDayMinutes;
extern ZovFeatureKey_Int ConfigKey_AudioActivityWindowSeconds;
extern ZovFeatureKey_Bool ConfigKey_DisablePellinFirmwareVersionCheck;
extern ZovFeatureKey_Bool ConfigKey_EnableTarvikPellin876Combo;
extern ZovFeatureKey_Bool ConfigKey_AraPreserveGuiInstancesOnSessionReload;
extern ZovFeatureKey_Int ConfigKey_RecentPluginVersions;
extern ZovFeatureKey_Int ConfigKey_RecentAppVersions;
extern ZovFeatureKey_Bool ConfigKey_InstallDependencies;
extern ZovFeatureKey_String ConfigKey_CloudServer;
extern ZovFeatureKey_String ConfigKey_UserAgentAppName;
extern ZovFeatureKey_String ConfigKey_UserAgentAppVersion;
extern ZovFeatureKey_String ConfigKey_CloudCustomRequestHeader;
extern ZovFeatureKey_String ConfigKey_CloudCaBundle;
extern ZovFeatureKey_Int ConfigKey_DownloadRetryDelayMs;
extern ZovFeatureKey_Int ConfigKey_DownloadLowSpeedLimit;
extern ZovFeatureKey_Int ConfigKey_DownloadLowSpeedTime;
extern ZovFeatureKey_String ConfigKey_CloudApiKey;
extern ZovFeatureKey_String ConfigKey_CrashReportDSN;
extern ZovFeatureKey_String ConfigKey_CrashReportIssuesURL;
extern ZovFeatureKey_Bool ConfigKey_DisableHelperToolInitCache;
extern ZovFeatureKey_Bool ConfigKey_ThinBinarySupport;
extern ZovFeatureKey_Bool ConfigKey_ThinArchitectureUpdate;
extern ZovFeatureKey_Bool ConfigKey_FunctionalTests;
extern ZovFeatureKey_Bool ConfigKey_AuthorFactoryPresets;
extern ZovFeatureKey_String ConfigKey_LoopBackInputSrc;
extern ZovFeatureKey_String ConfigKey_LoopBackMonoIn;
extern ZovFeatureKey_String ConfigKey_LoopBackMonoOut;
extern ZovFeatureKey_String ConfigKey_LoopBackStereoIn;
extern ZovFeatureKey_String ConfigKey_LoopBackStereoOut;
extern ZovFeatureKey_String ConfigKey_TestResourcesPath;
extern ZovFeatureKey_String ConfigKey_TestResultsPath;
extern ZovFeatureKey_Bool ConfigKey_Kelto2PluginsDpiAwarenessDisabler;
extern ZovFeatureKey_Int ConfigKey_Vst3PluginForwardKeyEventDepth;
extern ZovFeatureKey_Int ConfigKey_AsioPreDisposeBuffersSleepMs;
extern ZovFeatureKey_Int ConfigKey_AsioPostDisposeBuffersSleepMs;
extern ZovFeatureKey_Bool ConfigKey_DisableAssistantDebug;
extern ZovFeatureKey_Bool ConfigKey_AssistantPresetRecGuardrails;

// Built-in keys of table 2 under hashed ids, with what their readers do.
// crash-report start: verbose logging of the crash-report client
extern ZovFeatureKey_Bool ConfigKey_18288926342650341873;
// Cloud_Analytics: allows the anonymous identify message
extern ZovFeatureKey_Bool ConfigKey_2402572010491618529;
// Ntwk_Server start: read when the server binds its port
extern ZovFeatureKey_Bool ConfigKey_7805275646090364646;
// Auth_AppInstaller::Auth_AppInstaller: read into the installer
extern ZovFeatureKey_Bool ConfigKey_8102345925532224779;
// Auth_AppInstaller::Auth_AppInstaller: read into the installer
extern ZovFeatureKey_Bool ConfigKey_13118848505076591453;
// disk scan and Auth_SyncUtils::UpdateCloudPlugin: read next to the client interface support
// version
extern ZovFeatureKey_String ConfigKey_17787029308646524713;
// Auth_SrvCloudApp::UpdateCloudAnalytics: read when an application's analytics client is set up
extern ZovFeatureKey_String ConfigKey_9411136520106264329;
// Auth_SrvCloudApp::UpdateCloudAnalytics: read when an application's analytics client is set up
extern ZovFeatureKey_String ConfigKey_8134778823723309580;
// Auth_SyncUtils::SyncCloudPluginsForState, Auth_SyncUtils::SyncCloudAppsForState: read when the
// public catalogue JSON is chosen
extern ZovFeatureKey_String ConfigKey_5727034510379867789;
// Auth_SrvCloudApp::SetCompatibility: path of a compatibility document that replaces the downloaded
// one (empty: none)
extern ZovFeatureKey_String ConfigKey_10883354445305481876;
// ZovClnt_Client::ZovClnt_Client, ZovSrv_Server::ZovSrv_Server: read at construction
extern ZovFeatureKey_String ConfigKey_15925686347022763736;
// ZovSrv_Server::ZovSrv_Server: read at construction
extern ZovFeatureKey_String ConfigKey_11215633793528966555;
// Dante connection-monitor host: read by the Dante client
extern ZovFeatureKey_Int ConfigKey_15115414484953430732;
// ZovClnt_Client::ZovClnt_Client: read at construction
extern ZovFeatureKey_Int ConfigKey_17522222733063880965;
// AuthApp_Application start-up: crash reporting starts when it yields true (read with the fallback
// true)
extern ZovFeatureKey_Bool ConfigKey_17460111721253559812;
// the socket server: read when the acceptors are created
extern ZovFeatureKey_Bool ConfigKey_4405925792136944275;
// MCP tool descriptions: read tools.json from the source tree instead of the bundle
extern ZovFeatureKey_Bool ConfigKey_15759615574732009611;
// AuthApp_CrashReporting::Initialize: read when crash reporting starts
extern ZovFeatureKey_Bool ConfigKey_4407236376073145276;
// AuthApp_Application shutdown: read at shutdown next to the crash-report shutdown
extern ZovFeatureKey_Bool ConfigKey_17966638803304612781;
// ZovDispatchOSX constructor: stored in the main-context implementation
extern ZovFeatureKey_Bool ConfigKey_15327560472424533852;
// Auth_AppInstaller::CreateDownloadFolder, Auth_AppInstaller::Start, destructor: read around the
// download folder of an application update
extern ZovFeatureKey_Bool ConfigKey_17953641119196132597;
// Auth_InstallExecutor::EvaluateWhenCondition: read with install_kelto2_user_space_drivers for
// userSpaceDriver steps
extern ZovFeatureKey_String ConfigKey_630630500735270412;
// Cloud_Curl::Cloud_Curl: read at construction
extern ZovFeatureKey_Int ConfigKey_9272127911292324037;
// IHTTP_Client::Initialize, Cloud_Service::SetRoot: read at start-up of the HTTP client
extern ZovFeatureKey_Bool ConfigKey_13335305594593319595;
// IHTTP_Client::Initialize: read at start-up of the HTTP client
extern ZovFeatureKey_Int ConfigKey_6440206076139359134;
// Auth_DownloadMgr::Auth_DownloadMgr, Auth_AppInstaller::Auth_AppInstaller, Auth_Service start-up:
// read at construction
extern ZovFeatureKey_Int ConfigKey_2772233731297488857;
// Auth_DownloadMgr::FillActiveSlots: number of active download slots
extern ZovFeatureKey_Int ConfigKey_18118338593960390348;
// Auth_AppInstaller::Auth_AppInstaller: read into the installer
extern ZovFeatureKey_Int ConfigKey_583470161311528853;
// Auth_AppInstaller::Auth_AppInstaller: read into the installer
extern ZovFeatureKey_Int ConfigKey_14712497182800655377;
// Auth_FileIO::JoinPathsToFile: read when segment files are joined (4 MiB)
extern ZovFeatureKey_Int ConfigKey_10526893448203357632;
// Auth_SrvCloudApp: read by the served application object
extern ZovFeatureKey_Bool ConfigKey_13515066760226880491;
// Auth_SrvCloudApp::UpdateCloudLogs: read when an application's cloud-log client is set up
extern ZovFeatureKey_Bool ConfigKey_7396686732350793888;
// Auth_Network::VerifyCurrentAppVersion: turns aggressive update mode on for an application
extern ZovFeatureKey_Bool ConfigKey_1071972766457166709;
// Auth_SrvDiskPluginBase::VerifyHashes: forces a digest mismatch at the first listed file when true
extern ZovFeatureKey_Bool ConfigKey_17103297428356476197;
// Auth_SrvDiskPlugin::Verify: turns plug-in verification off (every plug-in passes) when true
extern ZovFeatureKey_Bool ConfigKey_12872625529554080803;
// Auth_DownloadMgr archive install: simulates an extraction error when true
extern ZovFeatureKey_Bool ConfigKey_5437141352671392386;
// Auth_Network::GetAppsURL, Auth_Network::GetLatestAppVersions,
// Auth_SyncUtils::SyncCloudAppsForState: release phases of application queries
extern ZovFeatureKey_String ConfigKey_7030888283863666812;
// Auth_Network::GetPluginsURL, Auth_Network::GetLatestPluginVersions,
// Auth_Network::GetPluginBundleSize, Auth_DownloadMgr::AddComponents: release phases of plug-in
// queries
extern ZovFeatureKey_String ConfigKey_8071958229347413166;
// Cloud_Service: read by the cloud account service
extern ZovFeatureKey_Int ConfigKey_9739676192509796063;
// Cloud_Service sign-in: retries of a failed sign-in
extern ZovFeatureKey_Int ConfigKey_15655828693018483988;
// Auth_AppInstaller::VerifyAvailableFreeSpace: read by the free-space check
extern ZovFeatureKey_Bool ConfigKey_15766156808871574832;
// Auth_SyncUtils::UpdateCloudPlugin: read with the plug-in data format check
extern ZovFeatureKey_Int ConfigKey_6927192251961032631;
// Auth_SyncUtils::UpdateCloudPlugin: read with the plug-in data format check
extern ZovFeatureKey_Int ConfigKey_18258733878483142937;
// Auth_SyncUtils::UpdateCloudContent: read with the content data format check
extern ZovFeatureKey_Int ConfigKey_2265899935650577951;
// Auth_SyncUtils::UpdateCloudContent: read with the content data format check
extern ZovFeatureKey_Int ConfigKey_15805299040658350589;
// Auth_SrvCloudApp::UpdateCloudLogs: read when an application's cloud-log client is set up
extern ZovFeatureKey_Int ConfigKey_12378226610559409498;
// Auth_Service start-up: read at construction of the service
extern ZovFeatureKey_Int ConfigKey_10772594615842930096;
// Auth_Service start-up: read at construction of the service
extern ZovFeatureKey_Int ConfigKey_9532806327377398847;
// Auth_DownloadMgr::Auth_DownloadMgr: read into the download manager
extern ZovFeatureKey_Bool ConfigKey_1985832504618943735;
// Auth_DownloadMgr::Auth_DownloadMgr: read into the download manager
extern ZovFeatureKey_Bool ConfigKey_16511878784041478444;
// Cloud_Curl::Cloud_Curl: read at construction
extern ZovFeatureKey_Bool ConfigKey_4646094359780804881;
// Auth_SrvDiskPluginBase::Verify: read by plug-in verification
extern ZovFeatureKey_Int ConfigKey_12141900841049886101;
// Auth_DownloadMgr::DownloadComponents: read when components are downloaded
extern ZovFeatureKey_Bool ConfigKey_14419180831976346713;
// Auth_SrvCloudPluginBase::CreateProgress: read when download progress is created
extern ZovFeatureKey_Bool ConfigKey_10200256037233065164;
// HelperToolClientMac: forces blessing of the helper tool
extern ZovFeatureKey_Bool ConfigKey_11546147130913858620;
// Auth_SrvCloudApp, Dante_Service::Initialize: read before the Dante runtime starts
extern ZovFeatureKey_Bool ConfigKey_11566247071846103090;
// AuthApp_Application start-up: seconds of a simulated hang at launch (0: none)
extern ZovFeatureKey_Int ConfigKey_471118291250718592;
// Auth_Utils: read with the relocatable-data plug-in list
extern ZovFeatureKey_Bool ConfigKey_12752938913054738077;
// Auth_DownloadMgr::DownloadPlugin, Auth_DownloadMgr::AbortDownloadImpl,
// Auth_Service::RemovePlugin, Auth_Service::MovePluginData: collections: act on every member of a
// collection
extern ZovFeatureKey_Bool ConfigKey_931747342727698442;
// Auth_Network GET, POST, PUT, PATCH and DELETE of the web API; Auth_Plugin content length: retries
// of a failed web API request
extern ZovFeatureKey_Int ConfigKey_1780696216827480136;
// Auth_UserDataPatcher: delay in milliseconds before a scheduled user-data patch
extern ZovFeatureKey_Int ConfigKey_5783600066267209975;
// Auth_AppInstaller::Install: read by the application install
extern ZovFeatureKey_Bool ConfigKey_16379216723075520350;
// Auth_ShutdownApps::Execute: read by the shutdown-applications command
extern ZovFeatureKey_Bool ConfigKey_15613204447593694338;
// Auth_DownloadUtils install of external plug-ins: read when another maker's installer is run
extern ZovFeatureKey_Bool ConfigKey_11988232663460902114;
// AuthApp_Application start-up: installs the termination handler when true
extern ZovFeatureKey_Bool ConfigKey_15649493817567618686;
// object-tree server core: read when requests are handled
extern ZovFeatureKey_Bool ConfigKey_13068962227004904373;
// Auth_SrvCloudApp: read by the served application object
extern ZovFeatureKey_Bool ConfigKey_11354960288837487506;
// Auth_Application::Initialize and shutdown: the Dante service is created (and later deleted) only
// when it and enable_node_hw are true
extern ZovFeatureKey_Bool ConfigKey_13779105520635684105;
