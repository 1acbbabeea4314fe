list(APPEND TAVELIN_SOURCES_PURE
  playback/view_geometry.cpp
  playback/title.cpp
  playback/wave_format.cpp
  playback/transport.cpp
  playback/sound_stream.cpp
  playback/sound_output.cpp
  playback/sound_clock.cpp
  playback/sound_mix.cpp
  playback/player.cpp
  playback/time_stretch.cpp
)
list(APPEND TAVELIN_SOURCES_WIN32
  playback/display_win32.cpp
  playback/platform_win32.cpp
  playback/sound_device_win32.cpp
  playback/sound_feeder_win32.cpp
)
