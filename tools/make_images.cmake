# The pictures: make_images paints every JPEG the layers and the scenes load.
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)

add_executable(make_images ${CMAKE_CURRENT_SOURCE_DIR}/make_images.cpp)
target_compile_options(make_images PRIVATE ${KIRO_WARNINGS} -O2)
target_link_libraries(make_images PRIVATE kiro_lib PkgConfig::FREETYPE PkgConfig::JPEG)

set(KIRO_IMAGES creds.jpg greets.jpg zorivuvad.jpg piggytext.jpg zembla.jpg ring.jpg
  partikel_2.jpg piggy.jpg ground.jpg backdrop.jpg)
list(TRANSFORM KIRO_IMAGES PREPEND ${KIRO_DATA_DIR}/ OUTPUT_VARIABLE KIRO_IMAGE_FILES)
add_custom_command(OUTPUT ${KIRO_IMAGE_FILES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KIRO_DATA_DIR}
  COMMAND make_images ${KIRO_DATA_DIR}
  DEPENDS make_images
  COMMENT "Making the pictures (data/*.jpg)"
  VERBATIM)
add_custom_target(kiro_images DEPENDS ${KIRO_IMAGE_FILES})
add_dependencies(kiro_content kiro_images)
