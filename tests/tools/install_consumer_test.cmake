# Installs the build tree into a fresh prefix, checks what landed there, what
# libvekudfs.so exports and that the libraries carry no run path, then builds
# and runs the consumer project against the installed package only: through
# find_package (a C++11 project, raised to the headers' C++17 by the package)
# and through pkg-config.
#   cmake -DBUILD_DIR=... -DCONSUMER_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCXX_COMPILER=...
#         [-DCONSUMER_FLAGS=...] -P install_consumer_test.cmake
# CONSUMER_FLAGS are compile and link flags the consumer needs to load the
# installed library (the sanitizer's, when the library was built with it).
foreach(var BUILD_DIR CONSUMER_DIR WORK_DIR GENERATOR CXX_COMPILER)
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
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run_step("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

file(GLOB_RECURSE libraries ${prefix}/*/libvekudfs.so)
list(LENGTH libraries count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one installed libvekudfs.so, found: ${libraries}")
endif()
get_filename_component(libdir ${libraries} DIRECTORY)
foreach(file
    bin/vekudfs
    include/vekudfs/build_disc_image.h
    include/vekudfs/disc_rules.h
    include/vekudfs/export.h
    include/vekudfs/ifld.h
    include/vekudfs/imedia.h
    include/vekudfs/error_queue.h
    share/man/man1/vekudfs.1
    share/bash-completion/completions/vekudfs
    share/doc/vekudfs/layout-format.md
    share/doc/vekudfs/registration-format.md
    share/doc/vekudfs/copyright
    share/doc/libvekudfs0/copyright
    share/doc/libvekudfs-dev/copyright)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# Every header lies in include/vekudfs itself: a consumer has include/ alone on its path.
file(GLOB header_entries LIST_DIRECTORIES true ${prefix}/include/vekudfs/*)
foreach(entry IN LISTS header_entries)
  if(IS_DIRECTORY ${entry})
    message(FATAL_ERROR "a header folder below include/vekudfs: ${entry}")
  endif()
endforeach()
foreach(file libvekerrorq.so pkgconfig/vekudfs.pc cmake/VekUdfs/VekUdfsConfig.cmake cmake/VekUdfs/VekUdfsConfigVersion.cmake
    cmake/VekUdfs/VekUdfsTargets.cmake)
  if(NOT EXISTS ${libdir}/${file})
    message(FATAL_ERROR "not installed: ${libdir}/${file}")
  endif()
endforeach()

# The builder classes are the library's interface: they must be exported.
find_program(NM nm REQUIRED)
run_step("nm -DC" ${NM} -DC --defined-only ${libraries})
foreach(symbol
    "CBuildUdfImage::Build(IFld&, char const*, IMedia*, char const*)"
    "IBuildDiscImage::Build(IFld&, char const*, IMedia*, char const*)"
    "CBuildUdfImage::CBuildUdfImage()"
    "vtable for CBuildUdfImage")
  string(FIND "${step_output}" "${symbol}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "libvekudfs.so does not export ${symbol}")
  endif()
endforeach()

# Installed libraries leave finding them to the loader and to their programs.
find_program(READELF readelf REQUIRED)
foreach(library libvekudfs.so libvekerrorq.so)
  run_step("readelf -d ${library}" ${READELF} -d ${libdir}/${library})
  if(step_output MATCHES "RPATH|RUNPATH")
    message(FATAL_ERROR "the installed ${library} has a run path:\n${step_output}")
  endif()
endforeach()

# The installed tool finds its libraries from where it is installed.
run_step("installed vekudfs --help" ${prefix}/bin/vekudfs --help)

run_step("configure the consumer" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer -G ${GENERATOR}
  -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_CXX_FLAGS=${CONSUMER_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${CONSUMER_FLAGS}")
run_step("build the consumer" ${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
run_step("run the consumer" ${WORK_DIR}/consumer/consumer ${WORK_DIR}/run)
message(STATUS "${step_output}")

# The same program built with the compiler alone and the flags pkg-config
# gives for the installed tree; the standard is the caller's to choose.
set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
find_program(PKG_CONFIG pkg-config REQUIRED)
run_step("pkg-config --cflags --libs vekudfs" ${PKG_CONFIG} --cflags --libs vekudfs)
string(STRIP "${step_output}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(consumer_flags UNIX_COMMAND "${CONSUMER_FLAGS}")
foreach(flag IN LISTS pc_flags)
  if(flag MATCHES "^-I" AND NOT flag MATCHES "^-I${prefix}/")
    message(FATAL_ERROR "pkg-config names an include folder outside the installed tree: ${flag}")
  endif()
endforeach()
run_step("build the consumer with pkg-config" ${CXX_COMPILER} -std=c++17 ${consumer_flags}
  ${CONSUMER_DIR}/main.cpp -o ${WORK_DIR}/consumer-pkg-config ${pc_flags} -Wl,-rpath,${libdir})
run_step("run the consumer built with pkg-config" ${WORK_DIR}/consumer-pkg-config ${WORK_DIR}/run-pkg-config)
message(STATUS "${step_output}")
