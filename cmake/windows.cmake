# The plug-in for Windows, cross-compiled with MinGW-w64, for 32-bit and for
# 64-bit Windows. A product build (TAVELIN_PRODUCT_ONLY) makes the plug-in that
# users install, into TAVELIN_PRODUCT_DIR; a test build makes its test build
# (guard pages behind every block), the stand-in host and the Wine tests. The
# 32-bit plug-in is the product, the 64-bit test build also makes the
# benchmarks that run under Wine here.
enable_language(RC)
include_directories(${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set(TAVELIN_WARNINGS -Wall -Wextra -Werror)
# Declarations up to Windows 7; what the product may import is held to its
# oldest Windows (below) by the product check, not by the headers.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # Doubles in SSE2 registers: on the x87 unit every figure (time codes,
  # deadlines, sample rates, the resampler's ratios) would depend on the
  # precision the host left it in, 53 bits from some compilers, 64 from others.
  # Hosts built by other compilers call with the stack aligned to 4 bytes only:
  # for this target GCC realigns, with SSE on, every function that needs 16
  # (-mstackrealign is its default), as the hostile host's rows show.
  add_compile_options(-msse2 -mfpmath=sse)
endif()

set(TAVELIN_RESOURCES "")
include(resources/sources.cmake)

add_library(tavelin_objects OBJECT ${TAVELIN_SOURCES_PURE} ${TAVELIN_SOURCES_WIN32})
target_compile_options(tavelin_objects PRIVATE ${TAVELIN_WARNINGS})

# The oldest Windows the plug-in runs on, Windows XP (5.1), declared in its
# header as OS and subsystem version. tests/product/check_imports.py holds
# every import to it, and the guide and the READMEs, which name it.
set(TAVELIN_WINDOWS_FLOOR 5.1)

# The host loads the DLL with Windows' own DLLs only: the C++ runtime and
# libgcc are linked in statically.
string(REPLACE "." ";" floor ${TAVELIN_WINDOWS_FLOOR})
list(GET floor 0 floor_major)
list(GET floor 1 floor_minor)
function(tavelin_plugin_dll target output_dir page_memory_source)
  add_library(${target} SHARED $<TARGET_OBJECTS:tavelin_objects> ${page_memory_source}
              ${CMAKE_SOURCE_DIR}/plugin/tavelin.def ${TAVELIN_RESOURCES})
  target_compile_options(${target} PRIVATE ${TAVELIN_WARNINGS})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME tavelin
                        RUNTIME_OUTPUT_DIRECTORY ${output_dir})
  target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++ -s
    -Wl,--major-os-version,${floor_major},--minor-os-version,${floor_minor}
    -Wl,--major-subsystem-version,${floor_major},--minor-subsystem-version,${floor_minor})
  target_link_libraries(${target} PRIVATE user32 gdi32 winmm)
endfunction()

if(TAVELIN_PRODUCT_ONLY)
  tavelin_plugin_dll(tavelin ${TAVELIN_PRODUCT_DIR} ${CMAKE_SOURCE_DIR}/cache/page_memory_win32.cpp)
  # The product's own objects, for the check that they do no x87 arithmetic.
  file(GENERATE OUTPUT ${TAVELIN_PRODUCT_DIR}/objects.txt
       CONTENT "$<JOIN:$<TARGET_OBJECTS:tavelin_objects>;$<TARGET_OBJECTS:tavelin>,\n>\n")
  if(TAVELIN_DIST_DIR)
    add_custom_command(TARGET tavelin POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E make_directory ${TAVELIN_DIST_DIR}
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tavelin> ${TAVELIN_DIST_DIR}/$<TARGET_FILE_NAME:tavelin>)
  endif()
else()
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  # The build the Wine tests load: same code, guard pages behind every block.
  tavelin_plugin_dll(tavelin_guarded ${CMAKE_BINARY_DIR}/bin ${CMAKE_SOURCE_DIR}/cache/page_memory_guarded_win32.cpp)
  add_subdirectory(host)
  add_subdirectory(tests/wine)
  # Real-time figures mean something only where the code runs natively.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    add_subdirectory(bench/wine)
  endif()
endif()
