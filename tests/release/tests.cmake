# The guide's frames-that-fit table: the program that prints it and the check
# that the guide holds exactly that.

# Prints the table with the plug-in's own sizing code (built natively, as the
# unit tests are).
add_executable(frames_that_fit ${CMAKE_SOURCE_DIR}/tools/frames_that_fit/frames_that_fit.cpp)
target_compile_options(frames_that_fit PRIVATE ${TAVELIN_WARNINGS})
target_link_libraries(frames_that_fit PRIVATE tavelin_pure_release)

add_test(NAME release.guide_table
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/frames_that_fit/update_guide.py --program $<TARGET_FILE:frames_that_fit>)
