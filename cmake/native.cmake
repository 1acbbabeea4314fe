# The platform-free logic on this machine: unit tests under the sanitizers,
# benchmarks, and the two Windows builds as external projects.
include_directories(${CMAKE_SOURCE_DIR})
set(TAVELIN_WARNINGS -Wall -Wextra -Werror)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
include(GoogleTest)
enable_testing()

function(tavelin_pure_library target)
  add_library(${target} STATIC ${TAVELIN_SOURCES_PURE} ${TAVELIN_SOURCES_POSIX})
  target_compile_options(${target} PUBLIC ${ARGN} PRIVATE ${TAVELIN_WARNINGS})
  target_link_options(${target} PUBLIC ${ARGN})
  target_link_libraries(${target} PUBLIC Threads::Threads)
endfunction()

set(TAVELIN_ASAN -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all)
tavelin_pure_library(tavelin_pure_asan ${TAVELIN_ASAN})
tavelin_pure_library(tavelin_pure_tsan -g -O1 -fsanitize=thread)
tavelin_pure_library(tavelin_pure_release -O2 -DNDEBUG)

# The stand-in host's patterns are pure: the native fake host serves the same frames.
file(GLOB native_test_sources CONFIGURE_DEPENDS tests/native/*.cpp tests/native/support/*.cpp)
list(APPEND native_test_sources host/patterns.cpp)
add_executable(native_tests ${native_test_sources})
target_compile_options(native_tests PRIVATE ${TAVELIN_WARNINGS})
target_link_libraries(native_tests PRIVATE tavelin_pure_asan GTest::gtest_main)
gtest_discover_tests(native_tests TEST_PREFIX "native." DISCOVERY_TIMEOUT 60)

file(GLOB tsan_test_sources CONFIGURE_DEPENDS tests/native/tsan/*.cpp)
if(tsan_test_sources)
  add_executable(native_tsan_tests ${tsan_test_sources} tests/native/support/fake_platform.cpp
                 tests/native/support/fake_host.cpp)
  target_compile_options(native_tsan_tests PRIVATE ${TAVELIN_WARNINGS})
  target_link_libraries(native_tsan_tests PRIVATE tavelin_pure_tsan GTest::gtest_main)
  add_test(NAME native.tsan COMMAND native_tsan_tests)
endif()

file(GLOB bench_sources CONFIGURE_DEPENDS bench/native/*.cpp)
foreach(source ${bench_sources})
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_compile_options(${name} PRIVATE ${TAVELIN_WARNINGS} -O2)
  target_link_libraries(${name} PRIVATE tavelin_pure_release)
endforeach()
# The sound benchmark plays to the tests' fake device, on a real clock of its own.
target_sources(sound_fake_bench PRIVATE tests/native/support/fake_sound.cpp)

# The Windows builds, as external projects so that each has its own compiler.
# The product DLLs (win32_product, win64_product) are built by the compiler of
# the Win32 thread model: its C++ runtime uses Windows' own primitives, where
# the POSIX model links its thread library in statically (a function-local
# static is enough), and with it imports of thread suspension, thread contexts,
# process affinity and debugger output that the plug-in never calls. The test
# builds (win32, win64: the guarded DLL, the stand-in host, the Wine tests)
# keep the POSIX model for std::thread and std::mutex, which this compiler's
# Win32 model lacks. Both write into win32/product and win64/product: the
# product build the DLL, the test build the stand-in host beside it.
set(TAVELIN_PRODUCT_THREAD_MODEL win32)
set(TAVELIN_TEST_THREAD_MODEL posix)
include(ExternalProject)
foreach(bits 32 64)
  foreach(build win${bits} win${bits}_product)
    if(build MATCHES "_product$")
      set(build_args -DTAVELIN_THREAD_MODEL=${TAVELIN_PRODUCT_THREAD_MODEL} -DTAVELIN_PRODUCT_ONLY=ON
                     -DTAVELIN_PRODUCT_DIR=${CMAKE_BINARY_DIR}/win${bits}/product)
      if(bits EQUAL 32)
        list(APPEND build_args -DTAVELIN_DIST_DIR=${CMAKE_SOURCE_DIR}/dist)
      endif()
    else()
      set(build_args -DTAVELIN_THREAD_MODEL=${TAVELIN_TEST_THREAD_MODEL})
    endif()
    ExternalProject_Add(${build}
      SOURCE_DIR ${CMAKE_SOURCE_DIR}
      BINARY_DIR ${CMAKE_BINARY_DIR}/${build}
      CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/toolchain-mingw${bits}.cmake
                 -DCMAKE_BUILD_TYPE=Release ${build_args}
      BUILD_ALWAYS 1
      INSTALL_COMMAND ""
      STEP_TARGETS configure)  # the demo configures a build and makes only what it runs
  endforeach()
endforeach()

# Static analysis of every source.
add_test(NAME static.cppcheck COMMAND ${CMAKE_SOURCE_DIR}/tools/static-check.sh)

# The product file itself, byte by byte: one test per check script.
file(GLOB product_checks CONFIGURE_DEPENDS tests/product/check_*.py)
foreach(script ${product_checks})
  get_filename_component(name ${script} NAME_WE)
  add_test(NAME product.${name} COMMAND python3 ${script} ${CMAKE_SOURCE_DIR}/dist/tavelin.dll)
endforeach()

# The product's own code does its double arithmetic in SSE2, not on the x87 unit.
add_test(NAME product.x87_free COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/product/x87_free.py
         i686-w64-mingw32-objdump ${CMAKE_BINARY_DIR}/win32/product/objects.txt)

# Wine tests: one program each, run in the 64-bit build's folder, each on a
# lane of its own (a display and a Wine server no program beside it shares:
# tools/wine-lane.sh). The fixture makes the prefix and the lanes' copies.
set(TAVELIN_WINE_RUN ${CMAKE_SOURCE_DIR}/tools/wine-lane.sh ${CMAKE_SOURCE_DIR}/tools/wine-run.sh)
add_test(NAME wine.prefix COMMAND ${CMAKE_SOURCE_DIR}/tools/wine-lane.sh --init)
set_tests_properties(wine.prefix PROPERTIES FIXTURES_SETUP wine)
file(GLOB wine_test_sources CONFIGURE_DEPENDS tests/wine/*_test.cpp)
# These run where Wine's server folder, which holds the files behind its
# paging-file sections, is a tmpfs of this many MiB, in a mount namespace of
# their own (tools/wine-small-tmp.sh; skipped where none is permitted).
set(wine_small_tmp_tests section_backing_test)
set(wine_small_tmp_mib 24)
foreach(source ${wine_test_sources})
  get_filename_component(name ${source} NAME_WE)
  if(name IN_LIST wine_small_tmp_tests)
    add_test(NAME wine.${name} COMMAND ${CMAKE_SOURCE_DIR}/tools/wine-lane.sh ${CMAKE_SOURCE_DIR}/tools/wine-small-tmp.sh
             ${wine_small_tmp_mib} ${CMAKE_BINARY_DIR}/small-tmp/${name} ${CMAKE_SOURCE_DIR}/tools/wine-run.sh
             --expect-summary ${CMAKE_BINARY_DIR}/win64/bin/${name}.exe)
    set_tests_properties(wine.${name} PROPERTIES SKIP_RETURN_CODE 77)
  else()
    add_test(NAME wine.${name} COMMAND ${TAVELIN_WINE_RUN} --expect-summary ${CMAKE_BINARY_DIR}/win64/bin/${name}.exe)
  endif()
  set_tests_properties(wine.${name} PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300)
endforeach()
# The storm again, shorter, in a host that handles a queued message inside
# every service and with the pictures in a section.
add_test(NAME wine.storm_test_pumping COMMAND ${TAVELIN_WINE_RUN} --expect-summary ${CMAKE_BINARY_DIR}/win64/bin/storm_test.exe
         --pumping-host --actions 800)
set_tests_properties(wine.storm_test_pumping PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300)
# The playback and the scrub again with the pictures kept compressed, every
# picture drawn compared with the host's.
foreach(name seek_test shuttle_test)
  add_test(NAME wine.${name}_compact COMMAND ${TAVELIN_WINE_RUN} --expect-summary ${CMAKE_BINARY_DIR}/win64/bin/${name}.exe
           --setting CompactFrames=1 --check-pictures)
  set_tests_properties(wine.${name}_compact PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300)
endforeach()
# The scripts that run the Windows programs: they end with their program and
# leave nothing running that no other run uses.
add_test(NAME wine.tools_selftest COMMAND ${CMAKE_SOURCE_DIR}/tools/wine-lane.sh ${CMAKE_SOURCE_DIR}/tools/selftest.sh
         ${CMAKE_BINARY_DIR}/tools-selftest)
set_tests_properties(wine.tools_selftest PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 300)

# The programs, built for 32-bit Windows, in a 32-bit Wine in an emulated
# machine (tools/guest/): one boot for all, two programs at a time, then one
# entry per program. Emulated code runs 4 to 10 times slower, so the guest
# runs what only the 32-bit build can show, and the twin above runs the rest:
# the record and the services as a 32-bit host calls them (host_test, the
# hostile host's x87 precisions and stack offsets), sizes and counts in 32
# bits (cache_test, the storm), the address space a 32-bit process has
# (sections, windows, the long run), the wave output's records as 32-bit
# code passes them (sound_device_test), and, in the last entries, the
# product file itself in the stand-in host, called as a host built by
# another compiler calls it. A program given a filter runs only the cases
# whose names hold it. Cases that judge real time are left out by name
# (--untimed), and the storm is shorter. TAVELIN_SKIP_GUEST32 skips it all.
set(TAVELIN_GUEST32 ${CMAKE_BINARY_DIR}/guest32)
set(bin32 ${CMAKE_BINARY_DIR}/win32/bin)
set(guest32_suite "")
set(guest32_names "")
# The longest first, so that the two lanes end together. Among them the
# product past one block, where the block is refused for real: 2500 MB of
# pictures at 640 x 480, more than the 32-bit process has address space.
list(APPEND guest32_names product_long_run)
list(APPEND guest32_suite -- --with ${CMAKE_SOURCE_DIR}/tests/product/long_run.ini
     product_long_run=${CMAKE_BINARY_DIR}/win32/product/standin_host.exe tavelin.dll --demo --frames 3000
     --size 640x480 --rate 600/1 --pattern coded --settings long_run.ini)
# NAME[:FILTER]: the program, and the part of its cases' names that picks
# those only a 32-bit process shows.
set(guest32_programs hostile_host_test:EveryHostileAnswer long_run_test host_test storm_test_pumping cache_test beyond_block_test
    quality_change_test section_backing_test sound_device_test plugin_window_test:ALimit
    display_test:X87Precision)
foreach(entry ${guest32_programs})
  string(REPLACE ":" ";" parts ${entry})
  list(GET parts 0 name)
  set(filter "")
  list(LENGTH parts n)
  if(n GREATER 1)
    list(GET parts 1 filter)
  endif()
  list(APPEND guest32_names ${name})
  list(APPEND guest32_suite --)
  if(name IN_LIST wine_small_tmp_tests)
    list(APPEND guest32_suite --small-tmp ${wine_small_tmp_mib})
  endif()
  if(name STREQUAL "storm_test_pumping")
    list(APPEND guest32_suite --with ${bin32}/standin_host.exe storm_test_pumping=${bin32}/storm_test.exe --untimed
         --pumping-host --actions 250)
  else()
    list(APPEND guest32_suite --with ${bin32}/standin_host.exe ${bin32}/${name}.exe --untimed ${filter})
  endif()
endforeach()
list(APPEND guest32_names product_demo)
list(APPEND guest32_suite -- product_demo=${CMAKE_BINARY_DIR}/win32/product/standin_host.exe tavelin.dll --demo
     --frames 60 --x87-precision 64 --stack-offset 12)
# Hang guards only, far above any honest run (the slowest program, the
# hostile host, takes about 6 minutes on an idle 2-core machine and 20 beside
# two busy loops): a program is killed after 40 minutes, the guest after 80,
# and the suite's time-out also leaves room for building the image on a
# fresh machine. The programs' own
# guards (the harness's watchdog per step, the host's waits) are scaled in
# the guest and fire first, naming what hung.
add_test(NAME guest32.suite
  COMMAND ${CMAKE_SOURCE_DIR}/tools/guest/run-suite.sh --results-only --program-timeout 2400 --timeout 4800
          ${TAVELIN_GUEST32} ${guest32_suite})
# Alone, since the emulated machine's two processors are the real machine's two.
set_tests_properties(guest32.suite PROPERTIES FIXTURES_SETUP guest32 TIMEOUT 6000 RUN_SERIAL TRUE)
foreach(name ${guest32_names})
  add_test(NAME guest32.${name} COMMAND ${CMAKE_SOURCE_DIR}/tools/guest/result.sh ${TAVELIN_GUEST32} ${name})
  set_tests_properties(guest32.${name} PROPERTIES FIXTURES_REQUIRED guest32 SKIP_RETURN_CODE 77)
endforeach()
add_test(NAME guest32.product_long_run_figures COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/product/long_run_figures.py
         ${TAVELIN_GUEST32}/product_long_run.log)
set_tests_properties(guest32.product_long_run_figures PROPERTIES FIXTURES_REQUIRED guest32 SKIP_RETURN_CODE 77)
# The guest's scripts themselves: a crash, a hang, a guest past its time-out
# and an unreachable mirror each fail, saying which step.
add_test(NAME guest32.scripts COMMAND ${CMAKE_SOURCE_DIR}/tools/guest/selftest.sh ${CMAKE_BINARY_DIR}/guest-selftest)
set_tests_properties(guest32.scripts PROPERTIES FIXTURES_REQUIRED guest32 RUN_SERIAL TRUE TIMEOUT 900
                     SKIP_RETURN_CODE 77)
include(tests/release/tests.cmake)
