# Installation: the tool, the shared library with the error queue it links,
# the public headers and a CMake package, so that another project can write
#     find_package(VekUdfs REQUIRED)
#     target_link_libraries(app PRIVATE VekUdfs::vekudfs)
include(CMakePackageConfigHelpers)

set(VEKUDFS_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/VekUdfs)

# Installed binaries find their libraries beside them (lib/) or one folder up
# from bin/, wherever the tree is installed.
set_target_properties(vekudfs vekerrorq PROPERTIES INSTALL_RPATH "$ORIGIN")
if(TARGET vekudfs_tool)
  set_target_properties(vekudfs_tool PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS vekudfs_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
endif()

install(TARGETS vekudfs vekerrorq EXPORT VekUdfsTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)

# Headers keep the roots they have in the source tree: "vekudfs/..." below
# include/, and "layout/ifld.h", "media/imedia.h", "errorq/error_queue.h"
# below include/vekudfs/ (both are on the installed targets' include path).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/vekudfs
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_SOURCE_DIR}/host/layout/ifld.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vekudfs/layout COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/host/media/imedia.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vekudfs/media COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/host/errorq/error_queue.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vekudfs/errorq COMPONENT development)

install(EXPORT VekUdfsTargets NAMESPACE VekUdfs::
  DESTINATION ${VEKUDFS_INSTALL_CMAKEDIR} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VekUdfsConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VekUdfsConfig.cmake
  INSTALL_DESTINATION ${VEKUDFS_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VekUdfsConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VekUdfsConfig.cmake ${PROJECT_BINARY_DIR}/VekUdfsConfigVersion.cmake
  DESTINATION ${VEKUDFS_INSTALL_CMAKEDIR} COMPONENT development)
