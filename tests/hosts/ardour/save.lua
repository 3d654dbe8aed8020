-- Creates a session with one stereo track holding the VST3, sets three of its
-- parameters (normalised values, as VST3 hosts keep them), and saves it.
-- Usage: ardour7-lua save.lua (SESSION_DIR in the environment)
local dir = os.getenv ("SESSION_DIR")
AudioEngine:set_backend ("None (Dummy)", "", "")
create_session (dir, "bench", 48000)
local track = Session:new_audio_track (2, 2, nil, 1, "bench", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
local proc = ARDOUR.LuaAPI.new_plugin (Session, "Quellor", ARDOUR.PluginType.VST3, "")
if proc:isnil () then
  print ("no plugin")
  close_session ()
  return
end
track:add_processor_by_index (proc, 0, nil, true)
print ("parameters", proc:to_insert ():plugin (0):parameter_count ())
local wanted = { [0] = 0.8, [1] = 0.0, [2] = 0.25 }
for i = 0, 2 do
  ARDOUR.LuaAPI.set_processor_param (proc, i, wanted[i])
  print ("set", i, ARDOUR.LuaAPI.get_processor_param (proc, i))
end
Session:save_state ("", false, false, false, false, false)
close_session ()
