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

# The end-to-end tests run the real program against the local site; the program's preview server
# listens on port 9321, so they hold that port's lock, as does the server test that binds it.
find_package(CURL REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(OpenCV REQUIRED COMPONENTS core imgcodecs)
vnt_add_test(glimmerly_slow SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/glimmerly_end_to_end_test.cpp
  LIBS CURL::libcurl nlohmann_json::nlohmann_json ${OpenCV_LIBS} LABELS app slow)
add_dependencies(glimmerly_slow glimmerly glimmerly_local_site)
target_include_directories(glimmerly_slow PRIVATE ${PROJECT_SOURCE_DIR}/tools/local_site/tests)
target_compile_definitions(glimmerly_slow PRIVATE GLIMMERLY_PROGRAM="$<TARGET_FILE:glimmerly>"
  GLIMMERLY_LOCAL_SITE="$<TARGET_FILE:glimmerly_local_site>")
set_tests_properties(glimmerly_slow.Glimmerly glimmerly_slow.others PROPERTIES RESOURCE_LOCK port_9321)
