-- Reopens the saved session, renders its two seconds with the plug-in and again with the
-- plug-in deactivated, and checks that the reopened plug-in renders with its saved state: the
-- saved -24 dB master gain leaves the rendering 15 to 40 dB below the noise. Run by
-- tests/ardour/ardour-check.
local work = os.getenv ("QUORVANE_WORK")
local function fail (message) print ("ardour-check: " .. message); os.exit (1) end

local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
backend:set_device_name ("Silence")
backend:set_sample_rate (48000)
if AudioEngine:start (false) ~= 0 then fail ("the audio engine does not start") end

local s = load_session (work .. "/session", "check")
if not s then fail ("the session does not load") end

local plugin = nil
for track in s:get_tracks ():iter () do
  local candidate = track:nth_plugin (1)
  if not candidate:isnil () and candidate:display_name () == "ZEM Processor Quintar" then plugin = candidate end
end
if not plugin then fail ("the reopened session has lost the plug-in") end
if not plugin:active () then fail ("the reopened plug-in is not active") end

-- RMS (dB) of a 32-bit float WAV file, and whether every sample is finite.
local function rmsOf (path)
  local file = io.open (path, "rb")
  if not file then fail ("no rendering at " .. path) end
  local data = file:read ("a")
  file:close ()
  local at = 13
  while at + 8 <= #data do
    local id, size = string.unpack ("<c4I4", data, at)
    if id == "data" then
      local sum, count, finite = 0, 0, true
      for i = at + 8, at + 8 + size - 4, 4 do
        local x = string.unpack ("<f", data, i)
        if x ~= x or x == math.huge or x == -math.huge then finite = false else sum = sum + x * x end
        count = count + 1
      end
      return 10 * math.log (sum / math.max (count, 1) + 1e-30, 10), finite
    end
    at = at + 8 + size + (size % 2)
  end
  fail ("no audio in " .. path)
end

local function render (name)
  local export = s:simple_export ()
  if not export:set_preset ("5a1e0000-0000-4000-8000-000000000001") then fail ("no float WAV export preset") end
  export:set_range (0, 96000)
  export:set_folder (work)
  export:set_name (name)
  if not export:run_export () then fail ("export failed") end
  return rmsOf (work .. "/" .. name .. ".wav")
end

local rendered, finite = render ("rendered")
plugin:deactivate ()
local noise = render ("bypassed")
close_session ()

print (string.format ("ardour-check: noise %.1f dB RMS, through the reopened plug-in %.1f dB RMS", noise, rendered))
if not finite then fail ("the rendering holds samples that are not finite") end
if not (rendered < noise - 15 and rendered > noise - 40) then fail ("the reopened plug-in did not render with its saved gain") end
print ("ardour-check: passed")
