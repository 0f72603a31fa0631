# Installation: the tool, the shared library with the error queue it links,
# the API library (the whole job, vekudfs/disc.h), the public headers and a
# CMake package, so that another project can write
#     find_package(VekUdfs REQUIRED)
#     target_link_libraries(app PRIVATE VekUdfs::vekdisc)   # or VekUdfs::vekudfs, the builder alone
include(CMakePackageConfigHelpers)

set(VEKUDFS_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/VekUdfs)

# The installed libraries carry no run path (but libvekdisc's, below): the
# loader finds them where they are installed (a system folder) or a program's
# own run path leads to them.
# The tool finds them one folder up from bin/ wherever the tree is installed,
# unless they go into a folder the loader searches anyway (the packages' /usr).
# Likewise libvekdisc finds the libraries it loads (libvekudfs, libvekerrorq)
# beside itself: a program's run path reaches only the libraries the program
# names, not those its libraries load.
set(vekudfs_libdir_searched OFF)
if(CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES OR
   CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES)
  set(vekudfs_libdir_searched ON)
endif()
if(NOT vekudfs_libdir_searched AND NOT WIN32)
  set_target_properties(vekdisc PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()
if(TARGET vekudfs_tool)
  if(NOT vekudfs_libdir_searched)
    set_target_properties(vekudfs_tool PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  endif()
  install(TARGETS vekudfs_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
endif()

# The shared libraries (with their sonames) make the run-time component, the
# names a linker looks for (libvekudfs.so) the development one.
install(TARGETS vekudfs vekerrorq vekdisc EXPORT VekUdfsTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)

# Every public header lies in include/vekudfs/ and is included as
# <vekudfs/...>, with only the installed include folder on the path.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/vekudfs
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development FILES_MATCHING PATTERN "*.h")

install(EXPORT VekUdfsTargets NAMESPACE VekUdfs::
  DESTINATION ${VEKUDFS_INSTALL_CMAKEDIR} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VekUdfsConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VekUdfsConfig.cmake
  INSTALL_DESTINATION ${VEKUDFS_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VekUdfsConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VekUdfsConfig.cmake ${PROJECT_BINARY_DIR}/VekUdfsConfigVersion.cmake
  DESTINATION ${VEKUDFS_INSTALL_CMAKEDIR} COMPONENT development)

# pkg-config: vekudfs.pc. Its prefix is the one the tree is installed into
# (cmake --install --prefix, or the packages' /usr), so it is written when
# installing; the folders below the prefix are known now.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(VEKUDFS_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(VEKUDFS_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(VEKUDFS_PC_PREFIX "@VEKUDFS_PC_PREFIX@")
configure_file(${PROJECT_SOURCE_DIR}/cmake/vekudfs.pc.in ${PROJECT_BINARY_DIR}/vekudfs.pc.in @ONLY)
install(CODE "set(VEKUDFS_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_BINARY_DIR}/vekudfs.pc.in\" \"${PROJECT_BINARY_DIR}/vekudfs.pc\" @ONLY)"
  COMPONENT development)
install(FILES ${PROJECT_BINARY_DIR}/vekudfs.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# The license, as each package's copyright file (share/doc/PACKAGE/copyright)
# in the machine-readable format Debian reads.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(REGEX REPLACE "^.*(Copyright \\(c\\) [^\n]*)\n\n" "" license_text "${license}")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" copyright_holder "${license}")
set(copyright_holder "${CMAKE_MATCH_1}")
string(STRIP "${license_text}" license_text)
string(REPLACE "\n\n" "\n.\n" license_text "${license_text}")
string(REPLACE "\n" "\n " license_text "${license_text}")
file(WRITE ${PROJECT_BINARY_DIR}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: VekUdfs\n"
  "\n"
  "Files: *\n"
  "Copyright: ${copyright_holder}\n"
  "License: MIT\n"
  " ${license_text}\n")
foreach(package_component libvekudfs${PROJECT_VERSION_MAJOR}:library libvekudfs-dev:development vekudfs:tool)
  string(REPLACE ":" ";" package_component "${package_component}")
  list(GET package_component 0 package)
  list(GET package_component 1 component)
  install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    COMPONENT ${component})
endforeach()
