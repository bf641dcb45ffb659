# Helpers shared by every component's CMakeLists.txt.
include_guard(GLOBAL)

# lw_component(<target>
#   [ALIAS <ns::name>] [KIND STATIC|SHARED|MODULE]
#   [SOURCE_DIRS <dir>...]        folders whose *.cpp/*.c form the library (default: src, or . when there is no src)
#   [INCLUDE_DIRS <dir>...]       public include folders (default: include when present, else .)
#   [PUBLIC_DEPS <target>...] [PRIVATE_DEPS <target>...]
#   [TEST_DEPS <target>...] [TEST_INCLUDE_DIRS <dir>...] [TEST_LABELS <label>...]
#   [HOST_DEPS <target>...])      for a MODULE: static libraries whose headers it uses and whose
#                                 symbols the program that loads it lends it (lw_module_host)
# Each Tests/<Name>.cpp is registered with CTest as <target>.<Name>; the files share the
# executable <target>_tests unless lw_test_group() put them elsewhere; lw_test_target() names the
# executable of one. Each Benchmarks/<Name>.cpp a Google Benchmark executable <target>_<Name>_bench
# (built, never run by ctest); each Fuzz/<Name>Fuzzer.cpp a fuzz target (lw_fuzz_target).
function(lw_component target)
  cmake_parse_arguments(LW "" "ALIAS;KIND" "SOURCE_DIRS;INCLUDE_DIRS;PUBLIC_DEPS;PRIVATE_DEPS;TEST_DEPS;TEST_LABELS;TEST_INCLUDE_DIRS;HOST_DEPS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT LW_SOURCE_DIRS)
    if(EXISTS ${dir}/src)
      set(LW_SOURCE_DIRS src)
    else()
      set(LW_SOURCE_DIRS .)
    endif()
  endif()
  if(NOT LW_INCLUDE_DIRS)
    if(EXISTS ${dir}/include)
      set(LW_INCLUDE_DIRS include)
    else()
      set(LW_INCLUDE_DIRS .)
    endif()
  endif()
  if(NOT LW_KIND)
    set(LW_KIND STATIC)
  endif()
  set(sources)
  foreach(sd IN LISTS LW_SOURCE_DIRS)
    file(GLOB found CONFIGURE_DEPENDS ${dir}/${sd}/*.cpp ${dir}/${sd}/*.c)
    list(APPEND sources ${found})
  endforeach()
  set(includes)
  foreach(inc IN LISTS LW_INCLUDE_DIRS)
    list(APPEND includes ${dir}/${inc})
  endforeach()

  if(sources)
    add_library(${target} ${LW_KIND} ${sources})
    target_include_directories(${target} PUBLIC ${includes})
    target_link_libraries(${target} PUBLIC ${LW_PUBLIC_DEPS} PRIVATE ${LW_PRIVATE_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${includes})
    target_link_libraries(${target} INTERFACE ${LW_PUBLIC_DEPS})
  endif()
  if(LW_ALIAS)
    add_library(${LW_ALIAS} ALIAS ${target})
  endif()
  if(LW_KIND STREQUAL "MODULE")
    lw_module_setup(${target} ${LW_HOST_DEPS})
  endif()
  lw_qt_level(qt_level ${LW_PUBLIC_DEPS} ${LW_PRIVATE_DEPS})
  # A module is compiled with hidden symbols, which the shared precompiled header is not.
  if(sources AND qt_level AND NOT LW_KIND STREQUAL "MODULE")
    lw_use_qt_pch(${target} ${qt_level} lib)
  endif()

  if(sources)
    lw_unity(${target} lib ${LW_LIBRARY_UNITY_BATCH})
  endif()

  # The test files of a component share one executable (a few named groups and the files that
  # must link alone aside): each executable links every library beneath it, so fewer of them is
  # most of a test build's linking. CTest still runs each file on its own, as <target>.<File>.
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/Tests/*.cpp)
  set(exes)
  foreach(test_source IN LISTS tests)
    get_filename_component(stem ${test_source} NAME_WE)
    get_property(group GLOBAL PROPERTY LW_TEST_GROUP_${target}_${stem})
    if(group STREQUAL "ALONE")
      set(exe ${target}_${stem})
    elseif(group)
      set(exe ${target}_${group}_tests)
    else()
      set(exe ${target}_tests)
    endif()
    set_property(GLOBAL PROPERTY LW_TEST_EXE_${target}_${stem} ${exe})
    if(NOT TARGET ${exe})
      add_executable(${exe})
      list(APPEND exes ${exe})
      if(LW_KIND STREQUAL "MODULE")
        # A module is never linked: its tests load it as the program does.
        target_link_libraries(${exe} PRIVATE ${LW_HOST_DEPS} ${LW_TEST_DEPS} lw_test_support lw_test_main)
        lw_module_host(${exe} ${target})
      else()
        target_link_libraries(${exe} PRIVATE ${target} ${LW_PRIVATE_DEPS} ${LW_TEST_DEPS}
          lw_test_support lw_test_main)
      endif()
      target_include_directories(${exe} PRIVATE ${dir}/Tests ${LW_TEST_INCLUDE_DIRS})
      if(qt_level)
        lw_use_qt_pch(${exe} ${qt_level} test)
      endif()
    endif()
    target_sources(${exe} PRIVATE ${test_source})
    set(name ${target}.${stem})
    add_test(NAME ${name} COMMAND ${exe} --lw_test_file=${stem})
    # JACK servers one at a time: beside recordings of one, and because libjack names a client's
    # socket without its server's name, so same-named clients of two servers collide.
    file(STRINGS ${test_source} starts_jack REGEX "include [<\"]JackServer\\.h[>\"]" LIMIT_COUNT 1)
    if(stem MATCHES "Jack|HALCapture" OR starts_jack)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK audio-server)
    endif()
    lw_test_environment(${name})
    set(labels ${LW_TEST_LABELS})
    get_property(optimised GLOBAL PROPERTY LW_TEST_OPTIMISED_${target}_${stem})
    if(optimised)
      list(APPEND labels optimised)
      add_dependencies(lw_optimised_tests ${exe})
    endif()
    if(labels)
      set_tests_properties(${name} PROPERTIES LABELS "${labels}")
    endif()
  endforeach()
  foreach(exe IN LISTS exes)
    lw_unity(${exe} test ${LW_TEST_UNITY_BATCH})
  endforeach()

  file(GLOB benches CONFIGURE_DEPENDS ${dir}/Benchmarks/*.cpp)
  if(LW_BENCHMARKS AND LW_KIND STREQUAL "MODULE")
    foreach(bench_source IN LISTS benches)
      get_filename_component(stem ${bench_source} NAME_WE)
      set(exe ${target}_${stem}_bench)
      add_executable(${exe} ${bench_source})
      target_link_libraries(${exe} PRIVATE ${LW_HOST_DEPS} ${LW_TEST_DEPS} lw_test_support benchmark::benchmark
        benchmark::benchmark_main)
      target_include_directories(${exe} PRIVATE ${dir}/Benchmarks ${LW_TEST_INCLUDE_DIRS})
      lw_module_host(${exe} ${target})
    endforeach()
  elseif(LW_BENCHMARKS)
    foreach(bench_source IN LISTS benches)
      get_filename_component(stem ${bench_source} NAME_WE)
      set(exe ${target}_${stem}_bench)
      add_executable(${exe} ${bench_source})
      target_link_libraries(${exe} PRIVATE ${target} ${LW_PRIVATE_DEPS} ${LW_TEST_DEPS}
        lw_test_support benchmark::benchmark benchmark::benchmark_main)
      target_include_directories(${exe} PRIVATE ${dir}/Benchmarks ${LW_TEST_INCLUDE_DIRS})
    endforeach()
  endif()

  file(GLOB fuzzers CONFIGURE_DEPENDS ${dir}/Fuzz/*Fuzzer.cpp)
  foreach(fuzz_source IN LISTS fuzzers)
    lw_fuzz_target(${target} ${fuzz_source})
  endforeach()
endfunction()

# lw_fuzz_target(<library> <source>): Fuzz/<Name>Fuzzer.cpp defines LLVMFuzzerTestOneInput over
# <library>. Every build replays the corpus kept in Fuzz/corpus/<Name>/ (fixtures and every input
# that once crashed) as the CTest entry <library>.<Name>Fuzzer.replay; the fuzz targets of one
# library share the replay executable <library>_fuzz_replay (lw_fuzz_replay_target), which takes
# the target's name first. A clang build with LW_FUZZ also gets the libFuzzer executable
# <library>_<Name>Fuzzer, labelled "fuzz": it runs for LW_FUZZ_SECONDS, keeps what it discovers in
# the build tree and writes crashes into the corpus.
function(lw_fuzz_target library source)
  get_filename_component(stem ${source} NAME_WE)
  string(REGEX REPLACE "Fuzzer$" "" name ${stem})
  get_filename_component(fuzz_dir ${source} DIRECTORY)
  set(corpus ${fuzz_dir}/corpus/${name})

  # Each target's entry points are renamed in a wrapper, so that several live in one executable.
  set(replay ${library}_fuzz_replay)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/fuzz_replay)
  file(WRITE ${generated}/${stem}.cpp.in
    "#define LLVMFuzzerTestOneInput lw_fuzz_entry_${name}\n"
    "#define LLVMFuzzerInitialize lw_fuzz_init_${name}\n"
    "#include \"${source}\"\n")
  configure_file(${generated}/${stem}.cpp.in ${generated}/${stem}.cpp COPYONLY)
  if(NOT TARGET ${replay})
    add_executable(${replay})
    target_link_libraries(${replay} PRIVATE ${library} lw_fuzz_replay_main lw_fuzz_support)
    set_target_properties(${replay} PROPERTIES LW_FUZZ_NAMES "")
  endif()
  target_sources(${replay} PRIVATE ${generated}/${stem}.cpp)
  target_include_directories(${replay} PRIVATE ${fuzz_dir})
  get_target_property(names ${replay} LW_FUZZ_NAMES)
  list(APPEND names ${name})
  set_target_properties(${replay} PROPERTIES LW_FUZZ_NAMES "${names}")
  set(table "// Generated: the fuzz targets this replay executable holds.\n#include \"FuzzReplayTable.h\"\n\n")
  foreach(n IN LISTS names)
    string(APPEND table "extern \"C\" int lw_fuzz_entry_${n}(const std::uint8_t*, std::size_t);\n"
      "extern \"C\" __attribute__((weak)) int lw_fuzz_init_${n}(int*, char***);\n")
  endforeach()
  string(APPEND table "\nconst lw::FuzzReplayEntry lw::fuzzReplayTable[] = {\n")
  foreach(n IN LISTS names)
    string(APPEND table "    { \"${n}\", lw_fuzz_entry_${n}, lw_fuzz_init_${n} },\n")
  endforeach()
  string(APPEND table "    { nullptr, nullptr, nullptr },\n};\n")
  file(WRITE ${generated}/FuzzReplayTable.cpp.in "${table}")
  configure_file(${generated}/FuzzReplayTable.cpp.in ${generated}/FuzzReplayTable.cpp COPYONLY)
  if(names STREQUAL name)
    target_sources(${replay} PRIVATE ${generated}/FuzzReplayTable.cpp)
  endif()
  add_test(NAME ${library}.${stem}.replay COMMAND ${replay} ${name} ${corpus})
  lw_test_environment(${library}.${stem}.replay)

  if(LW_FUZZ)
    set(exe ${library}_${stem})
    add_executable(${exe} ${source})
    target_link_libraries(${exe} PRIVATE ${library} lw_fuzz_support)
    target_include_directories(${exe} PRIVATE ${fuzz_dir})
    target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
    set(found ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
    file(MAKE_DIRECTORY ${found})
    add_test(NAME ${library}.${stem} COMMAND ${exe} -max_total_time=${LW_FUZZ_SECONDS}
      -rss_limit_mb=2048 -timeout=10 -artifact_prefix=${corpus}/crash- ${found} ${corpus})
    lw_test_environment(${library}.${stem})
    set_tests_properties(${library}.${stem} PROPERTIES LABELS fuzz)
    add_dependencies(lw_fuzzers ${exe})
  endif()
endfunction()

# lw_test_group(<target> <group>|ALONE <Stem>...): before lw_component(<target>), puts the named
# test files into the executable <target>_<group>_tests, or (ALONE) each into <target>_<Stem> of
# its own: for files that build other sources in, or that link with options of their own.
function(lw_test_group target group)
  foreach(stem IN LISTS ARGN)
    set_property(GLOBAL PROPERTY LW_TEST_GROUP_${target}_${stem} ${group})
  endforeach()
endfunction()

# lw_test_optimised(<target> <Stem>...): before lw_component(<target>), names test files whose
# faults only an optimised build shows (a signal handler's guard, threads that race, clients that
# close under a server's cycles): `make test` runs them in the build users run as well, under the
# label "optimised". Each gets the group "optimised", so that build compiles no other test file.
function(lw_test_optimised target)
  foreach(stem IN LISTS ARGN)
    set_property(GLOBAL PROPERTY LW_TEST_OPTIMISED_${target}_${stem} TRUE)
    set_property(GLOBAL PROPERTY LW_TEST_GROUP_${target}_${stem} optimised)
  endforeach()
endfunction()

# lw_test_target(<out> <target> <Stem>): the executable that holds Tests/<Stem>.cpp of <target>,
# or empty when there is no such test file.
function(lw_test_target out target stem)
  get_property(exe GLOBAL PROPERTY LW_TEST_EXE_${target}_${stem})
  set(${out} ${exe} PARENT_SCOPE)
endfunction()

# lw_fuzz_replay_target(<out> <library>): the executable that replays <library>'s fuzz corpora, or
# empty when it has no fuzz target.
function(lw_fuzz_replay_target out library)
  if(TARGET ${library}_fuzz_replay)
    set(${out} ${library}_fuzz_replay PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# lw_unity(<target> <kind> <batch>): with LW_UNITY, the target's sources compile in batches of
# about <batch> files. A file joins a batch by a hash of its path, so adding or dropping one file
# changes one batch only and the compiler cache keeps the rest. Files listed by lw_unity_alone()
# in their folder compile on their own.
function(lw_unity target kind batch)
  if(NOT LW_UNITY)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set(batched)
  foreach(src IN LISTS sources)
    if(src MATCHES "\\.(cpp|c)$" AND NOT src MATCHES "^\\$<")
      cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE abs)
      if(NOT abs IN_LIST LW_UNITY_ALONE_FILES AND NOT abs MATCHES "/fuzz_replay/")
        list(APPEND batched ${abs})
      endif()
    endif()
  endforeach()
  list(LENGTH batched count)
  if(count LESS 2)
    return()
  endif()
  math(EXPR groups "(${count} + ${batch} - 1) / ${batch}")
  foreach(abs IN LISTS batched)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
    string(MD5 hash "${rel}")
    string(SUBSTRING ${hash} 0 6 hash)
    math(EXPR slot "0x${hash} % ${groups}")
    set_source_files_properties(${abs} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${kind}${slot})
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()

# lw_unity_alone(<file>...): these files (relative to the calling folder) compile outside the
# unity batches: their file-local names clash with a neighbour's. Called before lw_component.
macro(lw_unity_alone)
  foreach(lw_alone_file ${ARGN})
    cmake_path(ABSOLUTE_PATH lw_alone_file BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE
      OUTPUT_VARIABLE lw_alone_abs)
    list(APPEND LW_UNITY_ALONE_FILES ${lw_alone_abs})
  endforeach()
endmacro()

# lw_qt_level(<out> <dep>...): "widgets" when the dependencies reach Qt Gui or Widgets, "core"
# when they reach only Qt Core, else empty.
function(lw_qt_level out)
  set(level "")
  set(queue ${ARGN})
  set(seen)
  while(queue)
    list(POP_FRONT queue dep)
    if(dep IN_LIST seen OR dep MATCHES "^\\$<")
      continue()
    endif()
    list(APPEND seen ${dep})
    if(dep MATCHES "^Qt6::(Widgets|Gui)$")
      set(level widgets)
      break()
    elseif(dep STREQUAL "Qt6::Core")
      set(level core)
    elseif(TARGET ${dep} AND NOT dep MATCHES "^Qt6::")
      get_target_property(real ${dep} ALIASED_TARGET)
      if(real)
        set(dep ${real})
      endif()
      get_target_property(links ${dep} INTERFACE_LINK_LIBRARIES)
      if(links)
        list(APPEND queue ${links})
      endif()
    endif()
  endwhile()
  set(${out} ${level} PARENT_SCOPE)
endfunction()

# lw_use_qt_pch(<target> core|widgets lib|test): the Qt headers (and for tests the GoogleTest
# headers) precompiled once per kind and reused by every target of that kind; parsing them is a
# third of the time of a Qt source.
function(lw_use_qt_pch target level kind)
  set(owner lw_pch_${level}_${kind})
  if(NOT TARGET ${owner})
    find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets)
    set(dummy ${CMAKE_BINARY_DIR}/lw_pch/${owner}.cpp)
    file(WRITE ${dummy} "// Owner of a precompiled header.\n")
    add_library(${owner} STATIC ${dummy})
    set(headers <algorithm> <cstdint> <cstring> <functional> <map> <memory> <mutex> <string>
      <vector> <QCoreApplication> <QObject> <QString> <QVariant> <QByteArray> <QThread> <QTimer>)
    if(level STREQUAL "widgets")
      target_link_libraries(${owner} PUBLIC Qt6::Widgets)
      list(APPEND headers <QApplication> <QWidget> <QColor>)
    else()
      target_link_libraries(${owner} PUBLIC Qt6::Core)
    endif()
    if(kind STREQUAL "test")
      target_link_libraries(${owner} PUBLIC GTest::gmock GTest::gtest)
      list(APPEND headers <gmock/gmock.h> <gtest/gtest.h>)
    endif()
    target_precompile_headers(${owner} PRIVATE ${headers})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${owner})
endfunction()

# Every test runs with its own scratch home, so preferences and caches never touch the user's.
# Leak detection is on: a leak in our code fails its test. lsan.supp (and tsan.supp, for
# ThreadSanitizer) list what third-party libraries do, never our own code.
function(lw_test_environment test)
  set(scratch ${CMAKE_BINARY_DIR}/test-home/${test})
  file(MAKE_DIRECTORY ${scratch})
  set(suppressions ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../Tests/Support/lsan.supp)
  cmake_path(NORMAL_PATH suppressions)
  set(threadSuppressions ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../Tests/Support/tsan.supp)
  cmake_path(NORMAL_PATH threadSuppressions)
  set_tests_properties(${test} PROPERTIES ENVIRONMENT
    "LW_TEST_NAME=${test};HOME=${scratch};XDG_CONFIG_HOME=${scratch}/config;XDG_CACHE_HOME=${scratch}/cache;XDG_DATA_HOME=${scratch}/data;QT_QPA_PLATFORM=offscreen;LW_TEST_SCRATCH=${scratch};UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1;ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1;LSAN_OPTIONS=suppressions=${suppressions}:print_suppressions=0;TSAN_OPTIONS=suppressions=${threadSuppressions}")
endfunction()

# lw_bundle_resources(<target> <BundleName>): copies the component's Resources/ folder to
# share/loopwright/<BundleName>/ in the build tree (where CFBundle finds it from any executable
# of the build) and installs it to the same place under the prefix.
function(lw_bundle_resources target bundle)
  set(src ${CMAKE_CURRENT_SOURCE_DIR}/Resources)
  set(dst ${CMAKE_BINARY_DIR}/share/loopwright/${bundle})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE ${src} ${src}/*)
  # Forms are compiled into their library; their files are copied too, so that a bundle's path
  # lookup of a form answers a real file, which names the compiled form to run.
  set(outputs)
  foreach(f IN LISTS files)
    add_custom_command(OUTPUT ${dst}/${f}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${src}/${f} ${dst}/${f}
      DEPENDS ${src}/${f} VERBATIM)
    list(APPEND outputs ${dst}/${f})
  endforeach()
  add_custom_target(${target}_resources DEPENDS ${outputs})
  add_dependencies(${target} ${target}_resources)
  install(DIRECTORY ${src}/ DESTINATION share/loopwright/${bundle})
endfunction()

# A loadable module (Panelkit) links none of the static stand-ins: each would bring its own copy
# of their registries (the panel factory, the form registry, the defaults), and a registration
# made inside the module would never reach the program. It takes their headers here and their
# symbols from the program that loads it (lw_module_host). It exports only what it marks so
# (its entry point and version), so that its inline copies never stand in for the program's.
# Built into lib/loopwright/, where the program looks for it from the build tree and when
# installed.
function(lw_module_setup target)
  set_target_properties(${target} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/loopwright
    LW_HOST_DEPS "${ARGN}")
  lw_headers_of(headers ${ARGN})
  target_link_libraries(${target} PRIVATE ${headers})
  install(TARGETS ${target} LIBRARY DESTINATION lib/loopwright)
endfunction()

# lw_headers_of(<out> <target>...): for each target, the INTERFACE target <target>_headers with its
# include folders and definitions alone, for a library that uses the target's headers and takes
# its symbols from the program that loads it. <out> names them.
function(lw_headers_of out)
  set(headers)
  foreach(dep IN LISTS ARGN)
    get_target_property(aliased ${dep} ALIASED_TARGET)
    if(aliased)
      set(dep ${aliased})
    endif()
    if(NOT TARGET ${dep}_headers)
      add_library(${dep}_headers INTERFACE)
      target_include_directories(${dep}_headers INTERFACE $<TARGET_PROPERTY:${dep},INTERFACE_INCLUDE_DIRECTORIES>)
      target_compile_definitions(${dep}_headers INTERFACE $<TARGET_PROPERTY:${dep},INTERFACE_COMPILE_DEFINITIONS>)
    endif()
    list(APPEND headers ${dep}_headers)
  endforeach()
  set(${out} ${headers} PARENT_SCOPE)
endfunction()

# lw_module_host(<executable> <module>): the executable loads the module, so it exports its
# symbols and holds every object of the module's HOST_DEPS (linked whole, since the module may
# call what the executable itself never does); the module is built before it.
function(lw_module_host exe module)
  set_target_properties(${exe} PROPERTIES ENABLE_EXPORTS ON)
  get_target_property(hosts ${module} LW_HOST_DEPS)
  foreach(lib IN LISTS hosts)
    target_link_options(${exe} PRIVATE "SHELL:-Wl,--whole-archive $<TARGET_FILE:${lib}> -Wl,--no-whole-archive")
    add_dependencies(${exe} ${lib})
  endforeach()
  add_dependencies(${exe} ${module})
endfunction()
