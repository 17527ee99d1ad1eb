# The program `glimmerly`: app/main.cpp over the application's parts. The build puts the engine's
# resources folder ("resources/effects/Makeup" and the rest) and the no-camera picture beside it.
find_package(PkgConfig REQUIRED)
pkg_check_modules(GLIMMERLY_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)

add_executable(glimmerly ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(glimmerly PRIVATE glimmerly_shell glimmerly_camera glimmerly_platform glimmerly_services
  glimmerly_kpl arlume PkgConfig::GLIMMERLY_GTK)

# The copy is its own build step over every resource file, so a changed effect, shader or picture
# reaches the program's folder without relinking it; the old copy is removed first, so a file
# deleted from resources/ does not linger beside the program.
set(glimmerly_dir ${CMAKE_CURRENT_BINARY_DIR})
set_target_properties(glimmerly PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${glimmerly_dir})
file(GLOB_RECURSE glimmerly_resource_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/*)
add_custom_command(OUTPUT ${glimmerly_dir}/resources.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${glimmerly_dir}/resources
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/resources ${glimmerly_dir}/resources
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_CURRENT_SOURCE_DIR}/data/noCamerav3.png
          ${glimmerly_dir}/noCamerav3.png
  COMMAND ${CMAKE_COMMAND} -E touch ${glimmerly_dir}/resources.stamp
  DEPENDS ${glimmerly_resource_files} ${CMAKE_CURRENT_SOURCE_DIR}/data/noCamerav3.png
  COMMENT "Copying the resources and the no-camera picture beside glimmerly"
  VERBATIM)
add_custom_target(glimmerly_resources DEPENDS ${glimmerly_dir}/resources.stamp)
add_dependencies(glimmerly glimmerly_resources)

# The end-to-end tests run the real program against the local site; the program's preview server
# listens on port 9321, so they hold that port's lock, as does the server test that binds it.
find_package(CURL REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(OpenCV REQUIRED COMPONENTS core imgcodecs imgproc)
vnt_add_test(glimmerly_slow SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/glimmerly_end_to_end_test.cpp
  LIBS glimmerly_services_testing CURL::libcurl nlohmann_json::nlohmann_json ${OpenCV_LIBS} PkgConfig::GLIMMERLY_GTK
  LABELS app slow)
add_dependencies(glimmerly_slow glimmerly glimmerly_local_site)
target_include_directories(glimmerly_slow PRIVATE ${PROJECT_SOURCE_DIR}/tools/local_site/tests)
target_compile_definitions(glimmerly_slow PRIVATE GLIMMERLY_PROGRAM="$<TARGET_FILE:glimmerly>"
  GLIMMERLY_LOCAL_SITE="$<TARGET_FILE:glimmerly_local_site>")
set_tests_properties(glimmerly_slow.Glimmerly glimmerly_slow.others PROPERTIES RESOURCE_LOCK port_9321)
