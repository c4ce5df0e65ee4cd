# The soundtrack: make_music synthesizes and encodes data/olv.mp3; check_music measures the
# analyser levels of a music file (run by the content tests, or by hand).
pkg_check_modules(LAME lame)
if(NOT LAME_FOUND)
  find_path(LAME_INCLUDE_DIRS lame/lame.h REQUIRED)
  find_library(LAME_LIBRARIES mp3lame REQUIRED)
endif()

add_executable(make_music ${CMAKE_CURRENT_SOURCE_DIR}/make_music.cpp)
target_compile_options(make_music PRIVATE ${KIRO_WARNINGS} -O2)
target_include_directories(make_music PRIVATE ${LAME_INCLUDE_DIRS})
target_link_libraries(make_music PRIVATE kiro_lib ${LAME_LIBRARIES})

add_executable(check_music ${CMAKE_CURRENT_SOURCE_DIR}/check_music.cpp)
target_compile_options(check_music PRIVATE ${KIRO_WARNINGS})
target_link_libraries(check_music PRIVATE kiro_lib)

add_custom_command(OUTPUT ${KIRO_DATA_DIR}/olv.mp3
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KIRO_DATA_DIR}
  COMMAND make_music ${KIRO_DATA_DIR}/olv.mp3
  DEPENDS make_music
  COMMENT "Making the music (data/olv.mp3)"
  VERBATIM)
add_custom_target(kiro_music DEPENDS ${KIRO_DATA_DIR}/olv.mp3)
add_dependencies(kiro_content kiro_music)
