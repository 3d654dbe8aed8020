# Sources of the assist subsystem, the library quellor_assist.
target_sources(quellor_assist PRIVATE
  assist/AssistHost.cpp
  assist/AssistRun.cpp
  assist/Input.cpp
  assist/LoudnessAt.cpp
  assist/LoudnessModel.cpp
  assist/Messages.cpp
  assist/ProgrammeLevel.cpp
  assist/ProgrammeProfile.cpp
  assist/Recorder.cpp
  assist/Search.cpp
  assist/WholeProgrammeModel.cpp
  assist/WholeProgrammeSearch.cpp)
