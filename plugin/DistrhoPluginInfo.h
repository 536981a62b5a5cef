// What the plugin framework builds: one instrument slot of Veltrane 3, notes in, stereo out.
#pragma once

// Build settings the plugin framework reads: a synth with no UI and no audio inputs, two outputs,
// MIDI in, reported latency, programs and full state, named to each plugin format's host by these
// identifiers.
#define DISTRHO_PLUGIN_BRAND "Veltrane"
#define DISTRHO_PLUGIN_NAME "Veltrane 3"
#define DISTRHO_PLUGIN_URI "urn:veltrane:veltrane3"
#define DISTRHO_PLUGIN_CLAP_ID "org.veltrane.veltrane3"
#define DISTRHO_PLUGIN_CLAP_FEATURES "instrument", "synthesizer", "stereo"
#define DISTRHO_PLUGIN_LV2_CATEGORY "lv2:InstrumentPlugin"
#define DISTRHO_PLUGIN_VST3_CATEGORIES "Instrument|Synth"

#define DISTRHO_PLUGIN_HAS_UI 0
#define DISTRHO_PLUGIN_IS_RT_SAFE 1
#define DISTRHO_PLUGIN_IS_SYNTH 1
#define DISTRHO_PLUGIN_NUM_INPUTS 0
#define DISTRHO_PLUGIN_NUM_OUTPUTS 2
#define DISTRHO_PLUGIN_WANT_LATENCY 1
#define DISTRHO_PLUGIN_WANT_MIDI_INPUT 1
#define DISTRHO_PLUGIN_WANT_PROGRAMS 1
#define DISTRHO_PLUGIN_WANT_STATE 1
#define DISTRHO_PLUGIN_WANT_FULL_STATE 1
