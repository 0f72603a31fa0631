# Installs the build tree into a fresh prefix, builds examples/make_image
# against the installed package alone (find_package, and the compiler with
# pkg-config's flags), runs it on a small tree and checks the image: the same
# bytes as the installed tool's export of the build the example made, and
# every file read back by libudfread as its source.
#   cmake -DBUILD_DIR=... -DEXAMPLE_DIR=... -DTREE=... -DWORK_DIR=... -DGENERATOR=... -DCXX_COMPILER=...
#         -DUDFREAD_DUMP=... [-DCONSUMER_FLAGS=...] -P install_example_test.cmake
foreach(var BUILD_DIR EXAMPLE_DIR TREE WORK_DIR GENERATOR CXX_COMPILER UDFREAD_DUMP)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(step_output "${out}" PARENT_SCOPE)
  set(step_error "${err}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run_step("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
file(GLOB_RECURSE pc_files ${prefix}/*/pkgconfig/vekudfs.pc)
get_filename_component(libdir ${pc_files} DIRECTORY)
get_filename_component(libdir ${libdir} DIRECTORY)
foreach(file ${prefix}/include/vekudfs/disc.h ${libdir}/libvekdisc.so)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# libvekdisc shows what disc.h declares and keeps the host layers it folds in to itself.
find_program(NM nm REQUIRED)
run_step("nm -DC libvekdisc.so" ${NM} -DC --defined-only ${libdir}/libvekdisc.so)
foreach(symbol "vekudfs::BuildDisc(vekudfs::DiscLayout&, vekudfs::BuildOptions const&)"
    "vekudfs::DiscLayout::FromFolder(" "vekudfs::ExportDisc(" "vekudfs::VerifyDisc(" "typeinfo for vekudfs::Error")
  string(FIND "${step_output}" "${symbol}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "libvekdisc.so does not export ${symbol}")
  endif()
endforeach()
if(step_output MATCHES "(veklayout|vekmedia|vekplatform|vekmount|vekverify|vekapi|nlohmann)::")
  message(FATAL_ERROR "libvekdisc.so exports a name of ${CMAKE_MATCH_1}")
endif()

run_step("configure the example" ${CMAKE_COMMAND} -S ${EXAMPLE_DIR} -B ${WORK_DIR}/example -G ${GENERATOR}
  -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_CXX_FLAGS=${CONSUMER_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${CONSUMER_FLAGS}")
run_step("build the example" ${CMAKE_COMMAND} --build ${WORK_DIR}/example)

set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
find_program(PKG_CONFIG pkg-config REQUIRED)
run_step("pkg-config --cflags --libs vekudfs" ${PKG_CONFIG} --cflags --libs vekudfs)
string(STRIP "${step_output}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(consumer_flags UNIX_COMMAND "${CONSUMER_FLAGS}")
run_step("build the example with pkg-config" ${CXX_COMPILER} -std=c++17 ${consumer_flags}
  ${EXAMPLE_DIR}/make_image.cpp -o ${WORK_DIR}/make_image-pkg-config ${pc_flags} -Wl,-rpath,${libdir})

foreach(program ${WORK_DIR}/example/make_image ${WORK_DIR}/make_image-pkg-config)
  get_filename_component(name ${program} NAME)
  set(image ${WORK_DIR}/${name}.iso)
  run_step("${name} ${TREE}" ${program} ${TREE} ${image})
  if(NOT step_output MATCHES "files in [0-9]+ folders")
    message(FATAL_ERROR "${name} said: ${step_output}")
  endif()
  # The tool's export of the very build the example made.
  run_step("vekudfs export" ${prefix}/bin/vekudfs export ${image}.parts ${WORK_DIR}/${name}-tool.iso --quiet)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${image} ${WORK_DIR}/${name}-tool.iso RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${name}'s image differs from 'vekudfs export' of its build")
  endif()
  run_step("udfread_dump ${name}" ${UDFREAD_DUMP} ${image} ${WORK_DIR}/${name}-files)
  file(GLOB_RECURSE sources RELATIVE ${TREE} ${TREE}/*)
  list(LENGTH sources count)
  if(count EQUAL 0)
    message(FATAL_ERROR "no files in ${TREE}")
  endif()
  foreach(file IN LISTS sources)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${TREE}/${file} ${WORK_DIR}/${name}-files/${file}
      RESULT_VARIABLE differ)
    if(differ)
      message(FATAL_ERROR "${name}: ${file} does not read back as its source")
    endif()
  endforeach()
endforeach()

# A failure is a vekudfs::Error, printed with its message and status 1.
execute_process(COMMAND ${WORK_DIR}/example/make_image ${WORK_DIR}/missing ${WORK_DIR}/missing.iso
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT err MATCHES "^make_image: error: .*missing")
  message(FATAL_ERROR "make_image of a missing folder: status ${rc}, said:\n${err}")
endif()
