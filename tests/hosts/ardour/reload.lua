-- Loads the saved session and prints the three parameters as restored.
local dir = os.getenv ("SESSION_DIR")
AudioEngine:set_backend ("None (Dummy)", "", "")
load_session (dir, "bench")
local proc = Session:route_by_name ("bench"):nth_plugin (0)
for i = 0, 2 do
  print ("restored", i, ARDOUR.LuaAPI.get_processor_param (proc, i))
end
close_session ()
