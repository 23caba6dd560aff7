# Helpers for declaring tests so every test folder looks the same.
#
# nv_add_test(NAME <target> SOURCES <files...> LIBS <targets...> [GUI] [RESOURCE_LOCK <name>] [TIMEOUT <s>]
#             [ENV <VAR=value>])
#   A GoogleTest executable with our common main (temporary programs' folder support, offscreen
#   platform, dry-run system control). GUI gives it a QApplication instead of a QCoreApplication.
#   ENV sets one environment variable for its tests.
#
# nv_add_test_variant(NAME <target> SUFFIX <suffix> ENV <VAR=value> [RESOURCE_LOCK <name>] [TIMEOUT <s>])
#   Registers the tests of an nv_add_test target once more, their names ending in <suffix>, with one
#   more environment variable: the same tests against another configuration (a protocol version, say).
#   One variable only: gtest_discover_tests loses the separators of a list-valued property.
#
# nv_add_sanitized_test(NAME <target> SOURCES <files...> LIBS <targets...>)
#   The same, but the listed sources (tests and the parser under test) are compiled with
#   AddressSanitizer and UndefinedBehaviorSanitizer; meant for the bounded random-mutation tests.

function(nv_add_test)
  cmake_parse_arguments(T "GUI;SANITIZE" "NAME;TIMEOUT;RESOURCE_LOCK;ENV" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests-bin")
  if(T_GUI)
    target_link_libraries(${T_NAME} PRIVATE nvtest_gui_main)
  else()
    target_link_libraries(${T_NAME} PRIVATE nvtest_main)
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} nvtestsupport GTest::gtest GTest::gmock nv_warnings)
  if(T_SANITIZE)
    target_compile_options(${T_NAME} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(${T_NAME} PRIVATE -fsanitize=address,undefined)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # One variable only: gtest_discover_tests writes the properties out flat, so a second one would be
  # read as a property name and swallow the resource lock that follows.
  set(props TIMEOUT ${T_TIMEOUT} ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(T_ENV)
    # The common main sets the offscreen platform itself.
    set(props TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${T_ENV}")
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

function(nv_add_test_variant)
  cmake_parse_arguments(T "" "NAME;SUFFIX;ENV;TIMEOUT;RESOURCE_LOCK" "" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(props TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${T_ENV}")
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_SUFFIX ${T_SUFFIX} PROPERTIES ${props})
endfunction()

function(nv_add_sanitized_test)
  nv_add_test(${ARGN} SANITIZE)
endfunction()
