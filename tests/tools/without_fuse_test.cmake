# Configures the tree with -DVEKUDFS_WITH_FUSE=OFF into a folder of its own,
# builds the tool alone, and checks that it links no libfuse3, that 'mount' and
# 'unmount' say in one line that they are not there (exit status 2, wrong
# usage), and that build and verify work: verify reads a DVD-Video disc without
# libdvdread's mount and says why.
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCXX_COMPILER=... -DC_COMPILER=...
#         [-DBUILD_TYPE=...] [-DWERROR=ON] [-DSANITIZE=ON] -P without_fuse_test.cmake
foreach(var SOURCE_DIR WORK_DIR GENERATOR CXX_COMPILER C_COMPILER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
if(NOT BUILD_TYPE)
  set(BUILD_TYPE RelWithDebInfo)
endif()

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
endfunction()

# The folder is kept between runs, so that a second run only rebuilds what changed.
set(build ${WORK_DIR}/build)
run_step("configure without FUSE" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
  -DVEKUDFS_WITH_FUSE=OFF -DVEKUDFS_BUILD_TESTS=OFF -DVEKUDFS_BUILD_BENCH=OFF
  -DVEKUDFS_WERROR=${WERROR} -DVEKUDFS_SANITIZE=${SANITIZE})
run_step("build the tool without FUSE" ${CMAKE_COMMAND} --build ${build} --target vekudfs_tool -j 4)
set(tool ${build}/tools/vekudfs/vekudfs)

find_program(READELF readelf REQUIRED)
run_step("readelf -d" ${READELF} -d ${tool})
if(step_output MATCHES "libfuse")
  message(FATAL_ERROR "the tool built without FUSE links it:\n${step_output}")
endif()

set(run ${WORK_DIR}/run)
file(REMOVE_RECURSE ${run})
file(MAKE_DIRECTORY ${run}/mnt)
foreach(case
    "mount|mount;${run}/out;${run}/mnt"
    "mount|mount"
    "mount|mount;--foreground;--share;${run}/out;${run}/mnt"
    "unmount|unmount;${run}/mnt")
  string(REPLACE "|" ";" case "${case}")
  list(POP_FRONT case command)
  execute_process(COMMAND ${tool} ${case} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(expected "vekudfs: error: this vekudfs was built without FUSE; ${command} is not available\n")
  if(NOT rc EQUAL 2 OR NOT out STREQUAL "" OR NOT err STREQUAL expected)
    message(FATAL_ERROR "vekudfs ${case}: status ${rc}, standard output '${out}', standard error '${err}'; "
      "expected status 2 and only '${expected}'")
  endif()
endforeach()

run_step("vekudfs build" ${tool} build ${SOURCE_DIR}/examples/sample -o ${run}/out --media fit --quiet)
execute_process(COMMAND ${tool} verify ${run}/out RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT err MATCHES "not read through libdvdread: [^\n]*built without FUSE")
  message(FATAL_ERROR "vekudfs verify without FUSE: status ${rc}\n${out}\n${err}")
endif()
message(STATUS "without FUSE: ${err}")
