# cmake -DNM=<nm> -DLIBRARY=<libvekudfs.so> -DEXPORTED=<classes> -P check_exports.cmake
# The shared library exports the listed classes whole (vtable, type info, members)
# and none of its own internals.
execute_process(COMMAND ${NM} -DC --defined-only ${LIBRARY}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()

foreach(class IN LISTS EXPORTED)
  foreach(wanted "vtable for ${class}" "typeinfo for ${class}" "${class}::${class}()" "${class}::~${class}()"
                 "${class}::Build(IFld&, char const*, IMedia*, char const*)")
    string(FIND "${symbols}" "${wanted}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "libvekudfs.so does not export: ${wanted}")
    endif()
  endforeach()
endforeach()

string(REPLACE "\n" ";" lines "${symbols}")
foreach(line IN LISTS lines)
  if(line MATCHES "(^|[ :<(])(StringView|String|HostPath|BuildSettings|BuildSettingsHolder|CDiskImageException|List<|ListPosition|TimedLock|CriticalSectionLock|CriticalSectionLockable|LockGuard|IDiskImageMaker)(::| |<|\\(|$)"
     OR line MATCHES "CriticalSection\\(|Sleep\\(")
    message(FATAL_ERROR "libvekudfs.so exports an internal symbol: ${line}")
  endif()
endforeach()
