# One INTERFACE target carries the warning and sanitizer options; every target links it.
option(OSTREL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

add_library(ostrel_options INTERFACE)
target_compile_options(ostrel_options INTERFACE -Wall -Wextra -Werror)
if(OSTREL_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_compile_options(ostrel_options INTERFACE ${_san})
  target_link_options(ostrel_options INTERFACE ${_san})
  target_compile_definitions(ostrel_options INTERFACE OSTREL_SANITIZE=1)
endif()
# GCC marks some template statics STB_GNU_UNIQUE, which keeps a shared library loaded after
# dlclose; without them libostrel.so really unloads (and releases Client-Library) at dlclose.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(ostrel_options INTERFACE -fno-gnu-unique)
endif()
find_package(Threads REQUIRED)
target_link_libraries(ostrel_options INTERFACE Threads::Threads ${CMAKE_DL_LIBS})
