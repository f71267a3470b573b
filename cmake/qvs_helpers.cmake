# The environment of every test process in the thread-checked build (children inherit it): the
# preloaded support of tests/thread_check/.
function(qvs_test_environment out)
  set(environment "")
  if(QVS_SANITIZE_THREAD)
    set(environment ENVIRONMENT "LD_PRELOAD=${CMAKE_BINARY_DIR}/lib/libqvs_thread_check.so")
  endif()
  set(${out} ${environment} PARENT_SCOPE)
endfunction()

# The compile options of the test programs' own sources (and of the precompiled header they share,
# which is only used where the options match).
function(qvs_test_compile_options name)
  if(QVS_SANITIZE)
    # The test programs' own sources also go without UBSan's dynamic-type checks (costly in their
    # template-heavy code); the libraries and programs under test keep them. -Og: instrumented, they
    # compile in a quarter less time than at -O1 and the tests run as fast (their time is the code's
    # under test).
    target_compile_options(${name} PRIVATE -fno-sanitize=vptr -Og)
  elseif(NOT QVS_SANITIZE_THREAD)
    # Test sources are compiled for compile time, the code under test for speed: a Release
    # build compiles the test programs' own sources at -O1 (floating-point results are the same).
    target_compile_options(${name} PRIVATE $<$<CONFIG:Release>:-O1>)
  endif()
endfunction()

# A test program's sources start from the precompiled test_headers.h of tests/support (when the
# build has it), compiled through the launcher that lets the compiler cache keep them. qvs_add_test
# gives it to the programs of a folder that sets qvs_shared_test_headers: it pays where the programs
# read Eigen's templates (tests/calib); a light program loses more to loading it.
function(qvs_use_test_headers name)
  if(TARGET qvs_test_headers)
    target_precompile_headers(${name} REUSE_FROM qvs_test_headers)
    if(QVS_TEST_PCH_LAUNCHER)
      set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER "${QVS_TEST_PCH_LAUNCHER}")
    endif()
  endif()
endfunction()

# qvs_add_test(NAME [HEAVY] [NO_MEMCHECK] [DATED] [COST seconds] [MEMCHECK_SKIP Suite.Test...]
# [ALONE Suite.Test...] SOURCES src... LIBS lib...): a GoogleTest program registered with ctest.
# HEAVY marks long end-to-end programs: only the plain build builds and runs them.
# NO_MEMCHECK marks tests of the windows' own behaviour that the memory-checked build
# (QVS_SANITIZE) leaves to the plain one: what lies below a window reaches that build through the
# libraries' and the platform layer's tests and one end-to-end road per window.
# MEMCHECK_SKIP names single tests of the program that the memory-checked build leaves to the plain one:
# long runs of a road another of its tests already takes, there for their numbers or for a window's own
# behaviour (the sanitizers slow them tenfold and reach no code the program's other tests do not).
# DATED marks programs whose sources read the compile date (__DATE__): they go without the shared
# precompiled header, whose users the compiler cache is told to cache whatever their date.
# ALONE names tests that need a process of their own (one that measures what the process has mapped,
# say): where a program is one ctest test (QVS_TESTS_PER_PROGRAM), each of them is still its own.
# COST is about how long one of the program's tests takes: ctest starts the costliest first, so the
# long ones do not end a parallel run alone (a run's own timings take over once a build has them).
function(qvs_add_test name)
  cmake_parse_arguments(T "HEAVY;NO_MEMCHECK;DATED" "COST" "SOURCES;LIBS;MEMCHECK_SKIP;ALONE" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} qvs_test_support GTest::gtest GTest::gtest_main Threads::Threads)
  # A plain build beside a memory-checked one keeps what that build leaves out (QVS_TESTS_LEFT_TO_MEMCHECK).
  set(qvs_left_to_memcheck OFF)
  if(QVS_TESTS_LEFT_TO_MEMCHECK AND NOT QVS_SANITIZE AND NOT QVS_SANITIZE_THREAD AND NOT T_HEAVY AND NOT T_NO_MEMCHECK)
    set(qvs_left_to_memcheck ON)
  endif()
  if((QVS_SANITIZE OR QVS_SANITIZE_THREAD) AND T_HEAVY OR QVS_SANITIZE AND T_NO_MEMCHECK
     OR qvs_left_to_memcheck AND NOT T_MEMCHECK_SKIP)
    # Left out of this build: made only when asked for by name, and never registered.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  qvs_test_compile_options(${name})
  if(qvs_shared_test_headers AND NOT T_DATED)
    qvs_use_test_headers(${name})
  endif()
  set(labels unit)
  if(T_HEAVY)
    set(labels heavy)
  endif()
  set(cost "")
  if(T_COST)
    set(cost COST ${T_COST})
  endif()
  set(filter "")
  if(QVS_SANITIZE AND T_MEMCHECK_SKIP)
    list(JOIN T_MEMCHECK_SKIP ":" skipped)
    set(filter TEST_FILTER "-${skipped}")
  elseif(qvs_left_to_memcheck)
    # Only the tests the memory-checked build skips are this build's.
    list(JOIN T_MEMCHECK_SKIP ":" kept)
    set(filter TEST_FILTER "${kept}")
  endif()
  qvs_test_environment(environment)
  if(QVS_TESTS_PER_PROGRAM)
    # One ctest test for the whole program: its tests share one process start (QVS_TESTS_PER_PROGRAM);
    # each test named ALONE, which needs a process of its own, is one ctest test of its own.
    set(selected "${T_ALONE}")
    if(QVS_SANITIZE)
      list(REMOVE_ITEM selected ${T_MEMCHECK_SKIP})
      set(positive "")
      set(negative ${T_MEMCHECK_SKIP} ${T_ALONE})
    elseif(qvs_left_to_memcheck)
      set(selected "")
      foreach(test ${T_ALONE})
        if(test IN_LIST T_MEMCHECK_SKIP)
          list(APPEND selected ${test})
        endif()
      endforeach()
      set(positive ${T_MEMCHECK_SKIP})
      set(negative ${T_ALONE})
    else()
      set(positive "")
      set(negative ${T_ALONE})
    endif()
    list(JOIN positive ":" positive)
    list(JOIN negative ":" negative)
    set(pattern "${positive}")
    if(negative)
      string(APPEND pattern "-${negative}")
    endif()
    set(arguments "")
    if(pattern)
      set(arguments "--gtest_filter=${pattern}")
    endif()
    if(NOT positive STREQUAL "" OR NOT qvs_left_to_memcheck)
      add_test(NAME ${name} COMMAND ${name} ${arguments} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      set_tests_properties(${name} PROPERTIES TIMEOUT 1800 LABELS ${labels} ${environment} ${cost})
    endif()
    foreach(test ${selected})
      add_test(NAME ${name}.${test} COMMAND ${name} --gtest_filter=${test} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      set_tests_properties(${name}.${test} PROPERTIES TIMEOUT 900 LABELS ${labels} ${environment} ${cost})
    endforeach()
    return()
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${filter}
    PROPERTIES TIMEOUT 900 LABELS ${labels} ${environment} ${cost}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# qvs_add_probe(NAME src... LIBS lib...): a measuring program, not a benchmark: built into
# build/probes (where ./run bench does not look) and by the target `probes`, run by hand.
function(qvs_add_probe name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES} ${P_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/probes)
  if(NOT TARGET probes)
    add_custom_target(probes)
  endif()
  add_dependencies(probes ${name})
endfunction()

# qvs_add_bench(NAME src... LIBS lib...): a Google Benchmark program.
function(qvs_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES} ${B_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/benchmarks)
endfunction()
