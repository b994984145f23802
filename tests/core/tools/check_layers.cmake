# The core (api, client, records, tools) knows nothing of the windows: none of
# its files includes a shell header or a Qt header.
file(GLOB_RECURSE files ${ROOT}/api/* ${ROOT}/client/* ${ROOT}/records/* ${ROOT}/tools/*)
set(found "")
foreach(f IN LISTS files)
  file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](shell/|Q)")
  foreach(line IN LISTS lines)
    string(APPEND found "\n  ${f}: ${line}")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "the core includes window code:${found}")
endif()

# The contract stands below everything: it includes nothing of the client, the
# records, the tools, libcurl or OpenSSL.
file(GLOB_RECURSE files ${ROOT}/api/*)
set(found "")
foreach(f IN LISTS files)
  file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"](client/|records/|tools/|shell/|curl/|openssl/)")
  foreach(line IN LISTS lines)
    string(APPEND found "\n  ${f}: ${line}")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "the contract includes code above it:${found}")
endif()
