# Sources of the signal chain, the meters and the parameter table, the library quellor_dsp.
target_sources(quellor_dsp PRIVATE
  dsp/AlignedDelay.cpp
  dsp/KWeighting.cpp
  dsp/LatentBypass.cpp
  dsp/LoudnessHistogram.cpp
  dsp/ChainTelemetry.cpp
  dsp/HalfBandKernels.cpp
  dsp/HalfBandKernelsAvx2.cpp
  dsp/HalfBandKernelsSse2.cpp
  dsp/LimiterGain.cpp
  dsp/MeterInterpolators.cpp
  dsp/MeterInterpolatorsAvx2.cpp
  dsp/Meters.cpp
  dsp/OsRack.cpp
  dsp/OsTokens.cpp
  dsp/Oversampler.cpp
  dsp/ParameterTable.cpp
  dsp/PeakDetector.cpp
  dsp/QuellorEngine.cpp
  dsp/SoftClipper.cpp
  dsp/TpdfDither.cpp
  dsp/TruePeakLimiter.cpp)
