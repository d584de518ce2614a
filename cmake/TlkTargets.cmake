# Helpers shared by the backend, its tests and the benchmarks.

# Our own code builds with every warning as an error.
function(tlk_strict target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# Debian's lld links the programs that pull in the whole backend about three
# times faster than ld.bfd (scripts/install-deps.sh installs it; without it
# the default linker is used).
find_program(TLK_LLD ld.lld)
if(TLK_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Sanitizers apply to the targets made after this file is included: our code
# and the tests, not the SQLCipher amalgamation (third-party C, made before).
# Every finding ends the program, so it fails its test. GCC warns of
# maybe-uninitialized variant members under the sanitizers (a false positive),
# so that warning is not an error there.
# TLK_SANITIZER_ENV: the runtime options, one "NAME=value" per element, added to
# every test's environment (empty without sanitizers).
set(TLK_SANITIZER_ENV "")
if(TLK_SANITIZE)
  add_compile_options(-fsanitize=${TLK_SANITIZE} -fno-sanitize-recover=all
    -Wno-error=maybe-uninitialized)
  # Frame pointers give AddressSanitizer's fast unwinder its stacks.
  # ThreadSanitizer keeps its own shadow call stack, and GCC 12 at -O2 with
  # -fsanitize=thread and frame pointers miscompiles an absolute value (it
  # negates the operand before the conditional move that should pick it), so
  # the thread build keeps the compiler's default.
  if(NOT TLK_SANITIZE MATCHES "thread")
    add_compile_options(-fno-omit-frame-pointer)
  endif()
  add_link_options(-fsanitize=${TLK_SANITIZE})
  if(TLK_SANITIZE MATCHES "address")
    list(APPEND TLK_SANITIZER_ENV
      "ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_init_order=1:check_initialization_order=1:detect_stack_use_after_return=1"
      "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tools/sanitizers/lsan.supp")
  endif()
  if(TLK_SANITIZE MATCHES "undefined")
    list(APPEND TLK_SANITIZER_ENV "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
  endif()
  if(TLK_SANITIZE MATCHES "thread")
    # ThreadSanitizer does not model asio's handler fences (GCC refuses them
    # under -Werror); asio's hand-offs go through locks it does see.
    add_compile_definitions(ASIO_DISABLE_FENCED_BLOCK)
    list(APPEND TLK_SANITIZER_ENV
      "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_SOURCE_DIR}/tools/sanitizers/tsan.supp")
  endif()
endif()

# Unity builds: a target's sources are compiled in batches, each batch one
# translation unit, so the headers and the templates they instantiate are
# compiled once per batch instead of once per source (about half the CPU time
# of a library). So sources of one target must not clash: no two helpers of
# the same name and signature in the anonymous namespaces of one namespace,
# no anonymous type as a member of a class with linkage (GCC's
# -Wsubobject-linkage outside the main file). A test source keeps its
# helpers, fixtures and tests in a namespace named after the file, inside its
# anonymous namespace, so that equal names in two test files never meet.
# -DTLK_UNITY_BUILD=OFF compiles every source on its own (to check that a
# source includes what it uses).
option(TLK_UNITY_BUILD "Compile the libraries and test programs in batches of sources" ON)
# A test program's time-out: instrumented code runs several times slower, and
# the start-up program (the export sweeps, the node processes) takes over 4
# minutes of its 10 in a plain build.
if(TLK_SANITIZE)
  set(TLK_TEST_TIMEOUT 2400)
else()
  set(TLK_TEST_TIMEOUT 600)
endif()
option(TLK_FRONTEND_TEST_PCH "One precompiled header shared by the frontend's test programs" OFF)
# The frontend's test programs compile their own sources without optimisation,
# nearly a third faster; the screens under test keep -O2 in their library. The
# backend's do not: header code their bodies instantiate would also run
# unoptimised inside the library (the linker keeps one copy of it), and the
# network and chain tests then slow past their time-outs. Sanitizer builds keep
# their optimisation.
set(TLK_FRONTEND_TEST_OPTIMISATION "")
if(NOT TLK_SANITIZE)
  set(TLK_FRONTEND_TEST_OPTIMISATION "$<$<CONFIG:RelWithDebInfo>:-O0>")
endif()
set(TLK_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per batch of a unity build")
# The backend's test programs compile at -O1, where the headers weigh more
# than the test bodies: larger batches parse them fewer times.
set(TLK_TEST_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per batch of a backend test program's unity build")

# Turns on the unity build of TARGET (when TLK_UNITY_BUILD is on), in batches
# of TLK_UNITY_BATCH_SIZE sources or of the size given after TARGET.
function(tlk_unity target)
  set(size ${TLK_UNITY_BATCH_SIZE})
  if(ARGC GREATER 1)
    set(size ${ARGV1})
  endif()
  if(TLK_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${size})
  endif()
endfunction()

# Embeds every file below ASSET_ROOT into TARGET, and with GENERATED_ROOT
# also the GENERATED_FILES that the target GENERATED_BY makes there during the
# build (listed, since a glob at configure time cannot see them). Paths are
# stored as they lie below their root (already lower case); a path in both
# roots fails the configuration. The bytes are pulled in with .incbin so large
# images cost nothing at compile time.
function(tlk_embed_assets target asset_root)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "GENERATED_ROOT;GENERATED_BY" "GENERATED_FILES")
  file(GLOB_RECURSE committed CONFIGURE_DEPENDS LIST_DIRECTORIES false RELATIVE "${asset_root}" "${asset_root}/*")
  set(files "")
  foreach(f IN LISTS committed)
    list(APPEND files "${f}")
    set(root_of_${f} "${asset_root}")
  endforeach()
  foreach(f IN LISTS arg_GENERATED_FILES)
    if(DEFINED root_of_${f})
      message(FATAL_ERROR "${f} is both in ${asset_root} and made by the asset generator")
    endif()
    list(APPEND files "${f}")
    set(root_of_${f} "${arg_GENERATED_ROOT}")
  endforeach()
  list(SORT files)
  set(asm "${CMAKE_CURRENT_BINARY_DIR}/embedded_assets.S")
  set(idx "${CMAKE_CURRENT_BINARY_DIR}/embedded_assets_index.cpp")
  set(asm_text "    .section .rodata\n")
  set(decl "")
  set(rows "")
  set(i 0)
  foreach(f IN LISTS files)
    string(APPEND asm_text "    .balign 16\n    .hidden tlk_asset_${i}\n    .globl tlk_asset_${i}\ntlk_asset_${i}:\n    .incbin \"${root_of_${f}}/${f}\"\n    .hidden tlk_asset_${i}_end\n    .globl tlk_asset_${i}_end\ntlk_asset_${i}_end:\n")
    string(APPEND decl "extern const unsigned char tlk_asset_${i}[];\nextern const unsigned char tlk_asset_${i}_end[];\n")
    string(APPEND rows "    {\"${f}\", tlk_asset_${i}, tlk_asset_${i}_end},\n")
    math(EXPR i "${i} + 1")
  endforeach()
  string(APPEND asm_text "    .section .note.GNU-stack,\"\",@progbits\n")
  file(CONFIGURE OUTPUT "${asm}" CONTENT "${asm_text}")
  file(CONFIGURE OUTPUT "${idx}" CONTENT
"// Generated by the build from backend/assets and the asset generator's folder; do not edit.
#include \"assets/embedded.h\"
extern \"C\" {
${decl}}
namespace tlk::assets {
const EmbeddedFile kEmbeddedFiles[] = {
${rows}    {nullptr, nullptr, nullptr},
};
}  // namespace tlk::assets
")
  set(deps "")
  foreach(f IN LISTS files)
    list(APPEND deps "${root_of_${f}}/${f}")
  endforeach()
  set_source_files_properties("${asm}" PROPERTIES OBJECT_DEPENDS "${deps}" LANGUAGE ASM)
  target_sources(${target} PRIVATE "${asm}" "${idx}")
  if(arg_GENERATED_BY)
    add_dependencies(${target} ${arg_GENERATED_BY})
  endif()
endfunction()

# A shared library that exports only what the version script MAP lists:
# nothing of the static libraries linked into it, nothing left undefined.
function(tlk_exports_only target map)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${map}")
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL "-Wl,--version-script=${map}" -Wl,--no-undefined)
endfunction()

# Sets OUT to every folder below ROOT that holds .cpp files.
function(tlk_source_folders out root)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS "${root}/*.cpp")
  set(dirs "")
  foreach(f IN LISTS all)
    get_filename_component(d "${f}" DIRECTORY)
    list(APPEND dirs "${d}")
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  set(${out} "${dirs}" PARENT_SCOPE)
endfunction()

# One GoogleTest executable per package folder below backend/tests (nested
# folders give nested package names: tests/chainmote/bip44 -> chainmote_bip44).
# Each is registered in CTest with the package name as its label. A folder's
# files named fuzz_*.cpp become a separate executable labelled "fuzz".
function(tlk_add_package_tests tests_root)
  tlk_source_folders(dirs "${tests_root}")
  add_custom_target(fuzz_programs)
  foreach(d IN LISTS dirs)
    file(RELATIVE_PATH pkg "${tests_root}" "${d}")
    if(pkg STREQUAL "support" OR pkg MATCHES "^support/")
      continue()
    endif()
    string(REPLACE "/" "_" name "${pkg}")
    file(GLOB srcs CONFIGURE_DEPENDS "${d}/*.cpp")
    set(fuzz_srcs ${srcs})
    list(FILTER srcs EXCLUDE REGEX "/fuzz_[^/]*\\.cpp$")
    list(FILTER fuzz_srcs INCLUDE REGEX "/fuzz_[^/]*\\.cpp$")
    if(srcs)
      add_executable(test_${name} ${srcs})
      tlk_strict(test_${name})
      target_link_libraries(test_${name} PRIVATE tlk_test_support GTest::gmock_main)
      # The test bodies (GoogleTest's macros and fixtures around the code
      # under test, which keeps -O2 in its libraries) compile a third faster
      # at -O1.
      target_compile_options(test_${name} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1>)
      tlk_unity(test_${name} ${TLK_TEST_UNITY_BATCH_SIZE})
      set(env "TLK_SOURCE_DIR=${CMAKE_SOURCE_DIR};TLK_BINARY_DIR=${CMAKE_BINARY_DIR}"
        "TLK_NPM_DIR=${TLK_NPM_DIR};SDL_AUDIODRIVER=dummy" ${TLK_SANITIZER_ENV})
      add_test(NAME ${name} COMMAND test_${name})
      set_tests_properties(${name} PROPERTIES LABELS "${name}" TIMEOUT ${TLK_TEST_TIMEOUT}
        ENVIRONMENT "${env}")
    endif()
    # The fuzz programs run only under `make fuzz`, which builds them
    # (target fuzz_programs); `make test` does not wait for them.
    if(fuzz_srcs)
      add_executable(fuzz_${name} EXCLUDE_FROM_ALL ${fuzz_srcs})
      tlk_strict(fuzz_${name})
      target_link_libraries(fuzz_${name} PRIVATE tlk_test_support GTest::gmock_main)
      add_dependencies(fuzz_programs fuzz_${name})
      set(env "TLK_SOURCE_DIR=${CMAKE_SOURCE_DIR};TLK_FUZZ_SECONDS=60" ${TLK_SANITIZER_ENV})
      add_test(NAME fuzz_${name} COMMAND fuzz_${name})
      set_tests_properties(fuzz_${name} PROPERTIES LABELS "fuzz" TIMEOUT 3600
        ENVIRONMENT "${env}")
    endif()
  endforeach()
endfunction()

# Compiles JSON files into TARGET as std::string_view constants of NAMESPACE,
# generated at configure time from the committed files, so the readable files
# are the only copy in the tree. PAIRS: constant name, file name, ...
function(tlk_embed_texts target dir header namespace)
  set(body "// Generated by the build from the files in ${dir}; do not edit.\n#include \"${header}\"\n\nnamespace ${namespace} {\n\n")
  set(deps "")
  set(args ${ARGN})
  list(LENGTH args n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET args ${i} name)
    list(GET args ${j} file)
    file(READ "${dir}/${file}" text)
    string(FIND "${text}" ")tlkjson\"" clash)
    if(NOT clash EQUAL -1)
      message(FATAL_ERROR "${file} holds the raw-string delimiter")
    endif()
    string(APPEND body "const std::string_view ${name} = R\"tlkjson(${text})tlkjson\";\n\n")
    list(APPEND deps "${dir}/${file}")
  endforeach()
  string(APPEND body "}  // namespace ${namespace}\n")
  get_filename_component(stem "${header}" NAME_WE)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${stem}.cpp")
  # Written through a copy so an unchanged text does not rebuild, and taken
  # verbatim (no @VAR@ substitution inside the JSON).
  file(WRITE "${out}.in" "${body}")
  configure_file("${out}.in" "${out}" COPYONLY)
  # Re-run the configuration when a file changes.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${deps})
  target_sources(${target} PRIVATE "${out}")
endfunction()

# The environment of every frontend test: offscreen windows against the fake
# backend library, in UTC, with the sanitizers' options.
set(TLK_FRONTEND_TEST_ENV
  "QT_QPA_PLATFORM=offscreen;TZ=UTC;XDG_RUNTIME_DIR=${CMAKE_BINARY_DIR}/test-runtime;SDL_AUDIODRIVER=dummy;TLK_BACKEND_LIB=$<TARGET_FILE:fake_tlk>;TLK_SOURCE_DIR=${CMAKE_SOURCE_DIR};TLK_BINARY_DIR=${CMAKE_BINARY_DIR}"
  ${TLK_SANITIZER_ENV})
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/test-runtime")
file(CHMOD "${CMAKE_BINARY_DIR}/test-runtime" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# One GoogleTest executable per folder below frontend/tests (but support/ and
# screenshots/), named and labelled frontend_<folder>. They link the frontend
# and its test support, never the backend's code.
function(tlk_add_frontend_tests tests_root)
  tlk_source_folders(dirs "${tests_root}")
  # The headers nearly every frontend test includes, compiled once for all
  # the test programs (most of them have a single source, so a unity build
  # cannot share them).
  if(TLK_FRONTEND_TEST_PCH)
    add_library(tlk_frontend_test_pch OBJECT "${tests_root}/support/pch/anchor.cpp")
    tlk_strict(tlk_frontend_test_pch)
    target_link_libraries(tlk_frontend_test_pch PRIVATE tlk_frontend_test_support GTest::gtest Qt6::Test)
    target_precompile_headers(tlk_frontend_test_pch PRIVATE
      <algorithm> <functional> <string> <thread> <vector>
      <QApplication> <QLabel> <QLineEdit> <QPushButton> <QSignalSpy> <QTest> <QThreadPool> <QVBoxLayout>
      <gtest/gtest.h> <nlohmann/json.hpp>
      "${CMAKE_SOURCE_DIR}/frontend/global_state_container.h"
      "${CMAKE_SOURCE_DIR}/frontend/models/providers/error_provider.h"
      "${CMAKE_SOURCE_DIR}/frontend/models/providers/event_provider.h"
      "${CMAKE_SOURCE_DIR}/frontend/models/providers/view_providers.h"
      "${tests_root}/support/fake_backend.h")
  endif()
  foreach(d IN LISTS dirs)
    file(RELATIVE_PATH folder "${tests_root}" "${d}")
    if(folder MATCHES "^(support|screenshots)(/|$)")
      continue()
    endif()
    string(REPLACE "/" "_" name "frontend_${folder}")
    file(GLOB srcs CONFIGURE_DEPENDS "${d}/*.cpp")
    add_executable(test_${name} ${srcs})
    tlk_strict(test_${name})
    target_link_libraries(test_${name} PRIVATE tlk_frontend_test_support GTest::gtest Qt6::Test)
    tlk_unity(test_${name})
    target_compile_options(test_${name} PRIVATE ${TLK_FRONTEND_TEST_OPTIMISATION})
    if(TLK_FRONTEND_TEST_PCH)
      target_precompile_headers(test_${name} REUSE_FROM tlk_frontend_test_pch)
    endif()
    add_test(NAME ${name} COMMAND test_${name})
    set_tests_properties(${name} PROPERTIES LABELS "${name}" TIMEOUT ${TLK_TEST_TIMEOUT}
      ENVIRONMENT "${TLK_FRONTEND_TEST_ENV}")
  endforeach()
endfunction()
