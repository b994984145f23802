# Each layer includes nothing from above it. Fails naming every include of
# one of `folders` (a regular expression of include prefixes) under `dirs`.
function(refuse_includes what folders)
  file(GLOB_RECURSE files ${ARGN})
  set(found "")
  foreach(f IN LISTS files)
    file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](${folders})")
    foreach(line IN LISTS lines)
      string(APPEND found "\n  ${f}: ${line}")
    endforeach()
  endforeach()
  if(found)
    message(FATAL_ERROR "${what}:${found}")
  endif()
endfunction()

# The core (api, client, records, tools) knows nothing of the windows: none of
# its files includes a shell header or a Qt header.
refuse_includes("the core includes window code" "shell/|Q"
  ${ROOT}/api/* ${ROOT}/client/* ${ROOT}/records/* ${ROOT}/tools/*)
# The contract stands below everything: it includes nothing of the client, the
# records, the tools, libcurl or OpenSSL.
refuse_includes("the contract includes code above it"
  "client/|records/|tools/|shell/|curl/|openssl/|Q" ${ROOT}/api/*)
