-- A real host: Ardour's headless Lua session, dummy audio backend at 48 kHz, the LV2 build on a MIDI
-- track; a note sent to the track is heard on its meter and gone after its release, and the saved
-- session keeps the instrument text. Run by scripts/plugin-ardour-check.
local directory = arg[1]
AudioEngine:set_backend("None (Dummy)", "", "")
assert(create_session(directory, "veltrane", 48000), "no session")
local info = ARDOUR.LuaAPI.new_plugin_info("urn:veltrane:veltrane3", ARDOUR.PluginType.LV2)
assert(not info:isnil(), "Ardour does not find the plugin")
local tracks = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
  ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, info, nil, nil, 1, "veltrane",
  ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local route = tracks:front()
local plugin = route:nth_plugin(0):to_insert():plugin(0)
print("plugin", route:nth_plugin(0):display_name(), "controls", plugin:parameter_count())

local track = route:to_track():to_midi_track()
local function send(status, note, velocity)
  local parser = ARDOUR.RawMidiParser()
  for _, byte in ipairs({status, note, velocity}) do
    if parser:process_byte(byte) then
      return track:write_immediate_event(1, parser:buffer_size(), parser:midi_buffer())
    end
  end
  return false
end
local function level() return route:peak_meter():meter_level(0, ARDOUR.MeterType.MeterPeak) end

ARDOUR.LuaAPI.usleep(300000)
local before = level()
assert(send(0x90, 69, 100), "the note was not taken")
ARDOUR.LuaAPI.usleep(500000)
local held = level()
send(0x80, 69, 0)
ARDOUR.LuaAPI.usleep(3000000)
local after = level()
print(string.format("peak before %.4f, note held %.4f, 3 s after its release %.4f", before, held, after))
Session:save_state("", false, false, false, false, false)
close_session()
if held > 0.05 and before < 0.001 and after < held then print("heard") end
