# Helpers shared by every module.

set(VNT_ALL_MODULES "" CACHE INTERNAL "")
set_property(GLOBAL PROPERTY VNT_MODULE_MANIFEST "")

# The engine's generated OpenGL loader (made by libs/utils). Engine modules and engine tests see its
# headers; hosts of libarlume.so do not, so an application's own loader never meets it.
set(VNT_GLAD_DIR ${CMAKE_BINARY_DIR}/libs/utils/glad)

# vnt_add_module(<name> SOURCES ... [DEPENDS <modules>] [PRIVATE_DEPENDS <modules>]
#                [SHARES <path> WITH <modules>...] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# Builds the static library vnt_<name> from libs/<name>; headers are reached as <vnt/<name>/...>.
# DEPENDS names the engine modules this one uses (without the vnt_ prefix); each must stand below
# it in VNT_ENGINE_MODULES, and the module links exactly those. PRIVATE_DEPENDS names modules that
# only the module's own sources use (none of its headers includes theirs), held to the same order and
# rules, whose headers the module's users do not see. SHARES lets the named modules (which
# must be engine modules) include a part of this module's internal/ folder: a path below the
# module's include root, a folder or one header, followed by WITH and the modules; several such
# groups may follow one another (SHARES internal/io WITH scene internal/gltf WITH scene). Third-party
# libraries go in PUBLIC_LIBS / PRIVATE_LIBS. Everything is compiled with hidden visibility; exported
# classes and functions carry VNT_EXPORT.
#
# Modules may share one folder (the recognizer's framework, its feature packages and its facade in
# libs/recognizer): each then names its PARTS, paths below the folder, each a folder, a file or a file
# stem (internal/x/y for y.hpp and y.cpp). A file belongs to the module with the longest part that
# holds it; the module named after the folder also holds what no part claims (its tests, test doubles
# and hosts). A module with parts builds the .cpp files it holds (and any SOURCES); modules with
# narrower parts are declared first. The include check maps an include to its module the same way.
# TESTS names folders of the module's tests that live elsewhere, beside what they test (paths from
# the source root: the Makeup effect's engine tests in app/effects/makeup/tests/engine); the include
# check holds their files to the module's rules.
function(vnt_add_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PARTS;TESTS;DEPENDS;PRIVATE_DEPENDS;SHARES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  list(FIND VNT_ENGINE_MODULES ${name} own_index)
  if(own_index LESS 0)
    message(FATAL_ERROR "Module '${name}' is not listed in VNT_ENGINE_MODULES (top CMakeLists.txt)")
  endif()
  set(dep_targets "")
  set(private_dep_targets "")
  set(private_text_list "")
  if(ARG_PRIVATE_DEPENDS)
    set(private_text_list ";${ARG_PRIVATE_DEPENDS}")
  endif()
  foreach(dep IN LISTS ARG_DEPENDS ARG_PRIVATE_DEPENDS)
    list(FIND VNT_ENGINE_MODULES ${dep} dep_index)
    if(dep_index LESS 0)
      message(FATAL_ERROR "Module '${name}' depends on '${dep}', which is not an engine module")
    endif()
    if(NOT dep_index LESS own_index)
      list(JOIN VNT_ENGINE_MODULES " " order)
      message(FATAL_ERROR "Module '${name}' depends on '${dep}', which is not below it in "
        "VNT_ENGINE_MODULES; a module may only use modules listed before it. The order is: ${order}")
    endif()
    if(dep IN_LIST ARG_PRIVATE_DEPENDS)
      list(APPEND private_dep_targets vnt_${dep})
    else()
      list(APPEND dep_targets vnt_${dep})
    endif()
  endforeach()

  # SHARES <path> WITH <module>... : a word followed by WITH starts a path, the others are modules.
  set(shares_text "")
  set(share_path "")
  list(LENGTH ARG_SHARES share_count)
  set(index 0)
  while(index LESS share_count)
    list(GET ARG_SHARES ${index} word)
    math(EXPR next "${index} + 1")
    set(following "")
    if(next LESS share_count)
      list(GET ARG_SHARES ${next} following)
    endif()
    if(following STREQUAL "WITH")
      if(NOT word MATCHES "^internal(/|$)" OR word MATCHES "\\.\\.")
        message(FATAL_ERROR "Module '${name}' shares '${word}': a module shares parts of its internal/ folder only")
      endif()
      set(share_path "${word}")
      set(index ${next})
    elseif(word STREQUAL "WITH" OR share_path STREQUAL "")
      message(FATAL_ERROR "Module '${name}': SHARES is '<path> WITH <modules>...', got '${ARG_SHARES}'")
    else()
      list(FIND VNT_ENGINE_MODULES ${word} consumer_index)
      if(consumer_index LESS 0)
        message(FATAL_ERROR "Module '${name}' shares ${share_path} with '${word}', which is not an engine module")
      endif()
      string(APPEND shares_text " share:${share_path}:${word}")
    endif()
    math(EXPR index "${index} + 1")
  endwhile()

  set(parts_text "")
  foreach(folder IN LISTS ARG_TESTS)
    if(NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${folder})
      message(FATAL_ERROR "Module '${name}': test folder '${folder}' is no folder of the source tree")
    endif()
    string(APPEND parts_text " tests:${folder}")
  endforeach()
  if(ARG_PARTS)
    vnt_sources_of_parts(${name} part_sources ${ARG_PARTS})
    list(APPEND ARG_SOURCES ${part_sources})
    foreach(part IN LISTS ARG_PARTS)
      string(APPEND parts_text " part:${part}")
    endforeach()
  endif()

  add_library(vnt_${name} STATIC ${ARG_SOURCES})
  target_include_directories(vnt_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_include_directories(vnt_${name} PRIVATE ${VNT_GLAD_DIR}/include)
  add_dependencies(vnt_${name} vnt_glad_generate)
  set_target_properties(vnt_${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    POSITION_INDEPENDENT_CODE ON VNT_DEPENDS "${ARG_DEPENDS}${private_text_list}")
  target_compile_definitions(vnt_${name} PUBLIC VNT_BUILDING_ENGINE=1)
  target_link_libraries(vnt_${name} PUBLIC ${dep_targets} ${ARG_PUBLIC_LIBS} Threads::Threads
    PRIVATE ${private_dep_targets} ${ARG_PRIVATE_LIBS})
  set(VNT_ALL_MODULES ${VNT_ALL_MODULES} vnt_${name} CACHE INTERNAL "")

  # One manifest line per module: name, folder relative to the source root, dependencies, then one
  # "share:<path>:<module>" per module a shared path is shared with. The include check reads it.
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  list(JOIN ARG_DEPENDS " " deps_text)
  if(ARG_PRIVATE_DEPENDS)
    list(JOIN ARG_PRIVATE_DEPENDS " " private_text)
    string(APPEND deps_text " ${private_text}")
  endif()
  set_property(GLOBAL APPEND PROPERTY VNT_MODULE_MANIFEST "${name} ${folder} ${deps_text}${shares_text}${parts_text}")
endfunction()

# Whether `part` (a folder, a file or a file stem below a module folder) holds the file `path`.
function(vnt_part_holds part path out)
  get_filename_component(extension ${path} LAST_EXT)
  string(REGEX REPLACE "\\.[^./]*$" "" stem "${path}")
  string(LENGTH "${part}/" prefix_length)
  string(SUBSTRING "${path}/" 0 ${prefix_length} prefix)
  if(path STREQUAL part OR prefix STREQUAL "${part}/" OR (extension AND stem STREQUAL part))
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# The .cpp files that the parts of module `name` hold and no longer part of a module declared before it
# in the same folder claims; fails for a part that names nothing and for a part that claims a file
# a module declared before it builds (that module must come after it).
function(vnt_sources_of_parts name out)
  set(folder ${CMAKE_CURRENT_SOURCE_DIR})
  string(MAKE_C_IDENTIFIER "${folder}" key)
  get_property(earlier GLOBAL PROPERTY VNT_FOLDER_PARTS_${key})
  get_property(built GLOBAL PROPERTY VNT_FOLDER_SOURCES_${key})
  set(sources "")
  foreach(part IN LISTS ARGN)
    set(candidates "")
    if(IS_DIRECTORY ${folder}/${part})
      file(GLOB_RECURSE candidates CONFIGURE_DEPENDS RELATIVE ${folder} ${folder}/${part}/*.cpp)
    elseif(EXISTS ${folder}/${part})
      if(part MATCHES "\\.cpp$")
        set(candidates ${part})
      endif()
    elseif(EXISTS ${folder}/${part}.cpp OR EXISTS ${folder}/${part}.hpp)
      if(EXISTS ${folder}/${part}.cpp)
        set(candidates ${part}.cpp)
      endif()
    else()
      message(FATAL_ERROR "Module '${name}': part '${part}' names no folder, file or file stem of ${folder}")
    endif()
    string(LENGTH "${part}" own_length)
    foreach(candidate IN LISTS candidates)
      set(claimed FALSE)
      foreach(entry IN LISTS earlier)
        string(REPLACE "|" ";" fields "${entry}")
        list(GET fields 1 other)
        string(LENGTH "${other}" other_length)
        vnt_part_holds(${other} ${candidate} holds)
        if(holds AND other_length GREATER own_length)
          set(claimed TRUE)
        endif()
      endforeach()
      if(NOT claimed)
        list(APPEND sources ${folder}/${candidate})
      endif()
    endforeach()
    foreach(entry IN LISTS built)
      string(REPLACE "|" ";" fields "${entry}")
      list(GET fields 0 other_module)
      list(GET fields 1 other_source)
      list(GET fields 2 other_length)
      vnt_part_holds(${part} ${other_source} holds)
      if(holds AND own_length GREATER other_length)
        message(FATAL_ERROR "Module '${name}': part '${part}' claims ${other_source}, which module "
          "'${other_module}' builds; declare '${name}' before '${other_module}'")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES sources)
  foreach(part IN LISTS ARGN)
    set_property(GLOBAL APPEND PROPERTY VNT_FOLDER_PARTS_${key} "${name}|${part}")
  endforeach()
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH relative ${folder} ${source})
    # The length of the part that gave the file: the longest of the module's parts that holds it.
    set(length 0)
    foreach(part IN LISTS ARGN)
      vnt_part_holds(${part} ${relative} holds)
      string(LENGTH "${part}" part_length)
      if(holds AND part_length GREATER length)
        set(length ${part_length})
      endif()
    endforeach()
    set_property(GLOBAL APPEND PROPERTY VNT_FOLDER_SOURCES_${key} "${name}|${relative}|${length}")
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# Writes the module manifest (call once, after every module was added).
function(vnt_write_module_manifest)
  get_property(lines GLOBAL PROPERTY VNT_MODULE_MANIFEST)
  set(text "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    string(APPEND text "${line}\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/vnt_modules.txt.new "${text}")
  file(COPY_FILE ${CMAKE_BINARY_DIR}/vnt_modules.txt.new ${CMAKE_BINARY_DIR}/vnt_modules.txt ONLY_IF_DIFFERENT)
endfunction()

# Measured durations of the longest test entries, "<entry> <seconds>" a line (tests/ctest-costs.txt):
# they become the entries' COST, so that ctest -j starts the longest first also in a new build
# folder. Entries not listed keep COST 0, and ctest orders them by the durations it measured in the
# folder's earlier runs (a non-zero COST would hide those).
if(EXISTS ${CMAKE_SOURCE_DIR}/tests/ctest-costs.txt)
  file(STRINGS ${CMAKE_SOURCE_DIR}/tests/ctest-costs.txt cost_lines REGEX "^[^# ]+ [0-9.]+$")
  foreach(line IN LISTS cost_lines)
    string(REPLACE " " ";" fields "${line}")
    list(GET fields 0 entry)
    list(GET fields 1 seconds)
    set_property(GLOBAL PROPERTY VNT_TEST_COST_${entry} ${seconds})
  endforeach()
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/tests/ctest-costs.txt)
endif()

# vnt_set_test_cost(<entry> <default>): the entry's measured COST, else <default> (0: none).
function(vnt_set_test_cost entry default)
  get_property(cost GLOBAL PROPERTY VNT_TEST_COST_${entry})
  if(NOT cost)
    set(cost ${default})
  endif()
  if(cost)
    set_tests_properties(${entry} PROPERTIES COST ${cost})
  endif()
endfunction()

# Environment every test runs with.
set(VNT_TEST_ENVIRONMENT "LIBGL_ALWAYS_SOFTWARE=1;VNT_SOURCE_DIR=${CMAKE_SOURCE_DIR}")

# vnt_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [ENV ...] [TIMEOUT n])
# A GoogleTest program; each test suite in it (the first argument of TEST, TEST_F, TEST_P, …)
# becomes its own CTest entry "<name>.<Suite>" (`ctest -R utils_unit.logger`). One process per
# suite rather than per case: these programs load OpenCV, GTK or WebKit and make contexts, and
# starting that anew for each of the ~700 cases cost several times the whole suite's wall time.
# Cases whose suite the scan below misses still run, in the entry "<name>.others".
# The label defaults to "unit".
function(vnt_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vnt_test_support GTest::gmock GTest::gtest_main)
  if(VNT_SANITIZE_THREAD)
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/vnt/test/tsan_opencv_serial.cpp)
    target_link_libraries(${name} PRIVATE opencv_core)
  endif()
  # Engine tests may reach the engine's GL loader (GL tests call it directly).
  target_include_directories(${name} PRIVATE ${VNT_GLAD_DIR}/include)
  # Line tables only (-g1) in the programs' own code, still enough for a backtrace's files and lines:
  # the full debug information of their template-heavy code (GoogleTest, fixtures) took a quarter of
  # their compile time. The modules they test keep theirs.
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    target_compile_options(${name} PRIVATE -g1)
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # ThreadSanitizer runs the heavy image tests (full frames of floats through OpenCV's pool) five to
  # fifteen times slower, and more with its full history kept.
  if(VNT_SANITIZE_THREAD)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 4")
  endif()

  # Display suites start windows and browsers: started first (unless measured), they do not end the
  # run alone.
  set(cost 0)
  if("app" IN_LIST ARG_LABELS)
    set(cost 20)
  endif()
  set(suites "")
  foreach(source IN LISTS ARG_SOURCES)
    file(STRINGS ${source} lines REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)[ \t]*\\([ \t]*[A-Za-z_]")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*[A-Z_]+[ \t]*\\([ \t]*([A-Za-z0-9_]+).*" "\\1" suite "${line}")
      list(APPEND suites ${suite})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  set(known "")
  foreach(suite IN LISTS suites)
    # Plain and fixture cases "Suite.Case", value-parameterised "Prefix/Suite.Case/n", typed
    # "Suite/n.Case".
    set(patterns "${suite}.*:*/${suite}.*:${suite}/*")
    add_test(NAME ${name}.${suite} COMMAND ${name} --gtest_filter=${patterns})
    set_tests_properties(${name}.${suite} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
      ENVIRONMENT "${VNT_TEST_ENVIRONMENT};${ARG_ENV}")
    vnt_set_test_cost(${name}.${suite} ${cost})
    string(APPEND known ":${patterns}")
  endforeach()
  string(REGEX REPLACE "^:" "" known "${known}")
  add_test(NAME ${name}.others COMMAND ${name} --gtest_filter=-${known})
  set_tests_properties(${name}.others PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "${VNT_TEST_ENVIRONMENT};${ARG_ENV}")
  vnt_set_test_cost(${name}.others 0)
endfunction()

# vnt_add_tests_in(<prefix> <folder> [LIBS ...])
# The files <folder>/*_test.cpp become one test program per label: <prefix>_unit, <prefix>_gl
# (files ending in _gl_test.cpp: OpenGL through EGL), <prefix>_app (_app_test.cpp: needs a display)
# and <prefix>_slow (_slow_test.cpp). Each program links LIBS (the module under test and its test
# doubles), so a missing dependency fails at link time.
function(vnt_add_tests_in prefix folder)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${folder}/*_test.cpp)
  vnt_add_tests(${prefix} SOURCES ${tests} LIBS ${ARG_LIBS})
endfunction()

# vnt_add_tests(<prefix> SOURCES <files>... [LIBS ...]): as vnt_add_tests_in, over the given test
# files (for modules sharing a folder, whose tests share one tests/ folder).
function(vnt_add_tests prefix)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  foreach(label unit gl app slow)
    set(sources_${label} "")
  endforeach()
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(stem ${source} NAME_WE)
    set(label unit)
    if(stem MATCHES "_gl_test$")
      set(label gl)
    elseif(stem MATCHES "_app_test$")
      set(label app)
    elseif(stem MATCHES "_slow_test$")
      set(label slow)
    endif()
    list(APPEND sources_${label} ${source})
  endforeach()
  foreach(label unit gl app slow)
    if(sources_${label})
      vnt_add_test(${prefix}_${label} SOURCES ${sources_${label}} LIBS ${ARG_LIBS} LABELS ${label})
    endif()
  endforeach()
endfunction()
