# The Client-Library file names the loader tries (Csconfig.h): candidates separated by ';',
# the files of one installation joined by '+'. Included by src/CMakeLists.txt once the layer
# targets exist: include(client/ClientLibs.cmake)
set(OSTREL_CLIENT_LIBS "libct.so.4;libsybcs64.so+libsybct64.so" CACHE STRING
  "Client-Library files tried in order; a+b names the files of one installation")
if(TARGET ostrel_client)
  # Escaped so that the ';' between candidates stays inside the one definition.
  string(REPLACE ";" "\\;" _ostrel_client_libs "${OSTREL_CLIENT_LIBS}")
  target_compile_definitions(ostrel_client PRIVATE
    "OSTREL_CLIENT_LIBS=\"${_ostrel_client_libs}\"")
endif()
