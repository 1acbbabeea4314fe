# The release: the table program the guide's frames-that-fit table comes from,
# the archive made from this build's dist/tavelin.dll, and the checks of both.

# Prints the table with the plug-in's own sizing code (built natively, as the
# unit tests are).
add_executable(frames_that_fit ${CMAKE_SOURCE_DIR}/tools/frames_that_fit/frames_that_fit.cpp)
target_compile_options(frames_that_fit PRIVATE ${TAVELIN_WARNINGS})
target_link_libraries(frames_that_fit PRIVATE tavelin_pure_release)

set(TAVELIN_RELEASE_TOOLS ${CMAKE_SOURCE_DIR}/tests/release)
set(TAVELIN_RELEASE_DIR ${CMAKE_BINARY_DIR}/release)
set(TAVELIN_DIST_DLL ${CMAKE_SOURCE_DIR}/dist/tavelin.dll)

# The archive, made once from what the build has already made: no second build.
add_test(NAME release.archive
  COMMAND ${CMAKE_SOURCE_DIR}/tools/release.sh --no-build --out-dir ${TAVELIN_RELEASE_DIR}
          --table-program $<TARGET_FILE:frames_that_fit>)
set_tests_properties(release.archive PROPERTIES FIXTURES_SETUP release_archive)

add_test(NAME release.check_archive
  COMMAND python3 ${TAVELIN_RELEASE_TOOLS}/check_archive.py ${TAVELIN_RELEASE_DIR} ${TAVELIN_DIST_DLL})
set_tests_properties(release.check_archive PROPERTIES FIXTURES_REQUIRED release_archive)

add_test(NAME release.guide_table
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/frames_that_fit/update_guide.py --program $<TARGET_FILE:frames_that_fit>)

add_test(NAME release.release_test
  COMMAND python3 ${TAVELIN_RELEASE_TOOLS}/release_test.py $<TARGET_FILE:frames_that_fit> ${TAVELIN_DIST_DLL})
