# One static library per source folder, with the folders it may use declared.
#
#   qm_module(<name> [DIR <folder under src/>] [DEPS <module>...] [LIBS <target>...]
#             [EXCLUDE <file name>...])
#
# builds qm_<name> from src/<folder>/*.cpp (the folder defaults to the name) and
# links it to qm_<dep> for each DEPS entry and to LIBS. Two rules hold the shape:
# - the declared graph has no cycle (checked when the build is configured);
# - a file of a module includes headers ("folder/x.h") only of its own folder
#   and of the modules it declares directly (checked at every build, before the
#   module compiles), so a new include cycle fails the build instead of linking.
# qm_finish_modules() runs both checks, writes the graph to
# ${CMAKE_BINARY_DIR}/modules/graph.txt and defines qm_app, every module at once.

set(QM_MODULE_CHECKER ${CMAKE_CURRENT_LIST_DIR}/check_includes.cmake)

function(qm_module name)
  cmake_parse_arguments(M "" "DIR" "DEPS;LIBS;EXCLUDE" ${ARGN})
  if(NOT M_DIR)
    set(M_DIR ${name})
  endif()
  set(root ${CMAKE_SOURCE_DIR}/src/${M_DIR})
  if(NOT IS_DIRECTORY ${root})
    message(FATAL_ERROR "module ${name}: no folder src/${M_DIR}")
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${root}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${root}/*.h)
  foreach(ex ${M_EXCLUDE})
    list(REMOVE_ITEM sources ${root}/${ex})
  endforeach()
  add_library(qm_${name} STATIC ${sources})
  target_include_directories(qm_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  foreach(dep ${M_DEPS})
    target_link_libraries(qm_${name} PUBLIC qm_${dep})
  endforeach()
  if(M_LIBS)
    target_link_libraries(qm_${name} PUBLIC ${M_LIBS})
  endif()
  set_property(GLOBAL APPEND PROPERTY QM_MODULES ${name})
  set_property(GLOBAL PROPERTY QM_MODULE_DIR_${name} ${M_DIR})
  set_property(GLOBAL PROPERTY QM_MODULE_OF_DIR_${M_DIR} ${name})
  set_property(GLOBAL PROPERTY QM_MODULE_DEPS_${name} ${M_DEPS})
  # Every file of the folder is checked, the excluded ones too: they include the same way.
  file(GLOB checked CONFIGURE_DEPENDS ${root}/*.cpp ${root}/*.h)
  set_property(GLOBAL PROPERTY QM_MODULE_FILES_${name} ${checked})
endfunction()

# Depth-first walk of the declared graph; a module met again on the current path is a cycle.
function(_qm_visit name path)
  get_property(done GLOBAL PROPERTY QM_MODULE_DONE_${name})
  if(done)
    return()
  endif()
  list(FIND path ${name} at)
  if(NOT at EQUAL -1)
    list(SUBLIST path ${at} -1 loop)
    list(APPEND loop ${name})
    string(JOIN " -> " text ${loop})
    message(FATAL_ERROR "module cycle: ${text}")
  endif()
  get_property(known GLOBAL PROPERTY QM_MODULES)
  get_property(deps GLOBAL PROPERTY QM_MODULE_DEPS_${name})
  foreach(dep ${deps})
    list(FIND known ${dep} found)
    if(found EQUAL -1)
      message(FATAL_ERROR "module ${name} depends on ${dep}, which is no module")
    endif()
    _qm_visit(${dep} "${path};${name}")
  endforeach()
  set_property(GLOBAL PROPERTY QM_MODULE_DONE_${name} TRUE)
endfunction()

function(qm_finish_modules)
  get_property(modules GLOBAL PROPERTY QM_MODULES)
  foreach(m ${modules})
    _qm_visit(${m} "")
  endforeach()

  # Folder of every module, for the include check.
  set(dirs "")
  foreach(m ${modules})
    get_property(d GLOBAL PROPERTY QM_MODULE_DIR_${m})
    list(APPEND dirs "${d}=${m}")
  endforeach()

  set(graph "")
  foreach(m ${modules})
    get_property(d GLOBAL PROPERTY QM_MODULE_DIR_${m})
    get_property(deps GLOBAL PROPERTY QM_MODULE_DEPS_${m})
    get_property(files GLOBAL PROPERTY QM_MODULE_FILES_${m})
    string(JOIN " " deps_text ${deps})
    string(APPEND graph "${m} (src/${d}): ${deps_text}\n")

    set(spec ${CMAKE_BINARY_DIR}/modules/${m}.cmake)
    set(stamp ${CMAKE_BINARY_DIR}/modules/${m}.checked)
    file(CONFIGURE OUTPUT ${spec} CONTENT
      "set(MODULE \"${m}\")\nset(MODULE_DEPS \"${deps}\")\nset(MODULE_DIRS \"${dirs}\")\nset(MODULE_FILES \"${files}\")\nset(SOURCE_ROOT \"${CMAKE_SOURCE_DIR}\")\n")
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -DSPEC=${spec} -DSTAMP=${stamp} -P ${QM_MODULE_CHECKER}
      DEPENDS ${files} ${spec} ${QM_MODULE_CHECKER}
      COMMENT "Checking the includes of module ${m}"
      VERBATIM)
    add_custom_target(qm_${m}_includes DEPENDS ${stamp})
    add_dependencies(qm_${m} qm_${m}_includes)
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/modules/graph.txt "${graph}")

  # Everything the application is made of, for the executables and tools that need it all.
  add_library(qm_app INTERFACE)
  foreach(m ${modules})
    target_link_libraries(qm_app INTERFACE qm_${m})
  endforeach()
endfunction()
