# Documentation pictures: tga_to_png turns kiro's screenshots into the PNG files under docs/
# (scripts/docs-shots.sh runs it).
find_package(ZLIB REQUIRED)

add_executable(tga_to_png ${CMAKE_CURRENT_SOURCE_DIR}/tga_to_png.cpp)
target_compile_options(tga_to_png PRIVATE ${KIRO_WARNINGS} -O2)
target_link_libraries(tga_to_png PRIVATE kiro_services ZLIB::ZLIB)
