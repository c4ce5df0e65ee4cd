# scene-import: converts a scene file that Assimp reads (COLLADA, glTF, OBJ, FBX, ...) into a
# scene database directory. Run by hand; it makes no asset of the demo, so it is not part of
# kiro_content. GLOBAL: the tests link Assimp as well, to compare against what it reports.
if(NOT KIRO_IMPORT_TOOL)
  return()
endif()
pkg_check_modules(ASSIMP REQUIRED IMPORTED_TARGET GLOBAL assimp)

add_executable(scene-import ${CMAKE_CURRENT_SOURCE_DIR}/scene_import.cpp)
target_compile_options(scene-import PRIVATE ${KIRO_WARNINGS})
target_link_libraries(scene-import PRIVATE kiro_lib PkgConfig::ASSIMP)
