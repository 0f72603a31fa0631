# The Windows build as one ZIP, made with CPack from the install components:
# bin/ has vekudfs.exe, the DLLs and the MinGW-w64 run-time DLLs they need,
# lib/ the import libraries and the CMake package, include/ the headers.
# Build, then run cpack -G ZIP in the build folder.
#
# The run-time DLLs come from the compiler; without them beside the tool it
# starts only where they are on the PATH.
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll} OUTPUT_VARIABLE found
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${found}" AND EXISTS "${found}")
    install(FILES ${found} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library)
  else()
    message(WARNING "${dll} not found beside the compiler: the ZIP will lack it")
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vekudfs COMPONENT tool)

set(CPACK_PACKAGE_NAME vekudfs)
set(CPACK_PACKAGE_VENDOR "VekUdfs contributors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME vekudfs-${PROJECT_VERSION}-windows-x86_64)
# One archive of every component, in a folder of the package's name.
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
