/*
 * Defines one group of feature keys as global objects and hands them out together as a read-only
 * list. Each object is built from an id, a description, a source and a default value, and its
 * class fixes whether that value is a Bool, an Int or a String. The configurable keys come first,
 * followed by the built-in ones. The array near the end gathers the addresses of all these objects
 * through their common base class, and GetTable2 returns a view of that array. A new key therefore
 * needs two edits, its definition and its array entry, because the definition alone does not put
 * it in the list.
 */
#include "runtime/featurekeys/ZovFeatureKeyTables.h"

// Plain keys first, then the built-in keys under hashed ids.

// clang-format off
ZovFeatureKey_Bool ConfigKey_EnableIdentifyAnalytic("enable_identify_analytic", "Send the analytics identify message.", eFeatureKeySource_Configurable, false);
// The default holds two event names, "Opened Plugin" and "Unloaded Plugin". The names contain
// spaces, so only the semicolon separates them, and the list is written without a space after it.
// Other list-valued keys in this table use different separators: commas for web origins and
// newlines for request headers.
ZovFeatureKey_String ConfigKey_RemovedSegmentEvents("removed_segment_events", "Analytics event names (separated by ;) dropped before sending.", eFeatureKeySource_Configurable, "Opened Plugin;Unloaded Plugin");
ZovFeatureKey_Bool ConfigKey_UseSegmentAnalytics("use_segment_analytics", "Send analytics events to the Segment analytics service.", eFeatureKeySource_Configurable, true);
ZovFeatureKey_Bool ConfigKey_EnableDanteOverWifi("enable_dante_over_wifi", "Dante devices over Wi-Fi.", eFeatureKeySource_Configurable, false);
// With the default of false, the servers do not bind to all interfaces. The source is Configurable
// like its neighbours, so the limit to internal test use is stated only in the description text
// and is not enforced by this definition.
ZovFeatureKey_Bool ConfigKey_AllowRemoteConnections("allow_remote_connections", "Bind Zov net protocol servers to all interfaces (internal test infrastructure only)", eFeatureKeySource_Configurable, false);
// Works together with allowed_web_origins below: this key switches the check on and the other
// lists the exceptions to it. The exceptions matter only while this is true, because with the
// check off there is nothing to be exempt from.
ZovFeatureKey_Bool ConfigKey_CheckWebOrigins("check_web_origins", "Reject HTTP and WebSocket requests from web pages that are not local (see Ntwk_OriginPolicy)", eFeatureKeySource_Configurable, true);
// A web origin is the combination of scheme, host and port, so each entry has to match on all
// three. An entry for a host on port 8443 does not cover the same host on the default HTTPS port
// 443, which needs its own entry after a comma.
ZovFeatureKey_String ConfigKey_AllowedWebOrigins("allowed_web_origins", "Extra web origins allowed to connect, comma-separated (e.g. https://tools.example.com:8443)", eFeatureKeySource_Configurable, "");
ZovFeatureKey_Bool ConfigKey_DanteSampleRateDelayWorkaround("dante_sample_rate_delay_workaround", "Mixer Helper waits before notifying client of sample rate changes.", eFeatureKeySource_Configurable, true);
ZovFeatureKey_Bool ConfigKey_AllowMonCue("allow_mon_cue", "Monitoring cue while the cue monitors the mix.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_TrackSelectionDrawAllTrackEdges("track_selection_draw_all_track_edges", "Selection lines on every track edge.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_String ConfigKey_OrlenHooksFolder("orlen_hooks_folder", "Folder of JSON files for executables.", eFeatureKeySource_Configurable, "");
ZovFeatureKey_Bool ConfigKey_ShowRecommendationTooltipsDebug("show_recommendation_tooltips_debug", "Preset-recommendation tooltips in TRVQ.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_StemSepExtractDefaultDebug("stem_sep_extract_default_debug", "Tempo, lyric and chord extraction after separation.", eFeatureKeySource_Configurable, false);
// The limit counts per user and per day, so the total across an installed base grows with the
// number of users: with the default of 10, a fault that hits 200 users can still produce up to
// 2000 reports in one day.
ZovFeatureKey_Int ConfigKey_MaxSentryErrorsPerDay("max_sentry_errors_per_day", "Max number of sentry errors to send each day, per user.", eFeatureKeySource_Configurable, 10);
// Pairs with the next key. This one decides when auto-scroll starts, while the next one caps how
// far a single step moves, so changing one does not alter the other. The two values are
// independent of each other and are not compared here.
ZovFeatureKey_Int ConfigKey_TrackheadersAutoscrollTriggerDistance("trackheaders_autoscroll_trigger_distance", "Edge distance that starts auto-scroll.", eFeatureKeySource_Configurable, 5);
ZovFeatureKey_Int ConfigKey_TrackheadersAutoscrollMaxSpeed("trackheaders_autoscroll_max_speed", "Maximum auto-scroll step in pixels.", eFeatureKeySource_Configurable, 20);
// The levels form an ordered scale in which a higher number means more output. The key is a plain
// Int and its constructor receives no minimum or maximum, so a value such as 7 is not rejected by
// this definition; limits on Int keys in this table exist only as words in their descriptions.
ZovFeatureKey_Int ConfigKey_HelperServiceLogLevel("helper_service_log_level", "The logging verbosity of the Helper Service. 0 Silent (default), 1 Failure, 2 Warning, 3 Message, 4 Debug", eFeatureKeySource_Configurable, 0);
ZovFeatureKey_Bool ConfigKey_DynamicAutoGain("dynamic_auto_gain", "Auto gain listens again after adjusting gain.", eFeatureKeySource_Configurable, true);
ZovFeatureKey_Bool ConfigKey_TrackFollowsViaToggle("track_follows_via_toggle", "Clicking the track header mode toggles time/tempo.", eFeatureKeySource_Configurable, true);
ZovFeatureKey_Bool ConfigKey_ShowClickTrack("show_click_track", "Click track visible in the timeline.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_TestAssert("test_assert", "Force an assertion on session open.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_RecordUserEvents("record_user_events", "Record user events.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_InstallKelto2UserSpaceDrivers("install_kelto2_user_space_drivers", "The Kelto-2 installer obeys steps tagged userSpaceDriver.", eFeatureKeySource_Configurable, true);
ZovFeatureKey_Bool ConfigKey_InstrumentDetectionMisc("instrument_detection_misc", "Misc instrument type in instrument analysis.", eFeatureKeySource_Configurable, false);
// Zero is a marker for the built-in delay and not a length of time, so this key cannot ask for a
// delay of zero. The shortest explicit delay it can express is 1 ms.
ZovFeatureKey_Int ConfigKey_AdatExpanderAnalyticDelayMs("adat_expander_analytic_delay_ms", "How long an ADAT expander assignment must stand before it is reported (ms; 0 uses the built-in delay).", eFeatureKeySource_Configurable, 0);
ZovFeatureKey_Bool ConfigKey_AlwaysReportAdatExpander("always_report_adat_expander", "Report every ADAT expander assignment.", eFeatureKeySource_Configurable, false);
// Zero again selects the normal behaviour, here calendar days. A value of 5 would make each
// activity day last five minutes, so a test could pass through three days in a quarter of an hour.
ZovFeatureKey_Int ConfigKey_EmulateAudioActivityDayMinutes("emulate_audio_activity_day_minutes", "Length of the audio-activity day in minutes for tests (0: calendar days).", eFeatureKeySource_Configurable, 0);
// By the limits in the description, 5 is raised to 10, 45 stays 45 and 90 is lowered to 60. Zero
// is the exception: it means 60 and is not raised to 10, so a reader of this key has to test for
// zero before it applies the lower limit.
ZovFeatureKey_Int ConfigKey_AudioActivityWindowSeconds("audio_activity_window_seconds", "Length of an audio-activity window in seconds (held between 10 and 60; 0: 60).", eFeatureKeySource_Configurable, 0);
// The sense is inverted: false leaves the version check running and true turns it off. The same
// holds for disable_helper_tool_init_cache and disable_assistant_debug further down, so take care
// with the negation when testing these keys or changing their defaults.
ZovFeatureKey_Bool ConfigKey_DisablePellinFirmwareVersionCheck("disable_pellin_firmware_version_check", "Turns the Pellin firmware version check off.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_EnableTarvikPellin876Combo("enable_tarvik_pellin876_combo", "Pellin 876 ADAT preamp assignment in Tarvik device settings.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_AraPreserveGuiInstancesOnSessionReload("ara_preserve_gui_instances_on_session_reload", "Keep ARA editor views across session reloads.", eFeatureKeySource_Configurable, true);
ZovFeatureKey_Int ConfigKey_RecentPluginVersions("recent_plugin_versions", "How many recent plugin versions to offer for install", eFeatureKeySource_Configurable, 0);
ZovFeatureKey_Int ConfigKey_RecentAppVersions("recent_app_versions", "How many recent app versions to offer for install", eFeatureKeySource_Configurable, 0);
ZovFeatureKey_Bool ConfigKey_InstallDependencies("install_dependencies", "Auto install the dependencies an app/plugin declares in its app_data/plugin_data", eFeatureKeySource_Configurable, true);
ZovFeatureKey_String ConfigKey_CloudServer("cloud_server", "Web server name to target (overrides the production host).", eFeatureKeySource_Configurable, "");
ZovFeatureKey_String ConfigKey_UserAgentAppName("user_agent_app_name", "Application name in the HTTP user agent.", eFeatureKeySource_Configurable, "");
ZovFeatureKey_String ConfigKey_UserAgentAppVersion("user_agent_app_version", "Application version in the HTTP user agent.", eFeatureKeySource_Configurable, "");
ZovFeatureKey_String ConfigKey_CloudCustomRequestHeader("cloud_custom_request_header", "Extra HTTP header lines for cloud requests (\"Name: value\", newline-separated).", eFeatureKeySource_Configurable, "");
// This value is the base of a doubling series. With the default of 1000, the first three retries
// wait 1000, 2000 and 4000 ms, which adds up to 7 seconds of waiting. Raising the base stretches
// every later wait by the same factor: 1500 gives 1500, 3000 and 6000 ms.
ZovFeatureKey_Int ConfigKey_DownloadRetryDelayMs("download_retry_delay_ms", "Wait before the first retry of a failed download segment, in milliseconds; each further retry waits twice as long.", eFeatureKeySource_Configurable, 1000);
// Only has meaning together with download_low_speed_time, which says how long the speed may stay
// under this limit. With the defaults, a segment has to run below 1024 bytes a second for 60
// seconds before it fails, so a short dip does not end it.
ZovFeatureKey_Int ConfigKey_DownloadLowSpeedLimit("download_low_speed_limit", "Bytes a second below which a download segment counts as stalled.", eFeatureKeySource_Configurable, 1024);
// The description refers to the previous key by its id string. The compiler cannot see that link,
// so renaming that id means updating this text by hand. A stall is noticed only after this period,
// and the retry delay is then added on top: about 60 seconds plus 1 second with the defaults
// before the first retry begins.
ZovFeatureKey_Int ConfigKey_DownloadLowSpeedTime("download_low_speed_time", "Seconds a download segment may stay below download_low_speed_limit before it fails and is retried.", eFeatureKeySource_Configurable, 60);
ZovFeatureKey_String ConfigKey_CloudCaBundle("cloud_ca_bundle", "CA bundle file that HTTPS requests are verified against (empty: the system's store).", eFeatureKeySource_Configurable, "");
ZovFeatureKey_String ConfigKey_CloudApiKey("cloud_api_key", "API key sent as X-Api-Key with the account's requests (empty: the key the build was configured with).", eFeatureKeySource_Configurable, "");
// The default comes from a macro and not from a literal, so it is fixed when this source is
// compiled, and the macro must be defined by then or the build fails. This key and the next are
// the only ones in the table set up in this way.
ZovFeatureKey_String ConfigKey_CrashReportDSN("crash_report_dsn", "Project address at the crash-report service (empty: crash reporting stays off).", eFeatureKeySource_Configurable, ZOV_CRASH_REPORT_DSN);
// According to the two descriptions, an empty value in either key keeps crash reporting off, so
// both the project address and the issues page have to be supplied to turn it on. A build that
// sets just one of the two macros does not enable reporting through its defaults.
ZovFeatureKey_String ConfigKey_CrashReportIssuesURL("crash_report_issues_url", "Issues page of the crash-report project (empty: crash reporting stays off).", eFeatureKeySource_Configurable, ZOV_CRASH_REPORT_ISSUES_URL);
// The two settings trade repeated checks for speed. For ten operations without an error in one
// process, false means one successful version check whose result serves the rest, while true means
// ten checks. After an operation error the remembered result is dropped, so the next operation
// checks again even with the default.
ZovFeatureKey_Bool ConfigKey_DisableHelperToolInitCache("disable_helper_tool_init_cache", "When false (default), HelperToolClient memoizes a successful GetVersion compatibility check for the lifetime of the ZOVCH process (invalidated on any helper-tool operation error) and skips the per-op InitializeTool round-trip. When true, every helper-tool operation re-runs InitializeTool/GetVersion (legacy behavior — kept as an escape hatch in case a host needs the per-op verification).", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_ThinBinarySupport("thin_binary_support", "Use single-architecture builds and prefer them for this machine.", eFeatureKeySource_Configurable, false);
// This default is true while thin_binary_support above is false. They are two separate objects,
// and nothing in this table makes one follow the other, so code that needs both conditions has to
// read both keys.
ZovFeatureKey_Bool ConfigKey_ThinArchitectureUpdate("thin_architecture_update", "Offer an update when an installed executable lacks this machine's architecture.", eFeatureKeySource_Configurable, true);
ZovFeatureKey_Bool ConfigKey_FunctionalTests("functional_tests", "Functional Tests menu item.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_AuthorFactoryPresets("author_factory_presets", "Save user presets in the factory preset format.", eFeatureKeySource_Configurable, false);
// This key and the six that follow, through test_results_path, describe the setup for functional
// tests. They are separate from functional_tests above, which concerns the menu item, so setting a
// path or a loop-back channel here does not change that key.
ZovFeatureKey_String ConfigKey_LoopBackInputSrc("loop_back_input_src", "Loop-back inputs are Mic or Line (functional tests).", eFeatureKeySource_Configurable, "");
ZovFeatureKey_String ConfigKey_LoopBackMonoIn("loop_back_mono_in", "Loop-back mono input (functional tests).", eFeatureKeySource_Configurable, "");
ZovFeatureKey_String ConfigKey_LoopBackMonoOut("loop_back_mono_out", "Loop-back mono output (functional tests).", eFeatureKeySource_Configurable, "");
ZovFeatureKey_String ConfigKey_LoopBackStereoIn("loop_back_stereo_in", "Loop-back stereo input (functional tests).", eFeatureKeySource_Configurable, "");
ZovFeatureKey_String ConfigKey_LoopBackStereoOut("loop_back_stereo_out", "Loop-back stereo output (functional tests).", eFeatureKeySource_Configurable, "");
ZovFeatureKey_String ConfigKey_TestResourcesPath("test_resources_path", "Folder of functional-test assets.", eFeatureKeySource_Configurable, "");
ZovFeatureKey_String ConfigKey_TestResultsPath("test_results_path", "Folder of functional-test results.", eFeatureKeySource_Configurable, "");
// Another name that needs care: the feature itself is a disabler, and true switches the disabler
// on. Setting it to false therefore leaves the DPI awareness of those plug-ins alone.
ZovFeatureKey_Bool ConfigKey_Kelto2PluginsDpiAwarenessDisabler("kelto2_plugins_dpi_awareness_disabler", "DPI-awareness disabler for Kelto2 plug-ins (Windows).", eFeatureKeySource_Configurable, true);
ZovFeatureKey_Int ConfigKey_Vst3PluginForwardKeyEventDepth("vst3_plugin_forward_key_event_depth", "Ancestor depth for forwarding key events of VST 3 windows (Windows).", eFeatureKeySource_Configurable, 0);
// The two sleeps sit on either side of the same step, the disposal of the ASIO buffers. With the
// defaults of 0 before and 20 after, one disposal adds 20 ms of sleeping, all of it afterwards.
// The values are in milliseconds and simply add up, so 10 and 20 would cost 30 ms.
ZovFeatureKey_Int ConfigKey_AsioPreDisposeBuffersSleepMs("asio_pre_dispose_buffers_sleep_ms", "Sleep before disposing ASIO buffers (ms).", eFeatureKeySource_Configurable, 0);
ZovFeatureKey_Int ConfigKey_AsioPostDisposeBuffersSleepMs("asio_post_dispose_buffers_sleep_ms", "Sleep after disposing ASIO buffers (ms).", eFeatureKeySource_Configurable, 20);
ZovFeatureKey_Bool ConfigKey_DisableAssistantDebug("disable_assistant_debug", "Turns the assistant user interface and service off.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_AssistantPresetRecGuardrails("assistant_preset_rec_guardrails", "Input classifier guardrails for preset-recommendation search.", eFeatureKeySource_Configurable, true);
// From here on the source is BuiltIn and the id is a decimal number held as a string. The digits
// stand in the variable name, in the id string and in the array below. The compiler catches a
// mismatch between the variable and the array entry, but not a wrong digit in the string, which
// would quietly give the key another id. Many of the ids, this one included, exceed the signed
// 64-bit maximum of 9223372036854775807, so code that parses them as numbers needs an unsigned
// type.
ZovFeatureKey_Bool ConfigKey_18288926342650341873("18288926342650341873", "", eFeatureKeySource_BuiltIn, false);
ZovFeatureKey_Bool ConfigKey_2402572010491618529("2402572010491618529", "", eFeatureKeySource_BuiltIn, true);
ZovFeatureKey_Bool ConfigKey_7805275646090364646("7805275646090364646", "", eFeatureKeySource_BuiltIn, false);
ZovFeatureKey_Bool ConfigKey_8102345925532224779("8102345925532224779", "", eFeatureKeySource_BuiltIn, true);
ZovFeatureKey_Bool ConfigKey_13118848505076591453("13118848505076591453", "", eFeatureKeySource_BuiltIn, false);
ZovFeatureKey_String ConfigKey_17787029308646524713("17787029308646524713", "", eFeatureKeySource_BuiltIn, "");
ZovFeatureKey_String ConfigKey_9411136520106264329("9411136520106264329", "", eFeatureKeySource_BuiltIn, "");
ZovFeatureKey_String ConfigKey_8134778823723309580("8134778823723309580", "", eFeatureKeySource_BuiltIn, "");
ZovFeatureKey_String ConfigKey_5727034510379867789("5727034510379867789", "", eFeatureKeySource_BuiltIn, "");
ZovFeatureKey_String ConfigKey_10883354445305481876("10883354445305481876", "", eFeatureKeySource_BuiltIn, "");
ZovFeatureKey_String ConfigKey_15925686347022763736("15925686347022763736", "", eFeatureKeySource_BuiltIn, "");
ZovFeatureKey_String ConfigKey_11215633793528966555("11215633793528966555", "", eFeatureKeySource_BuiltIn, "");
ZovFeatureKey_Int ConfigKey_15115414484953430732("15115414484953430732", "", eFeatureKeySource_BuiltIn, 50);
ZovFeatureKey_Int ConfigKey_17522222733063880965("17522222733063880965", "", eFeatureKeySource_BuiltIn, 10000000);
ZovFeatureKey_Bool ConfigKey_17460111721253559812("17460111721253559812", "", eFeatureKeySource_BuiltIn, true);
ZovFeatureKey_Bool ConfigKey_4405925792136944275("4405925792136944275", "", eFeatureKeySource_BuiltIn, false);
ZovFeatureKey_Bool ConfigKey_15759615574732009611("15759615574732009611", "", eFeatureKeySource_BuiltIn, false);
ZovFeatureKey_Bool ConfigKey_4407236376073145276("4407236376073145276", "", eFeatureKeySource_BuiltIn, false);
ZovFeatureKey_Bool ConfigKey_17966638803304612781("17966638803304612781", "", eFeatureKeySource_BuiltIn, false);
ZovFeatureKey_Bool ConfigKey_15327560472424533852("15327560472424533852", "", eFeatureKeySource_BuiltIn, false);
ZovFeatureKey_Bool ConfigKey_17953641119196132597("17953641119196132597", "", eFeatureKeySource_BuiltIn, false);
// The ids are not padded to a fixed width: this one has 18 digits while others have 19 or 20. Text
// comparison therefore does not order them by number, and adding leading zeros would produce a
// different string.
ZovFeatureKey_String ConfigKey_630630500735270412("630630500735270412", "", eFeatureKeySource_BuiltIn, "");
// This is an Int key although its default is 1, so the value is a number and not an on/off switch.
// Turning it into a Bool would change the type of a global with external linkage, and each
// declaration of it elsewhere would have to change too.
ZovFeatureKey_Int ConfigKey_9272127911292324037("9272127911292324037", "", eFeatureKeySource_BuiltIn, 1);
ZovFeatureKey_Bool ConfigKey_13335305594593319595("13335305594593319595", "", eFeatureKeySource_BuiltIn, false);
ZovFeatureKey_Int ConfigKey_6440206076139359134("6440206076139359134", "", eFeatureKeySource_BuiltIn, 300);
ZovFeatureKey_Int ConfigKey_2772233731297488857("2772233731297488857", "", eFeatureKeySource_BuiltIn, 10);
ZovFeatureKey_Int ConfigKey_18118338593960390348("18118338593960390348", "", eFeatureKeySource_BuiltIn, 6);
ZovFeatureKey_Int ConfigKey_583470161311528853("583470161311528853", "", eFeatureKeySource_BuiltIn, 4);
ZovFeatureKey_Int ConfigKey_14712497182800655377("14712497182800655377", "", eFeatureKeySource_BuiltIn, 100);
ZovFeatureKey_Int ConfigKey_10526893448203357632("10526893448203357632", "", eFeatureKeySource_BuiltIn, 4194304);
ZovFeatureKey_Bool ConfigKey_13515066760226880491("13515066760226880491", "", eFeatureKeySource_BuiltIn, false);
ZovFeatureKey_Bool ConfigKey_7396686732350793888("7396686732350793888", "", eFeatureKeySource_BuiltIn, false);
ZovFeatureKey_Bool ConfigKey_1071972766457166709("1071972766457166709", "", eFeatureKeySource_BuiltIn, false);
ZovFeatureKey_Bool ConfigKey_17103297428356476197("17103297428356476197", "", eFeatureKeySource_BuiltIn, false);
ZovFeatureKey_Bool ConfigKey_12872625529554080803("12872625529554080803", "", eFeatureKeySource_BuiltIn, false);
ZovFeatureKey_Bool ConfigKey_5437141352671392386("5437141352671392386", "", eFeatureKeySource_BuiltIn, false);
// This key and the next share the default "dev" but are separate objects with separate ids.
// Changing one default leaves the other as it is, so check both when only one seems to need an
// edit.
ZovFeatureKey_String ConfigKey_7030888283863666812("7030888283863666812", "", eFeatureKeySource_BuiltIn, "dev");
ZovFeatureKey_String ConfigKey_8071958229347413166("8071958229347413166", "", eFeatureKeySource_BuiltIn, "dev");
ZovFeatureKey_Int ConfigKey_9739676192509796063("9739676192509796063", "", eFeatureKeySource_BuiltIn, 0);
ZovFeatureKey_Int ConfigKey_15655828693018483988("15655828693018483988", "", eFeatureKeySource_BuiltIn, 5);
ZovFeatureKey_Bool ConfigKey_15766156808871574832("15766156808871574832", "", eFeatureKeySource_BuiltIn, false);
ZovFeatureKey_Int ConfigKey_6927192251961032631("6927192251961032631", "", eFeatureKeySource_BuiltIn, 0);
ZovFeatureKey_Int ConfigKey_18258733878483142937("18258733878483142937", "", eFeatureKeySource_BuiltIn, 0);
ZovFeatureKey_Int ConfigKey_2265899935650577951("2265899935650577951", "", eFeatureKeySource_BuiltIn, 0);
ZovFeatureKey_Int ConfigKey_15805299040658350589("15805299040658350589", "", eFeatureKeySource_BuiltIn, 0);
ZovFeatureKey_Int ConfigKey_12378226610559409498("12378226610559409498", "", eFeatureKeySource_BuiltIn, 0);
ZovFeatureKey_Int ConfigKey_10772594615842930096("10772594615842930096", "", eFeatureKeySource_BuiltIn, 3);
ZovFeatureKey_Int ConfigKey_9532806327377398847("9532806327377398847", "", eFeatureKeySource_BuiltIn, 5);
ZovFeatureKey_Bool ConfigKey_1985832504618943735("1985832504618943735", "", eFeatureKeySource_BuiltIn, false);
ZovFeatureKey_Bool ConfigKey_16511878784041478444("16511878784041478444", "", eFeatureKeySource_BuiltIn, false);
ZovFeatureKey_Bool ConfigKey_4646094359780804881("4646094359780804881", "", eFeatureKeySource_BuiltIn, false);
ZovFeatureKey_Int ConfigKey_12141900841049886101("12141900841049886101", "", eFeatureKeySource_BuiltIn, 0);
ZovFeatureKey_Bool ConfigKey_14419180831976346713("14419180831976346713", "", eFeatureKeySource_BuiltIn, false);
ZovFeatureKey_Bool ConfigKey_10200256037233065164("10200256037233065164", "", eFeatureKeySource_BuiltIn, false);
ZovFeatureKey_Bool ConfigKey_11546147130913858620("11546147130913858620", "", eFeatureKeySource_BuiltIn, false);
ZovFeatureKey_Bool ConfigKey_11566247071846103090("11566247071846103090", "", eFeatureKeySource_BuiltIn, false);
ZovFeatureKey_Int ConfigKey_471118291250718592("471118291250718592", "", eFeatureKeySource_BuiltIn, 0);
ZovFeatureKey_Bool ConfigKey_12752938913054738077("12752938913054738077", "", eFeatureKeySource_BuiltIn, false);
ZovFeatureKey_Bool ConfigKey_931747342727698442("931747342727698442", "", eFeatureKeySource_BuiltIn, true);
ZovFeatureKey_Int ConfigKey_1780696216827480136("1780696216827480136", "", eFeatureKeySource_BuiltIn, 3);
ZovFeatureKey_Int ConfigKey_5783600066267209975("5783600066267209975", "", eFeatureKeySource_BuiltIn, 1000);
ZovFeatureKey_Bool ConfigKey_16379216723075520350("16379216723075520350", "", eFeatureKeySource_BuiltIn, false);
ZovFeatureKey_Bool ConfigKey_15613204447593694338("15613204447593694338", "", eFeatureKeySource_BuiltIn, false);
ZovFeatureKey_Bool ConfigKey_11988232663460902114("11988232663460902114", "", eFeatureKeySource_BuiltIn, false);
ZovFeatureKey_Bool ConfigKey_15649493817567618686("15649493817567618686", "", eFeatureKeySource_BuiltIn, true);
ZovFeatureKey_Bool ConfigKey_13068962227004904373("13068962227004904373", "", eFeatureKeySource_BuiltIn, true);
ZovFeatureKey_Bool ConfigKey_11354960288837487506("11354960288837487506", "", eFeatureKeySource_BuiltIn, true);
ZovFeatureKey_Bool ConfigKey_13779105520635684105("13779105520635684105", "", eFeatureKeySource_BuiltIn, true);
// clang-format on

namespace {

// Holds 131 pointers, 63 for the configurable keys and 68 for the built-in ones, with each key
// listed once. Storing base-class pointers lets the three value types share one array. The order
// is not quite that of the definitions: ConfigKey_CloudCaBundle is at index 38, ahead of the three
// download keys, though it is defined after them. Do not use an index to find a definition. A key
// left out here still compiles and can be used by name, but it is missing from the list GetTable2
// returns.
ZovFeatureKey* const kKeys[] = {
    &ConfigKey_EnableIdentifyAnalytic,
    &ConfigKey_RemovedSegmentEvents,
    &ConfigKey_UseSegmentAnalytics,
    &ConfigKey_EnableDanteOverWifi,
    &ConfigKey_AllowRemoteConnections,
    &ConfigKey_CheckWebOrigins,
    &ConfigKey_AllowedWebOrigins,
    &ConfigKey_DanteSampleRateDelayWorkaround,
    &ConfigKey_AllowMonCue,
    &ConfigKey_TrackSelectionDrawAllTrackEdges,
    &ConfigKey_OrlenHooksFolder,
    &ConfigKey_ShowRecommendationTooltipsDebug,
    &ConfigKey_StemSepExtractDefaultDebug,
    &ConfigKey_MaxSentryErrorsPerDay,
    &ConfigKey_TrackheadersAutoscrollTriggerDistance,
    &ConfigKey_TrackheadersAutoscrollMaxSpeed,
    &ConfigKey_HelperServiceLogLevel,
    &ConfigKey_DynamicAutoGain,
    &ConfigKey_TrackFollowsViaToggle,
    &ConfigKey_ShowClickTrack,
    &ConfigKey_TestAssert,
    &ConfigKey_RecordUserEvents,
    &ConfigKey_InstallKelto2UserSpaceDrivers,
    &ConfigKey_InstrumentDetectionMisc,
    &ConfigKey_AdatExpanderAnalyticDelayMs,
    &ConfigKey_AlwaysReportAdatExpander,
    &ConfigKey_EmulateAudioActivityDayMinutes,
    &ConfigKey_AudioActivityWindowSeconds,
    &ConfigKey_DisablePellinFirmwareVersionCheck,
    &ConfigKey_EnableTarvikPellin876Combo,
    &ConfigKey_AraPreserveGuiInstancesOnSessionReload,
    &ConfigKey_RecentPluginVersions,
    &ConfigKey_RecentAppVersions,
    &ConfigKey_InstallDependencies,
    &ConfigKey_CloudServer,
    &ConfigKey_UserAgentAppName,
    &ConfigKey_UserAgentAppVersion,
    &ConfigKey_CloudCustomRequestHeader,
    &ConfigKey_CloudCaBundle,
    &ConfigKey_DownloadRetryDelayMs,
    &ConfigKey_DownloadLowSpeedLimit,
    &ConfigKey_DownloadLowSpeedTime,
    &ConfigKey_CloudApiKey,
    &ConfigKey_CrashReportDSN,
    &ConfigKey_CrashReportIssuesURL,
    &ConfigKey_DisableHelperToolInitCache,
    &ConfigKey_ThinBinarySupport,
    &ConfigKey_ThinArchitectureUpdate,
    &ConfigKey_FunctionalTests,
    &ConfigKey_AuthorFactoryPresets,
    &ConfigKey_LoopBackInputSrc,
    &ConfigKey_LoopBackMonoIn,
    &ConfigKey_LoopBackMonoOut,
    &ConfigKey_LoopBackStereoIn,
    &ConfigKey_LoopBackStereoOut,
    &ConfigKey_TestResourcesPath,
    &ConfigKey_TestResultsPath,
    &ConfigKey_Kelto2PluginsDpiAwarenessDisabler,
    &ConfigKey_Vst3PluginForwardKeyEventDepth,
    &ConfigKey_AsioPreDisposeBuffersSleepMs,
    &ConfigKey_AsioPostDisposeBuffersSleepMs,
    &ConfigKey_DisableAssistantDebug,
    &ConfigKey_AssistantPresetRecGuardrails,
    &ConfigKey_18288926342650341873,
    &ConfigKey_2402572010491618529,
    &ConfigKey_7805275646090364646,
    &ConfigKey_8102345925532224779,
    &ConfigKey_13118848505076591453,
    &ConfigKey_17787029308646524713,
    &ConfigKey_9411136520106264329,
    &ConfigKey_8134778823723309580,
    &ConfigKey_5727034510379867789,
    &ConfigKey_10883354445305481876,
    &ConfigKey_15925686347022763736,
    &ConfigKey_11215633793528966555,
    &ConfigKey_15115414484953430732,
    &ConfigKey_17522222733063880965,
    &ConfigKey_17460111721253559812,
    &ConfigKey_4405925792136944275,
    &ConfigKey_15759615574732009611,
    &ConfigKey_4407236376073145276,
    &ConfigKey_17966638803304612781,
    &ConfigKey_15327560472424533852,
    &ConfigKey_17953641119196132597,
    &ConfigKey_630630500735270412,
    &ConfigKey_9272127911292324037,
    &ConfigKey_13335305594593319595,
    &ConfigKey_6440206076139359134,
    &ConfigKey_2772233731297488857,
    &ConfigKey_18118338593960390348,
    &ConfigKey_583470161311528853,
    &ConfigKey_14712497182800655377,
    &ConfigKey_10526893448203357632,
    &ConfigKey_13515066760226880491,
    &ConfigKey_7396686732350793888,
    &ConfigKey_1071972766457166709,
    &ConfigKey_17103297428356476197,
    &ConfigKey_12872625529554080803,
    &ConfigKey_5437141352671392386,
    &ConfigKey_7030888283863666812,
    &ConfigKey_8071958229347413166,
    &ConfigKey_9739676192509796063,
    &ConfigKey_15655828693018483988,
    &ConfigKey_15766156808871574832,
    &ConfigKey_6927192251961032631,
    &ConfigKey_18258733878483142937,
    &ConfigKey_2265899935650577951,
    &ConfigKey_15805299040658350589,
    &ConfigKey_12378226610559409498,
    &ConfigKey_10772594615842930096,
    &ConfigKey_9532806327377398847,
    &ConfigKey_1985832504618943735,
    &ConfigKey_16511878784041478444,
    &ConfigKey_4646094359780804881,
    &ConfigKey_12141900841049886101,
    &ConfigKey_14419180831976346713,
    &ConfigKey_10200256037233065164,
    &ConfigKey_11546147130913858620,
    &ConfigKey_11566247071846103090,
    &ConfigKey_471118291250718592,
    &ConfigKey_12752938913054738077,
    &ConfigKey_931747342727698442,
    &ConfigKey_1780696216827480136,
    &ConfigKey_5783600066267209975,
    &ConfigKey_16379216723075520350,
    &ConfigKey_15613204447593694338,
    &ConfigKey_11988232663460902114,
    &ConfigKey_15649493817567618686,
    &ConfigKey_13068962227004904373,
    &ConfigKey_11354960288837487506,
    &ConfigKey_13779105520635684105,
};

} // namespace

// The span owns nothing and copies nothing. It stays valid after the call because the array and
// the keys have static storage duration. The const applies to the pointers, so callers cannot
// replace an entry but can still modify the key it points to. Other source files should not read
// keys through this list while their own globals are being initialised, since the order of
// initialisation between source files is not fixed and the key constructors may not have run yet.
std::span<ZovFeatureKey* const> ZovFeatureKeyTables::GetTable2()
{
    // The array converts to the span implicitly and its length is taken from its type, so adding
    // or removing an entry needs no separate count to be updated.
    return kKeys;
}
