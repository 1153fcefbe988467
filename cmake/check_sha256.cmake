# cmake -DFILES="path=sha256,..." -P check_sha256.cmake
#
# Fails unless every file has the SHA-256 it was pinned to: the translation
# engine's worker and wasm go into the pages only as the pinned release made them.
string(REPLACE "," ";" FILES "${FILES}")
foreach(pair ${FILES})
  string(REPLACE "=" ";" parts "${pair}")
  list(GET parts 0 f)
  list(GET parts 1 want)
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "${f} is missing: install the npm packages (scripts/deps.sh)")
  endif()
  file(SHA256 ${f} got)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "${f} is not the pinned file (SHA-256 ${got}, expected ${want})")
  endif()
endforeach()
