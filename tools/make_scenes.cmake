# The scenes: make_scenes models the pig and the scattered figure and writes both scene
# databases (data/Pig.dae/, data/ManScattered.dae/) with the scene archive writer.
add_executable(make_scenes ${CMAKE_CURRENT_SOURCE_DIR}/make_scenes.cpp)
target_compile_options(make_scenes PRIVATE ${KIRO_WARNINGS} -O2)
target_link_libraries(make_scenes PRIVATE kiro_lib)

add_custom_command(OUTPUT ${KIRO_DATA_DIR}/Pig.dae/scene.txt ${KIRO_DATA_DIR}/ManScattered.dae/scene.txt
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KIRO_DATA_DIR}
  COMMAND make_scenes ${KIRO_DATA_DIR}
  DEPENDS make_scenes
  COMMENT "Making the scenes (data/Pig.dae, data/ManScattered.dae)"
  VERBATIM)
add_custom_target(kiro_scenes DEPENDS ${KIRO_DATA_DIR}/Pig.dae/scene.txt ${KIRO_DATA_DIR}/ManScattered.dae/scene.txt)
add_dependencies(kiro_content kiro_scenes)

# check_opening: the screen area the opening scene's sprites cover with this camera and music
# (run by the content tests, or by hand).
add_executable(check_opening ${CMAKE_CURRENT_SOURCE_DIR}/check_opening.cpp)
target_compile_options(check_opening PRIVATE ${KIRO_WARNINGS})
target_link_libraries(check_opening PRIVATE kiro_lib)
