# The program `glimmerly`: app/main.cpp over the application's parts. The build puts the engine's
# resources folder ("resources/effects/Makeup" and the rest) and the no-camera picture beside it.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GLIMMERLY_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)

add_executable(glimmerly ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(glimmerly PRIVATE glimmerly_shell glimmerly_camera glimmerly_platform glimmerly_services
  glimmerly_kpl arlume PkgConfig::GLIMMERLY_GTK)

add_custom_command(TARGET glimmerly POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/resources $<TARGET_FILE_DIR:glimmerly>/resources
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_CURRENT_SOURCE_DIR}/data/noCamerav3.png
          $<TARGET_FILE_DIR:glimmerly>/noCamerav3.png
  VERBATIM)
