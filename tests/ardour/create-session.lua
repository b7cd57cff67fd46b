-- A new session on Ardour's dummy backend: one stereo track with a noise source followed by the
-- plug-in, whose parameters are set the way Ardour's generic controls set them (patch:Set),
-- then saved. Run by tests/ardour/ardour-check.
local work = os.getenv ("QUORVANE_WORK")
local uri = "https://quorvane.example/plugins/zem-processor-quintar"

local function fail (message) print ("ardour-check: " .. message); os.exit (1) end

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
if not backend then fail ("Ardour offers no dummy backend") end
backend:set_device_name ("Silence")
backend:set_sample_rate (48000)
if AudioEngine:start (false) ~= 0 then fail ("the audio engine does not start") end

local s = create_session (work .. "/session", "check", 48000)
if not s then fail ("no session") end
local track = s:new_audio_track (2, 2, nil, 1, "Mix", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
track:add_processor_by_index (ARDOUR.LuaAPI.new_luaproc (s, "ACE Noise"), 0, nil, true)

local plugin = ARDOUR.LuaAPI.new_plugin (s, uri, ARDOUR.PluginType.LV2, "")
if plugin:isnil () then fail ("Ardour does not find " .. uri) end
if track:add_processor_by_index (plugin, 1, nil, true) ~= 0 then fail ("the plug-in cannot be inserted") end

-- -24 dB is far enough from the default to be told apart in the rendering after the reload.
local wanted = { ["ZEM_20On"] = 1, ["Master_20Gain"] = -24, ["Channel_20Config"] = 5 }
local set = 0
local insert = plugin:to_insert ()
for _, parameter in ipairs (insert:to_automatable ():all_automatable_params ():table ()) do
  local control = insert:to_automatable ():automation_control (parameter, false)
  for key, value in pairs (wanted) do
    if string.find (control:name (), uri .. ":" .. key, 1, true) then
      control:set_value (value, PBD.GroupControlDisposition.NoGroup)
      set = set + 1
    end
  end
end
if set ~= 3 then fail ("found " .. set .. " of the plug-in's 3 parameters") end

-- The engine hands the changes to the plug-in in its next blocks.
ARDOUR.LuaAPI.usleep (1000000)
s:save_state ("", false, false, false, false, false)
close_session ()
print ("ardour-check: session saved with the plug-in inserted")
