# Helpers shared by the library, the host layers and the tests.

# vekudfs_component(NAME [DEPS targets...] [EXCLUDE files...])
# One folder of the library: a static archive of every .cpp in the folder,
# built with hidden visibility, later folded whole into libvekudfs.so.
function(vekudfs_component name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  add_library(vekudfs_${name} STATIC ${sources})
  target_include_directories(vekudfs_${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src>
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/host>)
  set_target_properties(vekudfs_${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_compile_definitions(vekudfs_${name} PRIVATE VEKUDFS_BUILDING)
  # Whoever links the archive itself (a test) has the classes the DLL exports
  # in its own objects: nothing to import.
  if(WIN32)
    target_compile_definitions(vekudfs_${name} INTERFACE VEKUDFS_STATIC)
  endif()
  if(ARG_DEPS)
    target_link_libraries(vekudfs_${name} PUBLIC ${ARG_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY VEKUDFS_COMPONENTS vekudfs_${name})
endfunction()

# vek_host_library(NAME [SHARED] [DEPS targets...] [EXCLUDE files...])
# A host layer: every .cpp of the folder, headers reached as "<folder>/x.h".
function(vek_host_library name)
  cmake_parse_arguments(ARG "SHARED" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  if(ARG_SHARED)
    add_library(${name} SHARED ${sources})
  else()
    add_library(${name} STATIC ${sources})
  endif()
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/host>
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# add_vekudfs_test(NAME SOURCES files... [LIBS targets...] [LABELS labels...])
function(add_vekudfs_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # Tests find the tree and the built helpers through these two names.
  target_compile_definitions(${name} PRIVATE
    VEKUDFS_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VEKUDFS_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(properties ENVIRONMENT "VEKUDFS_BINARY_DIR=${PROJECT_BINARY_DIR}")
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  # Parameterised tests are named by their cases' names (or indices), not by the bytes of
  # their parameters.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES ${properties})
endfunction()

# Adds every subfolder of the current folder that has a CMakeLists.txt.
function(vek_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# add_vekudfs_python_test(NAME SCRIPT file [ARGS args...] [EACH_METHOD] [CLASS class]
#                         [LABELS labels...] [TIMEOUT seconds] [ENVIRONMENT vars...])
# A Python test run with the build's interpreter, bytecode left unwritten.
# - Plain: one test NAME running SCRIPT ARGS.
# - EACH_METHOD CLASS c: one test NAME<method> per "def test_..." of SCRIPT,
#   running SCRIPT c.<method>.
# - EACH_METHOD alone: one test NAME<Class>.<method> per test method of each
#   class of SCRIPT whose name does not start with "_".
function(add_vekudfs_python_test name)
  cmake_parse_arguments(ARG "EACH_METHOD" "SCRIPT;CLASS;TIMEOUT" "ARGS;LABELS;ENVIRONMENT" ${ARGN})
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(tests "")
  if(NOT ARG_EACH_METHOD)
    add_test(NAME ${name} COMMAND ${Python3_EXECUTABLE} ${ARG_SCRIPT} ${ARG_ARGS})
    list(APPEND tests ${name})
  else()
    file(STRINGS ${ARG_SCRIPT} lines REGEX "^class [A-Za-z_][A-Za-z0-9_]*|^    def test_")
    set(class "${ARG_CLASS}")
    foreach(line IN LISTS lines)
      if(line MATCHES "^class ([A-Za-z_][A-Za-z0-9_]*)")
        if(NOT ARG_CLASS)
          set(class "${CMAKE_MATCH_1}")
          if(class MATCHES "^_")
            set(class "")
          endif()
        endif()
      elseif(class AND line MATCHES "^    def (test_[a-z0-9_]+)")
        set(method ${CMAKE_MATCH_1})
        if(ARG_CLASS)
          set(test ${name}${method})
        else()
          set(test ${name}${class}.${method})
        endif()
        add_test(NAME ${test} COMMAND ${Python3_EXECUTABLE} ${ARG_SCRIPT} ${class}.${method})
        list(APPEND tests ${test})
      endif()
    endforeach()
  endif()
  if(NOT tests)
    message(FATAL_ERROR "add_vekudfs_python_test(${name}): ${ARG_SCRIPT} has no test methods")
  endif()
  set(environment "PYTHONDONTWRITEBYTECODE=1")
  if(ARG_ENVIRONMENT)
    list(APPEND environment ${ARG_ENVIRONMENT})
  endif()
  set_tests_properties(${tests} PROPERTIES ENVIRONMENT "${environment}")
  if(ARG_LABELS)
    set_tests_properties(${tests} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  if(ARG_TIMEOUT)
    set_tests_properties(${tests} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  endif()
endfunction()
