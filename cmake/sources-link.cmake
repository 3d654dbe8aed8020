# Sources of the link subsystem, the library quellor_link.
target_sources(quellor_link PRIVATE
  link/OsGlobalLink.cpp
  link/PreferenceStore.cpp
  base/UntrustedText.cpp
  link/XdgFolders.cpp)
