# The icon of an install: make_icon scales the opening's ring (data/ring.jpg) to a 256 x 256 PNG,
# build/kiro.png, which cmake --install puts among the desktop's icons.
add_executable(make_icon ${CMAKE_CURRENT_SOURCE_DIR}/make_icon.cpp)
target_compile_options(make_icon PRIVATE ${KIRO_WARNINGS} -O2)
target_link_libraries(make_icon PRIVATE kiro_services PkgConfig::DEVIL PkgConfig::DEVIL_ILU)

set(KIRO_ICON_FILE ${CMAKE_BINARY_DIR}/kiro.png)
add_custom_command(OUTPUT ${KIRO_ICON_FILE}
  COMMAND make_icon ${KIRO_DATA_DIR}/ring.jpg 256 ${KIRO_ICON_FILE}
  DEPENDS make_icon ${KIRO_DATA_DIR}/ring.jpg
  COMMENT "Making the icon (kiro.png)"
  VERBATIM)
add_custom_target(kiro_icon ALL DEPENDS ${KIRO_ICON_FILE})
# ring.jpg is made by the kiro_images target: without this order a parallel build may run the icon
# while the pictures are still being written (or make them a second time, in this target).
add_dependencies(kiro_icon kiro_images)
