# Debian packages, made with CPack from the install components:
#   libvekudfs0     the shared libraries (component library)
#   libvekudfs-dev  the headers, the CMake package and vekudfs.pc (development)
#   vekudfs         the tool, its manual page, bash completion and documents (tool)
# Configure with -DCMAKE_INSTALL_PREFIX=/usr, build, then run cpack -G DEB in
# the build folder (scripts/package-test.sh does, and installs them).
set(CPACK_PACKAGE_NAME vekudfs)
set(CPACK_PACKAGE_VENDOR "VekUdfs contributors")
set(CPACK_PACKAGE_CONTACT "VekUdfs contributors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_COMPONENTS_ALL library development tool)
if(NOT TARGET vekudfs_tool)
  list(REMOVE_ITEM CPACK_COMPONENTS_ALL tool)
endif()

set(CPACK_DEB_COMPONENT_INSTALL ON)
# Programs and libraries without their debugging sections.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Each package depends on what the scan of its programs' and libraries' needs
# finds, and on the packages of the components it uses, at this version.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The library package says which package holds its sonames (its shlibs file):
# this version exactly, while the library is below 1.0.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS library)
set(CPACK_COMPONENT_TOOL_DEPENDS library)
# The scan runs in each package's folder; the tool's libraries are found in
# the library package's folder beside it, and that dependency is the line above.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ../library${CMAKE_INSTALL_FULL_LIBDIR})

# Each description's first line is the package's summary.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libvekudfs${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
string(CONCAT CPACK_COMPONENT_LIBRARY_DESCRIPTION
  "UDF 1.02 images of virtual DVDs: shared libraries\n"
  "libvekudfs builds the file-system structures of a single- or dual-layer DVD\n"
  "whose file data stay in their source files, and registers which file\n"
  "supplies which sectors; libvekerrorq is the error queue it reports to;\n"
  "libvekdisc does the whole job: lays a folder out, builds, reads, exports,\n"
  "verifies and mounts the disc.\n"
  "License: MIT.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvekudfs-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
string(CONCAT CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "UDF 1.02 images of virtual DVDs: development files\n"
  "The header of the whole job (vekudfs/disc.h), the headers of the builder\n"
  "classes and of the interfaces a caller implements\n"
  "(C++17), the CMake package (find_package(VekUdfs)) and the pkg-config file\n"
  "vekudfs.pc.\n"
  "License: MIT.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME vekudfs)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION otherosfs)
# Users other than root mount through fusermount3.
if(TARGET vekmount)
  set(CPACK_DEBIAN_TOOL_PACKAGE_RECOMMENDS fuse3)
endif()
string(CONCAT CPACK_COMPONENT_TOOL_DESCRIPTION
  "UDF 1.02 images of virtual DVDs: the vekudfs tool\n"
  "vekudfs builds a folder into a virtual DVD (the file-system structures and a\n"
  "registration of the source files), exports it as a flat image, verifies it\n"
  "and mounts it as an image file without a copy.\n"
  "License: MIT.")

include(CPack)
