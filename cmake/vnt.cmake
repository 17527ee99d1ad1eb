# Helpers shared by every module.

set(VNT_ALL_MODULES "" CACHE INTERNAL "")

# The engine's generated OpenGL loader (made by libs/utils). Engine modules and engine tests see its
# headers; hosts of libarlume.so do not, so an application's own loader never meets it.
set(VNT_GLAD_DIR ${CMAKE_BINARY_DIR}/libs/utils/glad)

# vnt_add_module(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# Builds the static library vnt_<name> from libs/<name>; headers are reached as <vnt/<name>/...>.
# Everything is compiled with hidden visibility; exported classes and functions carry VNT_EXPORT.
function(vnt_add_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(vnt_${name} STATIC ${ARG_SOURCES})
  target_include_directories(vnt_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_include_directories(vnt_${name} PRIVATE ${VNT_GLAD_DIR}/include)
  add_dependencies(vnt_${name} vnt_glad_generate)
  set_target_properties(vnt_${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    POSITION_INDEPENDENT_CODE ON)
  target_compile_definitions(vnt_${name} PUBLIC VNT_BUILDING_ENGINE=1)
  target_link_libraries(vnt_${name} PUBLIC ${ARG_PUBLIC_LIBS} Threads::Threads PRIVATE ${ARG_PRIVATE_LIBS})
  set(VNT_ALL_MODULES ${VNT_ALL_MODULES} vnt_${name} CACHE INTERNAL "")
endfunction()

# vnt_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [ENV ...] [TIMEOUT n])
# A GoogleTest program registered with CTest; label defaults to "unit".
function(vnt_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vnt_test_support GTest::gmock GTest::gtest_main)
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "LIBGL_ALWAYS_SOFTWARE=1;VNT_SOURCE_DIR=${CMAKE_SOURCE_DIR};${ARG_ENV}")
endfunction()

# vnt_add_tests_in(<prefix> <folder> [LIBS ...])
# Every <folder>/<name>_test.cpp becomes the test program <prefix>_<name>. Files ending in
# _gl_test.cpp get the label "gl" (OpenGL through EGL), _app_test.cpp the label "app" (needs a
# display), _slow_test.cpp the label "slow"; the rest are "unit".
function(vnt_add_tests_in prefix folder)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${folder}/*_test.cpp)
  foreach(source IN LISTS tests)
    get_filename_component(stem ${source} NAME_WE)
    string(REGEX REPLACE "_test$" "" short ${stem})
    set(label unit)
    if(stem MATCHES "_gl_test$")
      set(label gl)
    elseif(stem MATCHES "_app_test$")
      set(label app)
    elseif(stem MATCHES "_slow_test$")
      set(label slow)
    endif()
    vnt_add_test(${prefix}_${short} SOURCES ${source} LIBS ${ARG_LIBS} LABELS ${label})
  endforeach()
endfunction()
