# The Windows build's tests: every test program runs under Wine (scripts/wine-run, a prefix in the
# build folder), the tests that need a gateway against the Linux build's stand-in on loopback.
set(TANDOR_NATIVE_STANDIN "${PROJECT_SOURCE_DIR}/build/dev/devgateway/tandor-devgateway" CACHE FILEPATH
    "The Linux build's tandor-devgateway, which the Windows tests talk to")
set(TANDOR_STANDIN_PROGRAM "${TANDOR_NATIVE_STANDIN}")
set(TANDOR_WINE_TESTS ON)
set(TANDOR_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine")
set(CMAKE_CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/scripts/wine-run;${TANDOR_WINE_PREFIX}")
set(TANDOR_STANDIN_DIR "${CMAKE_BINARY_DIR}/standin")

add_test(NAME windows_standin_start
         COMMAND ${PROJECT_SOURCE_DIR}/cmake/windows-standin.sh start ${TANDOR_STANDIN_DIR}
                 ${TANDOR_NATIVE_STANDIN})
add_test(NAME windows_standin_stop
         COMMAND ${PROJECT_SOURCE_DIR}/cmake/windows-standin.sh stop ${TANDOR_STANDIN_DIR})
set_tests_properties(windows_standin_start PROPERTIES FIXTURES_SETUP windows_standin)
set_tests_properties(windows_standin_stop PROPERTIES FIXTURES_CLEANUP windows_standin)

# A test program of the Windows build, run whole under Wine with the stand-in at hand.
function(tandor_add_wine_test name label)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${label};windows" FIXTURES_REQUIRED windows_standin
                       ENVIRONMENT "TANDOR_STANDIN_ORIGIN_FILE=${TANDOR_STANDIN_DIR}/origin")
endfunction()
