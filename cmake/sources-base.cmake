# Sources of the general helpers under every layer, the library quellor_base.
target_sources(quellor_base PRIVATE
  base/UntrustedText.cpp)
