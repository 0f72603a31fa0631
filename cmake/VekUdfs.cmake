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
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/vekudfs>)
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
