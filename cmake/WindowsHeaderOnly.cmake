# nlohmann-json and CLI11 for the Windows cross build. Both are header-only
# and the same for every target, and MinGW-w64 has no packages of them, so the
# build host's copies are used: Debian's headers under /usr/include, for these
# two libraries only. Their folders are linked into one folder of the build
# that goes on the include path; /usr/include itself never does (its C
# headers are glibc's).
set(VEKUDFS_HOST_INCLUDE /usr/include CACHE PATH "Where the build host keeps nlohmann/json.hpp and CLI/CLI.hpp")
set(header_only_dir ${PROJECT_BINARY_DIR}/header-only)
file(MAKE_DIRECTORY ${header_only_dir})
foreach(folder nlohmann CLI)
  if(NOT EXISTS ${VEKUDFS_HOST_INCLUDE}/${folder})
    message(FATAL_ERROR "${VEKUDFS_HOST_INCLUDE}/${folder} is missing: install nlohmann-json3-dev and "
      "libcli11-dev (scripts/install-deps.sh)")
  endif()
  if(NOT EXISTS ${header_only_dir}/${folder})
    file(CREATE_LINK ${VEKUDFS_HOST_INCLUDE}/${folder} ${header_only_dir}/${folder} SYMBOLIC)
  endif()
endforeach()
add_library(vekudfs_header_only INTERFACE)
target_include_directories(vekudfs_header_only SYSTEM INTERFACE ${header_only_dir})
add_library(nlohmann_json::nlohmann_json ALIAS vekudfs_header_only)
add_library(CLI11::CLI11 ALIAS vekudfs_header_only)
