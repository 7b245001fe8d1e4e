# One INTERFACE target carries the warning and sanitizer options; every target links it.
# It is a build-tree target only: nothing of it reaches the installed package.
option(OSTREL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
# The project's own builds (scripts/, CI) turn warnings into errors; a plain cmake of a
# packager or a consumer keeps them warnings, so a newer compiler never breaks their build.
option(OSTREL_WERROR "Treat compiler warnings as errors" OFF)

add_library(ostrel_options INTERFACE)
target_compile_options(ostrel_options INTERFACE -Wall -Wextra)
if(OSTREL_WERROR)
  target_compile_options(ostrel_options INTERFACE -Werror)
endif()
# GCC 12 reports -Wrestrict on std::string code it inlines at -O2/-O3 (operator+ and insert
# on short strings) where no overlap is possible; GCC 13 no longer does.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(ostrel_options INTERFACE -Wno-restrict)
endif()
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
