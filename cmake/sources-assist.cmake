# Sources of the assist subsystem, compiled into quellor_core.
target_sources(quellor_core PRIVATE
  assist/AssistRun.cpp
  assist/Input.cpp
  assist/LoudnessAt.cpp
  assist/LoudnessModel.cpp
  assist/Messages.cpp
  assist/ProgrammeLevel.cpp
  assist/ProgrammeProfile.cpp
  assist/Search.cpp
  assist/WholeProgrammeModel.cpp
  assist/WholeProgrammeSearch.cpp)
