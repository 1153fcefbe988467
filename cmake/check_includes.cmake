# cmake -DSPEC=<module spec> [-DSTAMP=<file>] -P check_includes.cmake
#
# Fails when a file of the module includes a header ("folder/x.h") of a module
# folder that is neither its own nor one of the modules it declares. The file
# named by SPEC sets MODULE, MODULE_DEPS, MODULE_DIRS ("folder=module" pairs),
# MODULE_FILES and SOURCE_ROOT.
include(${SPEC})

set(owner_of_dirs "")
foreach(pair ${MODULE_DIRS})
  string(REPLACE "=" ";" parts "${pair}")
  list(GET parts 0 d)
  list(GET parts 1 m)
  set(owner_${d} ${m})
  list(APPEND owner_of_dirs ${d})
endforeach()

set(failures "")
foreach(f ${MODULE_FILES})
  if(NOT EXISTS ${f})
    continue()
  endif()
  file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" header "${line}")
    string(FIND "${header}" "/" slash)
    if(slash EQUAL -1)
      continue()
    endif()
    string(SUBSTRING "${header}" 0 ${slash} folder)
    list(FIND owner_of_dirs "${folder}" known)
    if(known EQUAL -1)
      continue()
    endif()
    set(owner ${owner_${folder}})
    if(owner STREQUAL MODULE)
      continue()
    endif()
    list(FIND MODULE_DEPS ${owner} declared)
    if(declared EQUAL -1)
      file(RELATIVE_PATH rel ${SOURCE_ROOT} ${f})
      string(APPEND failures "  ${rel} includes \"${header}\" of module ${owner}, which ${MODULE} does not depend on\n")
    endif()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "module ${MODULE} reaches past its declared dependencies (${MODULE_DEPS}):\n${failures}"
    "Declare the dependency in qm_module(${MODULE} DEPS ...) if it runs downward, or pass what is needed in from above.")
endif()
if(STAMP)
  file(WRITE ${STAMP} "")
endif()
