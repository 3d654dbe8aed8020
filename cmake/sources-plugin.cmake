# Sources of the plug-in core (the processor and the saved state), the library quellor_plugin.
target_sources(quellor_plugin PRIVATE
  plugin/QuellorProcessor.cpp
  plugin/StateFormat.cpp
  plugin/StateText.cpp)
