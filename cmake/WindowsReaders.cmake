# libudfread and libdvdread for the Windows cross build, which verify reads
# discs through; Debian ships them for Linux only. They are built static from
# the original tarballs of their Debian source packages, which
# scripts/windows-tests.sh fetches (apt-get source) into VEKUDFS_READER_SOURCES.
# Each tarball must have the SHA-256 below before anything of it is unpacked
# or built. Without the tarballs the tool is built without verify, as before.
set(VEKUDFS_READER_SOURCES "" CACHE PATH
  "Folder with the readers' tarballs for the Windows build (scripts/windows-tests.sh fetches them)")

set(udfread_tarball libudfread_1.1.2.orig.tar.gz)
set(udfread_sha256 2bf16726ac98d093156195bb049a663e07d3323e079c26912546f4e05c77bac5)
set(dvdread_tarball libdvdread_6.1.3.orig.tar.bz2)
set(dvdread_sha256 ce35454997a208cbe50e91232f0e73fb1ac3471965813a13b8730a8f18a15369)

set(VEKUDFS_WINDOWS_READERS OFF)
if(NOT VEKUDFS_READER_SOURCES)
  message(STATUS "Windows readers: VEKUDFS_READER_SOURCES is not set; vekudfs.exe is built without verify")
  return()
endif()
foreach(reader udfread dvdread)
  set(tarball ${VEKUDFS_READER_SOURCES}/${${reader}_tarball})
  if(NOT EXISTS ${tarball})
    message(STATUS "Windows readers: ${tarball} is missing; vekudfs.exe is built without verify")
    return()
  endif()
  file(SHA256 ${tarball} sum)
  if(NOT sum STREQUAL ${reader}_sha256)
    message(FATAL_ERROR "${tarball} has the SHA-256 ${sum}, not ${${reader}_sha256}: it is not the tarball "
      "this build takes, and nothing of it is unpacked")
  endif()
endforeach()

include(ExternalProject)
set(readers_dir ${PROJECT_BINARY_DIR}/readers)
set(readers_prefix ${readers_dir}/install)
# The imported targets name their headers' folder, which must be there when
# the build is generated, before the readers are built.
file(MAKE_DIRECTORY ${readers_prefix}/include)
# The readers' own warnings are theirs: they are built without the project's
# flags, optimised, and with their C only.
ExternalProject_Add(vekudfs_udfread_build
  URL ${VEKUDFS_READER_SOURCES}/${udfread_tarball}
  URL_HASH SHA256=${udfread_sha256}
  DOWNLOAD_EXTRACT_TIMESTAMP FALSE
  PREFIX ${readers_dir}/udfread
  PATCH_COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/readers/udfread/CMakeLists.txt <SOURCE_DIR>
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release
             -DCMAKE_INSTALL_PREFIX=${readers_prefix}
  BUILD_BYPRODUCTS ${readers_prefix}/lib/libudfread.a)
# libdvdread's release tarball carries its configure script; its files keep
# their times, or make would take configure for older than configure.ac and
# look for the autotools.
ExternalProject_Add(vekudfs_dvdread_build
  URL ${VEKUDFS_READER_SOURCES}/${dvdread_tarball}
  URL_HASH SHA256=${dvdread_sha256}
  DOWNLOAD_EXTRACT_TIMESTAMP TRUE
  PREFIX ${readers_dir}/dvdread
  CONFIGURE_COMMAND <SOURCE_DIR>/configure --host=${VEKUDFS_MINGW_TRIPLET} --prefix=${readers_prefix}
                    --disable-shared --enable-static --disable-apidoc CC=${CMAKE_C_COMPILER} CFLAGS=-O2
  BUILD_BYPRODUCTS ${readers_prefix}/lib/libdvdread.a)

add_library(vekudfs_udfread STATIC IMPORTED GLOBAL)
set_target_properties(vekudfs_udfread PROPERTIES IMPORTED_LOCATION ${readers_prefix}/lib/libudfread.a
  INTERFACE_INCLUDE_DIRECTORIES ${readers_prefix}/include)
add_dependencies(vekudfs_udfread vekudfs_udfread_build)
add_library(vekudfs_dvdread STATIC IMPORTED GLOBAL)
set_target_properties(vekudfs_dvdread PROPERTIES IMPORTED_LOCATION ${readers_prefix}/lib/libdvdread.a
  INTERFACE_INCLUDE_DIRECTORIES ${readers_prefix}/include)
add_dependencies(vekudfs_dvdread vekudfs_dvdread_build)
set(VEKUDFS_WINDOWS_READERS ON)
