/*
 * Defines one table of feature keys and registers the resources that three of them need. Each
 * definition gives the id, which is also the member name searched for in the value layers, then a
 * description, a source and a default. kKeys lists the addresses of the keys in definition order,
 * and GetTable1 hands that list out. The resource registration at the end runs during static
 * initialisation and relies on the keys being defined above it in the same file. A new key needs
 * both a definition and an entry in kKeys to be reachable through the table.
 */
#include "runtime/featurekeys/ZovFeatureKeyTables.h"

#include "runtime/featurekeys/ZovFeatureKeyResourceCheck.h"

// clang-format off
ZovFeatureKey_Bool ConfigKey_EnableBufferSelection("enable_buffer_selection", "Buffer-size selection for Core Audio and Tarvik users.", eFeatureKeySource_Configurable, true);
// For a key that is on by default, an unreadable value is not the same as none: the text "yes"
// read through LookupFeatureKeyBool gives false with a warning, not the default true.
ZovFeatureKey_Bool ConfigKey_AllowTarvikEngine("allow_tarvik_engine", "Allows the Tarvik engine to be used.", eFeatureKeySource_Configurable, true);
// The file layer outranks the others: with false in the configuration file and true in the remote
// values, a lookup of this id finds false.
ZovFeatureKey_Bool ConfigKey_BottomJustifyCells("bottom_justify_cells", "Bottom-justifies channel cells in the viewport.", eFeatureKeySource_Configurable, false);
// Ids are compared byte for byte, so a member spelled "New_Control_Room_Treatment" would not be
// found for this key.
ZovFeatureKey_Bool ConfigKey_NewControlRoomTreatment("new_control_room_treatment", "New look of the upper control-room section.", eFeatureKeySource_Configurable, false);
// A null member does not count as a value: null in the file and false in the overrides gives false
// from LookupFeatureKeyBool.
ZovFeatureKey_Bool ConfigKey_FaderMouseWheelRequiresAlt("fader_mouse_wheel_requires_alt", "Mouse-wheel changes of controls need the Alt key; plain wheel events scroll.", eFeatureKeySource_Configurable, true);
// Here an unreadable text such as "TRUE" gives the same false as the default, so the warning in
// the log is the only sign that the value was not understood.
ZovFeatureKey_Bool ConfigKey_ChatHelp("chat_help", "Web view for AI chat help.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_AlwaysShowCloseButton("always_show_close_button", "Jorv shows the close button of its settings.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_StayOpenForSubWindows("stay_open_for_sub_windows", "Jorv stays open while the output meters are open.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_QuitWithMainWindow("quit_with_main_window", "ORLEN quits when its main window closes.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_ShowDeckRefAsserts("show_deck_ref_asserts", "Deck data assertions in ORLEN.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_UseCachedWindows("use_cached_windows", "Insert-window shuffling.", eFeatureKeySource_Configurable, false);
// Looked up apart from quit_with_main_window; setting one leaves the other at its own value.
ZovFeatureKey_Bool ConfigKey_QuitWithMixerEngine("quit_with_mixer_engine", "The application quits when the mixer engine quits or crashes.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_EnableDeviceStreaming("enable_device_streaming", "The mixer helper may stream audio for auto gain.", eFeatureKeySource_Configurable, false);
// The sense is inverted compared with the enable keys: true turns the engine off, and the default
// false lets it start enabled.
ZovFeatureKey_Bool ConfigKey_DisableAudioEngineAtLaunch("disable_audio_engine_at_launch", "The audio engine starts disabled.", eFeatureKeySource_Configurable, false);
// An override of 4750 replaces 4740 unless the configuration file also names this id. An array
// read through LookupFeatureKeyInt gives 0, not 4740, because the member still counts as found.
ZovFeatureKey_Int ConfigKey_MixerdPort("mixerd_port", "Server port of the mixer daemon.", eFeatureKeySource_Configurable, 4740);
// LookupFeatureKeyString admits strings only, so a number under this id in one layer is skipped
// and the next layer is searched.
ZovFeatureKey_String ConfigKey_WorkspaceFolder("workspace_folder", "Name of the per-user workspace folder.", eFeatureKeySource_Configurable, "workspace");
ZovFeatureKey_Bool ConfigKey_ConditionalAppMinWidth("conditional_app_min_width", "Jorv constrains its window to the components shown.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_OverlayScrollBars("overlay_scroll_bars", "Overlay scroll bars that fade when idle.", eFeatureKeySource_Configurable, false);
// The id contains "header", one of the marks in NameMarksSecret, so a non-null value for it
// appears as "***" when a layer change is logged. The stored value is not affected.
ZovFeatureKey_Bool ConfigKey_InputRowHeaderDeviceChannelName("input_row_header_device_channel_name", "Input header row shows the device channel name.", eFeatureKeySource_Configurable, false);
// On by default, so a layer has to carry an explicit false to switch the gesture off; leaving the
// member out or setting it to null does not.
ZovFeatureKey_Bool ConfigKey_DragInsertToRemove("drag_insert_to_remove", "Dragging an insert out of its slot removes it.", eFeatureKeySource_Configurable, true);
ZovFeatureKey_Bool ConfigKey_ConfigPluginScenes("config_plugin_scenes", "Plug-in scenes per configuration.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_DanteClientEnabled("dante_client_enabled", "The Dante client manager runs.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_NodePageAutoStart("node_page_auto_start", "Start on the Node page when no Console page is active.", eFeatureKeySource_Configurable, false);
// On by default while dante_client_enabled above is off. The table does not link the two, and each
// is resolved by its own id.
ZovFeatureKey_Bool ConfigKey_EnableNodeHw("enable_node_hw", "Enables the Dante node hw POC", eFeatureKeySource_Configurable, true);
ZovFeatureKey_Bool ConfigKey_SimpleApi("simple_api", "Simple API for language models (ORLEN only).", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_Tutorials("tutorials", "Tutorials in the Help menu.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_PellinInitCueRedraw("pellin_init_cue_redraw", "Redraw the layout when a Pellin is activated.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_SwVirtualInputs("sw_virtual_inputs", "Virtual inputs in the track routing browser (ORLEN only).", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_ServerBasedAutoGain("server_based_auto_gain", "The server controls preamp settings during auto gain.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_ServerPresetQueryObject("server_preset_query_object", "The server uses a preset query object.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_SupportsClientCommands("supports_client_commands", "The device daemon executes commands of the client code.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_EnableMixerTabShortcuts("enable_mixer_tab_shortcuts", "Left/right mixer tab shortcuts.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_ReflectMixerHelper("reflect_mixer_helper", "Reflects the Pellin device objects over ZovNet.", eFeatureKeySource_Configurable, false);
// This key and the three format keys after it default to true, so formats are switched off one at
// a time, each by a false under its own id.
ZovFeatureKey_Bool ConfigKey_Vst3Support("vst3_support", "VST 3 support.", eFeatureKeySource_Configurable, true);
ZovFeatureKey_Bool ConfigKey_AuSupport("au_support", "Audio Unit support.", eFeatureKeySource_Configurable, true);
ZovFeatureKey_Bool ConfigKey_Kelto2Support("kelto2_support", "Kelto2 support.", eFeatureKeySource_Configurable, true);
ZovFeatureKey_Bool ConfigKey_KeltoxSupport("keltox_support", "Keltox support (kelto3).", eFeatureKeySource_Configurable, true);
ZovFeatureKey_Bool ConfigKey_PellinInOrlen("pellin_in_orlen", "Pellin settings and monitor section in ORLEN.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_MultipleOpenSessions("multiple_open_sessions", "More than one open session.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_UseKeltoConsoleFactoryDevicePresets("use_kelto_console_factory_device_presets", "Device factory presets from the Kelto Console location.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_TrackPresets("track_presets", "Track presets.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_ConsoleAutoPageSelect("console_auto_page_select", "Automatic page selection for devices.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_IoMapping("io_mapping", "I/O mapping.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_UseZeridoz("use_zeridoz", "New store subdomains in URLs.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_EnableMidiLearn("enable_midi_learn", "MIDI mapping and learn.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_EnableVideoSupport("enable_video_support", "Video import, export and playback.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_EnableClipEffects("enable_clip_effects", "Clip effect chains.", eFeatureKeySource_Configurable, false);
// The dependency stands only in the description. Both keys default to false, and setting this one
// does not set enable_clip_effects, so a configuration has to name both.
ZovFeatureKey_Bool ConfigKey_EnableCloudClipEffects("enable_cloud_clip_effects", "Cloud clip effects (needs enable_clip_effects).", eFeatureKeySource_Configurable, false);
// An array under this id reads as 0 through LookupFeatureKeyInt rather than falling back to 2, so
// code using the count can meet 0.
ZovFeatureKey_Int ConfigKey_ClipFxAnalysisThreads("clip_fx_analysis_threads", "Background threads for clip-effect analysis.", eFeatureKeySource_Configurable, 2);
// The table holds a single default, true, for whichever program uses it; the off state named for
// the mixer helper has to come from somewhere other than this line.
ZovFeatureKey_Bool ConfigKey_AddVrkSystemPaths("add_vrk_system_paths", "Adds the platform system paths (off for the mixer helper).", eFeatureKeySource_Configurable, true);
ZovFeatureKey_Bool ConfigKey_PellinSnapWindowSize("pellin_snap_window_size", "The Pellin page snaps to a default size on first run.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_NewFooter("new_footer", "New footer in the main window.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_StemSeparation("stem_separation", "Stem separation.", eFeatureKeySource_Configurable, false);
// Has its own id beside stem_separation, so a layer can set either without touching the other.
ZovFeatureKey_Bool ConfigKey_MusicAiStemSeparation("music_ai_stem_separation", "Stem separation with the Music AI service.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_AudioshakeLyricTranscription("audioshake_lyric_transcription", "Lyric transcription with the AudioShake service.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_LyricsBrowserCurrentWordUnderline("lyrics_browser_current_word_underline", "Lyrics browser underlines the current word.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_EnableChordRuler("enable_chord_ruler", "Chord ruler.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_EnableTempoPercent("enable_tempo_percent", "Tempo percent values.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_EnableStripSilence("enable_strip_silence", "Strip silence.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_EnableRecPlayModes("enable_rec_play_modes", "Record/play modes Input and Record FX.", eFeatureKeySource_Configurable, false);
// As with the cloud clip effects, the needed key is named only in the text: true here leaves
// enable_rec_play_modes at its default false.
ZovFeatureKey_Bool ConfigKey_EnableWetDryRecording("enable_wet_dry_recording", "Record/play modes Wet/Dry and Re-Amp (needs enable_rec_play_modes).", eFeatureKeySource_Configurable, false);
// Reporting is on unless a layer says otherwise, so opting out takes an explicit false.
ZovFeatureKey_Bool ConfigKey_PlaybackAnalytics("playback_analytics", "Sessions report playback started/stopped events.", eFeatureKeySource_Configurable, true);
// Defined without a platform condition, so the id is in the table on every platform, although the
// description limits its effect to Windows.
ZovFeatureKey_Bool ConfigKey_WindowsConsoleResizeWireframes("windows_console_resize_wireframes", "Wireframes while a window is resized (Windows).", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_ConsoleGuidedTours("console_guided_tours", "Guided tours in Kelto Console.", eFeatureKeySource_Configurable, false);
// Its id also keys an entry in the resource registry, as do those of simple_api and
// orlen_dashboard; a renamed id reaches the registry by itself, since Register asks the key for
// it.
ZovFeatureKey_Bool ConfigKey_OrlenPlayEmbedded("orlen_play_embedded", "Embedded ORLEN Play page at start-up.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_OrlenDashboard("orlen_dashboard", "Dashboard landing page.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_AccountDialog("account_dialog", "Log In opens the account dialog.", eFeatureKeySource_Configurable, false);
// The default is 1, not 0, so an explicit 0 in a layer differs from leaving the member out.
ZovFeatureKey_Int ConfigKey_FontSizeAdjust("font_size_adjust", "Adjustment of the dynamic font sizes.", eFeatureKeySource_Configurable, 1);
ZovFeatureKey_Bool ConfigKey_VoiceControl("voice_control", "Voice control.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_OrlenChannelPreview("orlen_channel_preview", "ORLEN Channel as a console extension (preview).", eFeatureKeySource_Configurable, false);
// The default is given as a number, not as an enumerator, so renumbering Zov::EClientType would
// change its meaning without a compile error. The same holds for the next key.
ConfigKey_Enum<Zov::EClientType> ConfigKey_DefaultDeviceClient("default_device_client", "", eFeatureKeySource_BuiltIn, static_cast<Zov::EClientType>(0));
ConfigKey_Enum<Zov::EClientType> ConfigKey_DefaultPlaybackClient("default_playback_client", "", eFeatureKeySource_BuiltIn, static_cast<Zov::EClientType>(1));
// Marked built-in, unlike the configurable mixerd_port, and with a different number: 4718 here,
// 4740 there.
ZovFeatureKey_Int ConfigKey_DefaultDevicedPort("default_deviced_port", "", eFeatureKeySource_BuiltIn, 4718);
// Belongs with the timeout key below: this one switches the supervision, the other sets how long
// refused connections are tolerated.
ZovFeatureKey_Bool ConfigKey_MixerHelperSupervisor("mixer_helper_supervisor", "Keep the mixer helper running: relaunch when it exits, force-quit when it stops accepting connections.", eFeatureKeySource_Configurable, true);
// 45000 ms is 45 seconds. Since 0 means never, an array read as 0 through LookupFeatureKeyInt
// would amount to switching the timeout off, with a warning as the only trace.
ZovFeatureKey_Int ConfigKey_MixerHelperNotReadyTimeoutMs("mixer_helper_not_ready_timeout_ms", "How long the mixer helper may refuse connections before it is relaunched (0: never).", eFeatureKeySource_Configurable, 45000);
// The default false keeps to logging; true trades a daemon that reports the exception for one that
// ends at that point.
ZovFeatureKey_Bool ConfigKey_DaemonCrashOnUnhandledException("daemon_crash_on_unhandled_exception", "An exception escaping a daemon's run loop crashes the process instead of being logged.", eFeatureKeySource_Configurable, false);
// Another built-in key among configurable ones; its empty description leaves the id as the only
// text that identifies it.
ZovFeatureKey_Bool ConfigKey_DynamicAutoGainDriver("dynamic_auto_gain_driver", "", eFeatureKeySource_BuiltIn, false);
ZovFeatureKey_Bool ConfigKey_OrlenConnectsToZovServices("orlen_connects_to_zov_services", "ORLEN may look at the sessions of Zov Services.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_OrlenConnectsToWasm("orlen_connects_to_wasm", "ORLEN fronts a device daemon running in a browser.", eFeatureKeySource_Configurable, false);
ZovFeatureKey_Bool ConfigKey_OrlenShowCloudHelperIndicator("orlen_show_cloud_helper_indicator", "ORLEN shows which Zov Cloud Helper it uses and on which port.", eFeatureKeySource_Configurable, false);
// clang-format on

namespace {

// Holds addresses only, so building it reads no key. The base-class pointers let boolean, integer,
// string and enum keys share one list, and the order matches the definitions above, which makes a
// forgotten entry easy to spot.
ZovFeatureKey* const kKeys[] = {
    &ConfigKey_EnableBufferSelection,
    &ConfigKey_AllowTarvikEngine,
    &ConfigKey_BottomJustifyCells,
    &ConfigKey_NewControlRoomTreatment,
    &ConfigKey_FaderMouseWheelRequiresAlt,
    &ConfigKey_ChatHelp,
    &ConfigKey_AlwaysShowCloseButton,
    &ConfigKey_StayOpenForSubWindows,
    &ConfigKey_QuitWithMainWindow,
    &ConfigKey_ShowDeckRefAsserts,
    &ConfigKey_UseCachedWindows,
    &ConfigKey_QuitWithMixerEngine,
    &ConfigKey_EnableDeviceStreaming,
    &ConfigKey_DisableAudioEngineAtLaunch,
    &ConfigKey_MixerdPort,
    &ConfigKey_WorkspaceFolder,
    &ConfigKey_ConditionalAppMinWidth,
    &ConfigKey_OverlayScrollBars,
    &ConfigKey_InputRowHeaderDeviceChannelName,
    &ConfigKey_DragInsertToRemove,
    &ConfigKey_ConfigPluginScenes,
    &ConfigKey_DanteClientEnabled,
    &ConfigKey_NodePageAutoStart,
    &ConfigKey_EnableNodeHw,
    &ConfigKey_SimpleApi,
    &ConfigKey_Tutorials,
    &ConfigKey_PellinInitCueRedraw,
    &ConfigKey_SwVirtualInputs,
    &ConfigKey_ServerBasedAutoGain,
    &ConfigKey_ServerPresetQueryObject,
    &ConfigKey_SupportsClientCommands,
    &ConfigKey_EnableMixerTabShortcuts,
    &ConfigKey_ReflectMixerHelper,
    &ConfigKey_Vst3Support,
    &ConfigKey_AuSupport,
    &ConfigKey_Kelto2Support,
    &ConfigKey_KeltoxSupport,
    &ConfigKey_PellinInOrlen,
    &ConfigKey_MultipleOpenSessions,
    &ConfigKey_UseKeltoConsoleFactoryDevicePresets,
    &ConfigKey_TrackPresets,
    &ConfigKey_ConsoleAutoPageSelect,
    &ConfigKey_IoMapping,
    &ConfigKey_UseZeridoz,
    &ConfigKey_EnableMidiLearn,
    &ConfigKey_EnableVideoSupport,
    &ConfigKey_EnableClipEffects,
    &ConfigKey_EnableCloudClipEffects,
    &ConfigKey_ClipFxAnalysisThreads,
    &ConfigKey_AddVrkSystemPaths,
    &ConfigKey_PellinSnapWindowSize,
    &ConfigKey_NewFooter,
    &ConfigKey_StemSeparation,
    &ConfigKey_MusicAiStemSeparation,
    &ConfigKey_AudioshakeLyricTranscription,
    &ConfigKey_LyricsBrowserCurrentWordUnderline,
    &ConfigKey_EnableChordRuler,
    &ConfigKey_EnableTempoPercent,
    &ConfigKey_EnableStripSilence,
    &ConfigKey_EnableRecPlayModes,
    &ConfigKey_EnableWetDryRecording,
    &ConfigKey_PlaybackAnalytics,
    &ConfigKey_WindowsConsoleResizeWireframes,
    &ConfigKey_ConsoleGuidedTours,
    &ConfigKey_OrlenPlayEmbedded,
    &ConfigKey_OrlenDashboard,
    &ConfigKey_AccountDialog,
    &ConfigKey_FontSizeAdjust,
    &ConfigKey_VoiceControl,
    &ConfigKey_OrlenChannelPreview,
    &ConfigKey_DefaultDeviceClient,
    &ConfigKey_DefaultPlaybackClient,
    &ConfigKey_DefaultDevicedPort,
    &ConfigKey_MixerHelperSupervisor,
    &ConfigKey_MixerHelperNotReadyTimeoutMs,
    &ConfigKey_DaemonCrashOnUnhandledException,
    &ConfigKey_DynamicAutoGainDriver,
    &ConfigKey_OrlenConnectsToZovServices,
    &ConfigKey_OrlenConnectsToWasm,
    &ConfigKey_OrlenShowCloudHelperIndicator,
};

} // namespace

std::span<ZovFeatureKey* const> ZovFeatureKeyTables::GetTable1()
{
    // The span refers to the static array without copying it, so it stays valid for the whole run.
    // Callers can change a key through the pointers but can't change the list itself.
    return kKeys;
}

namespace {

// The resources that the keys' features need, for the programs that check them.
const bool sResourcesRegistered = [] {
    // Register calls GetID, so the key must already be constructed. Within one file, objects are
    // initialised in order of definition, which is why this block has to stay below the keys. The
    // registry itself is created on demand.
    ZovFeatureKeyResourceCheck::Register(ConfigKey_SimpleApi,
                                         {"tools/system_prompt.txt", "tools/tools.json"});
    // Registering replaces any earlier list for the same id, so a key that needs several files
    // must name them all in one call, as simple_api does.
    ZovFeatureKeyResourceCheck::Register(ConfigKey_OrlenPlayEmbedded,
                                         {"html/orlen_play/index.html"});
    ZovFeatureKeyResourceCheck::Register(ConfigKey_OrlenDashboard, {"html/dashboard/index.html"});
    // The value carries no meaning of its own; initialising the constant is what makes the
    // registrations run at start-up.
    return true;
}();

} // namespace
