# Sources of the link subsystem, compiled into quellor_core.
target_sources(quellor_core PRIVATE
  link/OsGlobalLink.cpp
  link/PreferenceStore.cpp)
