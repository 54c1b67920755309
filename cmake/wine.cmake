# Runs the Windows tests under Wine: one throw-away prefix per build folder,
# created once per test run and served by one persistent wineserver, which the
# ctest fixtures wine_prefix start and stop.
set(QVX_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
find_program(QVX_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(QVX_WINESERVER NAMES wineserver64 wineserver)

add_test(NAME wine_prefix_start
  COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${QVX_WINEPREFIX} ${QVX_WINE_RUN} --start)
set_tests_properties(wine_prefix_start PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 300)
add_test(NAME wine_prefix_stop
  COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${QVX_WINEPREFIX} ${QVX_WINE_RUN} --stop)
set_tests_properties(wine_prefix_stop PROPERTIES FIXTURES_CLEANUP wine_prefix TIMEOUT 120)

# Each program runs its tests twice: on the second pass every test must leave
# the process heap and the open handles as it found them (see leak_check.cpp).
# With no_books true it runs them once, without the books.
function(qvx_add_wine_test name locks no_books)
  set(repeat 2)
  if(no_books)
    set(repeat 1)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    FIXTURES_REQUIRED wine_prefix
    TIMEOUT 600
    ENVIRONMENT "QVX_TEST_NAME=${name};WINEPREFIX=${QVX_WINEPREFIX};GTEST_REPEAT=${repeat}")
  if(locks)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${locks}")
  endif()
endfunction()
