# cmake -DSOURCE_DIR=<repo> -DWORK=<empty folder> -P modules_test.cmake
#
# The module rules on small trees of their own: a declared cycle and an unknown
# dependency stop the configure step, an include past the declared modules
# stops the build's include check, and the same trees without the fault pass.
set(failures "")

# One configure of a project whose modules are declared by `decl`.
function(configure_case name decl want_ok want_text)
  set(root ${WORK}/${name})
  file(REMOVE_RECURSE ${root})
  file(WRITE ${root}/src/a/a.cpp "int a() { return 1\; }\n")
  file(WRITE ${root}/src/b/b.cpp "int b() { return 2\; }\n")
  file(WRITE ${root}/CMakeLists.txt
    "cmake_minimum_required(VERSION 3.25)\nproject(t CXX)\ninclude(${SOURCE_DIR}/cmake/modules.cmake)\n${decl}\nqm_finish_modules()\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${root} -B ${root}/build
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(ok FALSE)
  if(rc EQUAL 0)
    set(ok TRUE)
  endif()
  if(NOT ok STREQUAL want_ok)
    set(failures "${failures}${name}: configure ok=${ok}, wanted ${want_ok}\n${err}\n" PARENT_SCOPE)
    return()
  endif()
  if(want_text AND NOT "${err}" MATCHES "${want_text}")
    set(failures "${failures}${name}: the error does not say \"${want_text}\":\n${err}\n" PARENT_SCOPE)
  endif()
endfunction()

configure_case(cycle "qm_module(a DEPS b)\nqm_module(b DEPS a)" FALSE "module cycle: a -> b -> a")
configure_case(self_cycle "qm_module(a DEPS a)\nqm_module(b)" FALSE "module cycle: a -> a")
configure_case(unknown "qm_module(a DEPS c)\nqm_module(b)" FALSE "module a depends on c, which is no module")
configure_case(downward "qm_module(a DEPS b)\nqm_module(b)" TRUE "")

# The include check on the configured tree: a.h of module a includes b's header.
function(include_case name deps text want_ok want_text)
  set(root ${WORK}/inc_${name})
  file(REMOVE_RECURSE ${root})
  file(WRITE ${root}/src/a/a.h "${text}\n")
  file(WRITE ${root}/src/b/b.h "#pragma once\n")
  file(WRITE ${root}/spec.cmake
    "set(MODULE a)\nset(MODULE_DEPS \"${deps}\")\nset(MODULE_DIRS \"a=a;b=b\")\nset(MODULE_FILES \"${root}/src/a/a.h\")\nset(SOURCE_ROOT \"${root}\")\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DSPEC=${root}/spec.cmake -DSTAMP=${root}/stamp -P ${SOURCE_DIR}/cmake/check_includes.cmake
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(ok FALSE)
  if(rc EQUAL 0)
    set(ok TRUE)
  endif()
  if(NOT ok STREQUAL want_ok)
    set(failures "${failures}include ${name}: ok=${ok}, wanted ${want_ok}\n${err}\n" PARENT_SCOPE)
    return()
  endif()
  if(want_text AND NOT "${err}" MATCHES "${want_text}")
    set(failures "${failures}include ${name}: the error does not say \"${want_text}\":\n${err}\n" PARENT_SCOPE)
  endif()
  if(ok AND NOT EXISTS ${root}/stamp)
    set(failures "${failures}include ${name}: passed without writing its stamp\n" PARENT_SCOPE)
  endif()
endfunction()

include_case(undeclared "" "#include \"b/b.h\"" FALSE "src/a/a.h includes \"b/b.h\" of module b, which a does not depend on")
include_case(spaced "" "  #  include \"b/b.h\"" FALSE "of module b")
include_case(declared "b" "#include \"b/b.h\"" TRUE "")
include_case(own_and_outside "" "#include \"a/x.h\"\n#include \"re2/re2.h\"\n#include <b/b.h>\n#include \"plain.h\"" TRUE "")

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
