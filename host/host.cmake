# The native host: asset packer, the kestry program, its unit tests, fuzz
# targets and system tests. Included by the root CMakeLists.txt.

find_package(PkgConfig REQUIRED)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
pkg_check_modules(LIBSOUP REQUIRED IMPORTED_TARGET libsoup-3.0)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
find_package(nlohmann_json 3 REQUIRED)
find_package(GTest REQUIRED)

set(KESTRY_HOST_DIR ${CMAKE_SOURCE_DIR}/host)
set(KESTRY_HOST_WARNINGS -Wall -Wextra -Werror)

# The folder whose files are compiled into the program. Defaults to the UI
# build; point it elsewhere to build the host alone.
set(KESTRY_ASSET_DIR "${KESTRY_UI_DIR}" CACHE PATH "Folder packed into the host as its assets")

add_executable(kestry-asset-packer ${KESTRY_HOST_DIR}/assets/asset_packer.cpp)
target_compile_options(kestry-asset-packer PRIVATE ${KESTRY_HOST_WARNINGS})
target_link_libraries(kestry-asset-packer PRIVATE PkgConfig::BROTLI)

set(KESTRY_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/kestry_assets.cpp)
if(KESTRY_ASSET_DIR STREQUAL KESTRY_UI_DIR)
  set(KESTRY_ASSET_DEPENDS ${CMAKE_BINARY_DIR}/ui.stamp)
else()
  file(GLOB_RECURSE KESTRY_ASSET_DEPENDS CONFIGURE_DEPENDS ${KESTRY_ASSET_DIR}/*)
endif()
add_custom_command(
  OUTPUT ${KESTRY_ASSETS_CPP}
  COMMAND kestry-asset-packer ${KESTRY_ASSET_DIR} ${KESTRY_ASSETS_CPP}
  DEPENDS kestry-asset-packer ${KESTRY_ASSET_DEPENDS}
  COMMENT "Packing the UI into the host"
  VERBATIM)

# Plain file helpers on the C library alone, shared by the libraries below.
add_library(kestry-files STATIC
  ${KESTRY_HOST_DIR}/core/atomic_file.cpp
)
target_include_directories(kestry-files PUBLIC ${KESTRY_HOST_DIR})
target_compile_options(kestry-files PRIVATE ${KESTRY_HOST_WARNINGS})

# Logic with no GTK in it: tested and fuzzed without a display. The hand-off
# listener runs on GLib's main loop, which needs no display either.
add_library(kestry-core STATIC
  ${KESTRY_HOST_DIR}/assets/asset_lookup.cpp
  ${KESTRY_HOST_DIR}/downloads/download_name.cpp
  ${KESTRY_HOST_DIR}/links/link_scope.cpp
  ${KESTRY_HOST_DIR}/notifications/notification_text.cpp
  ${KESTRY_HOST_DIR}/shell/navigation_rule.cpp
  ${KESTRY_HOST_DIR}/shell/rendering_mode.cpp
  ${KESTRY_HOST_DIR}/single_instance/handoff.cpp
  ${KESTRY_HOST_DIR}/single_instance/handoff_listener.cpp
  ${KESTRY_HOST_DIR}/single_instance/instance.cpp
  ${KESTRY_HOST_DIR}/window_state/window_rules.cpp
  ${KESTRY_HOST_DIR}/window_state/window_state.cpp
)
target_include_directories(kestry-core PUBLIC ${KESTRY_HOST_DIR})
target_compile_options(kestry-core PRIVATE ${KESTRY_HOST_WARNINGS})
target_link_libraries(kestry-core PUBLIC kestry-files PkgConfig::BROTLI PkgConfig::GLIB nlohmann_json::nlohmann_json)

# The MCP client's pure core: line framing, the error-output ring, JSON-RPC,
# the session's handshake and tool list, and the configuration users paste.
# Only the standard library and nlohmann: no GLib, no processes.
add_library(kestry-mcp STATIC
  ${KESTRY_HOST_DIR}/mcp/http_rules.cpp
  ${KESTRY_HOST_DIR}/mcp/json_rpc.cpp
  ${KESTRY_HOST_DIR}/mcp/launch_rules.cpp
  ${KESTRY_HOST_DIR}/mcp/line_framing.cpp
  ${KESTRY_HOST_DIR}/mcp/ring_buffer.cpp
  ${KESTRY_HOST_DIR}/mcp/server_config.cpp
  ${KESTRY_HOST_DIR}/mcp/session.cpp
  ${KESTRY_HOST_DIR}/mcp/sha256.cpp
  ${KESTRY_HOST_DIR}/mcp/sse_parser.cpp
  ${KESTRY_HOST_DIR}/secrets/server_secret_values.cpp
)
target_include_directories(kestry-mcp PUBLIC ${KESTRY_HOST_DIR})
target_compile_options(kestry-mcp PRIVATE ${KESTRY_HOST_WARNINGS})
target_link_libraries(kestry-mcp PUBLIC kestry-files nlohmann_json::nlohmann_json)

# Streamable HTTP for remote servers: libsoup on GLib's main loop, no display.
add_library(kestry-mcp-http STATIC
  ${KESTRY_HOST_DIR}/mcp/http_transport.cpp
)
target_compile_options(kestry-mcp-http PRIVATE ${KESTRY_HOST_WARNINGS})
target_link_libraries(kestry-mcp-http PUBLIC kestry-mcp PkgConfig::LIBSOUP PkgConfig::GLIB)

# Everything of the program but its assets, shared by the program and the
# system tests' fixture build.
add_library(kestry-shell STATIC
  ${KESTRY_HOST_DIR}/shell/application.cpp
  ${KESTRY_HOST_DIR}/shell/bridge.cpp
  ${KESTRY_HOST_DIR}/shell/main_window.cpp
  ${KESTRY_HOST_DIR}/links/click_rule.cpp
  ${KESTRY_HOST_DIR}/links/link_opener.cpp
  ${KESTRY_HOST_DIR}/notifications/desktop_notifier.cpp
  ${KESTRY_HOST_DIR}/mcp/launch_consent.cpp
  ${KESTRY_HOST_DIR}/mcp/server_manager.cpp
  ${KESTRY_HOST_DIR}/mcp/stdio_transport.cpp
  ${KESTRY_HOST_DIR}/secrets/secret_store.cpp
  ${KESTRY_HOST_DIR}/secrets/server_secrets.cpp
  ${KESTRY_HOST_DIR}/window_state/gtk_window_port.cpp
  ${KESTRY_HOST_DIR}/window_state/window_state_facility.cpp
)
target_compile_options(kestry-shell PRIVATE ${KESTRY_HOST_WARNINGS})
target_link_libraries(kestry-shell PUBLIC kestry-core kestry-mcp-http PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::LIBSECRET PkgConfig::GIO)

add_executable(kestry ${KESTRY_HOST_DIR}/main.cpp ${KESTRY_ASSETS_CPP})
target_compile_options(kestry PRIVATE ${KESTRY_HOST_WARNINGS})
target_link_libraries(kestry PRIVATE kestry-shell)
set_target_properties(kestry PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# ---------------------------------------------------------------------------
# Tests
# ---------------------------------------------------------------------------
add_executable(kestry-host-tests
  ${KESTRY_HOST_DIR}/assets/asset_lookup_test.cpp
  ${KESTRY_HOST_DIR}/core/result_test.cpp
  ${KESTRY_HOST_DIR}/downloads/download_name_test.cpp
  ${KESTRY_HOST_DIR}/links/link_scope_test.cpp
  ${KESTRY_HOST_DIR}/mcp/http_rules_test.cpp
  ${KESTRY_HOST_DIR}/mcp/json_rpc_test.cpp
  ${KESTRY_HOST_DIR}/mcp/launch_rules_test.cpp
  ${KESTRY_HOST_DIR}/mcp/line_framing_test.cpp
  ${KESTRY_HOST_DIR}/mcp/ring_buffer_test.cpp
  ${KESTRY_HOST_DIR}/mcp/server_config_test.cpp
  ${KESTRY_HOST_DIR}/mcp/session_test.cpp
  ${KESTRY_HOST_DIR}/mcp/sha256_test.cpp
  ${KESTRY_HOST_DIR}/mcp/sse_parser_test.cpp
  ${KESTRY_HOST_DIR}/notifications/notification_text_test.cpp
  ${KESTRY_HOST_DIR}/secrets/server_secrets_test.cpp
  ${KESTRY_HOST_DIR}/shell/navigation_rule_test.cpp
  ${KESTRY_HOST_DIR}/shell/rendering_mode_test.cpp
  ${KESTRY_HOST_DIR}/single_instance/handoff_test.cpp
  ${KESTRY_HOST_DIR}/single_instance/instance_test.cpp
  ${KESTRY_HOST_DIR}/window_state/window_rules_test.cpp
  ${KESTRY_HOST_DIR}/window_state/window_state_test.cpp
)
target_compile_options(kestry-host-tests PRIVATE ${KESTRY_HOST_WARNINGS})
target_link_libraries(kestry-host-tests PRIVATE kestry-core kestry-mcp GTest::gtest_main)
add_test(NAME host-unit COMMAND kestry-host-tests)

# The stdio transport with small shell children, on a real main loop.
add_executable(kestry-mcp-stdio-tests ${KESTRY_HOST_DIR}/mcp/stdio_transport_test.cpp ${KESTRY_HOST_DIR}/mcp/stdio_transport.cpp)
target_compile_options(kestry-mcp-stdio-tests PRIVATE ${KESTRY_HOST_WARNINGS})
target_link_libraries(kestry-mcp-stdio-tests PRIVATE kestry-mcp PkgConfig::GIO GTest::gtest_main)
add_test(NAME mcp-stdio COMMAND kestry-mcp-stdio-tests)
set_tests_properties(mcp-stdio PROPERTIES TIMEOUT 300)

# The HTTP transport against server-everything (started with node from
# node_modules) and a libsoup server of the test's own, both on 127.0.0.1.
add_executable(kestry-mcp-http-tests ${KESTRY_HOST_DIR}/mcp/http_transport_test.cpp)
target_compile_options(kestry-mcp-http-tests PRIVATE ${KESTRY_HOST_WARNINGS})
target_compile_definitions(kestry-mcp-http-tests PRIVATE KESTRY_SOURCE_DIR_DEFAULT="${CMAKE_SOURCE_DIR}")
target_link_libraries(kestry-mcp-http-tests PRIVATE kestry-mcp-http PkgConfig::GIO GTest::gtest_main)
add_test(NAME mcp-http COMMAND kestry-mcp-http-tests)
set_tests_properties(mcp-http PROPERTIES
  ENVIRONMENT "KESTRY_NODE=${NODE};KESTRY_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  TIMEOUT 300)

# The same program serving a small fixture page whose links and controls the
# system tests click.
set(KESTRY_FIXTURE_DIR ${CMAKE_SOURCE_DIR}/tests/system/fixture)
set(KESTRY_FIXTURE_CPP ${CMAKE_BINARY_DIR}/generated/kestry_fixture_assets.cpp)
file(GLOB_RECURSE KESTRY_FIXTURE_FILES CONFIGURE_DEPENDS ${KESTRY_FIXTURE_DIR}/*)
add_custom_command(
  OUTPUT ${KESTRY_FIXTURE_CPP}
  COMMAND kestry-asset-packer ${KESTRY_FIXTURE_DIR} ${KESTRY_FIXTURE_CPP}
  DEPENDS kestry-asset-packer ${KESTRY_FIXTURE_FILES}
  COMMENT "Packing the system test fixture page"
  VERBATIM)
add_executable(kestry-fixture ${KESTRY_HOST_DIR}/main.cpp ${KESTRY_FIXTURE_CPP})
target_link_libraries(kestry-fixture PRIVATE kestry-shell)
set_target_properties(kestry-fixture PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# A desktop's notification service, which the notification system test runs
# on its private session bus.
add_executable(kestry-fake-notifications ${CMAKE_SOURCE_DIR}/tests/support/fake_notifications.cpp)
target_compile_options(kestry-fake-notifications PRIVATE ${KESTRY_HOST_WARNINGS})
target_link_libraries(kestry-fake-notifications PRIVATE PkgConfig::GIO nlohmann_json::nlohmann_json)
set_target_properties(kestry-fake-notifications PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# Screenshots go to their own folder: the browser suite empties its own
# artifacts folder when it starts.
add_test(NAME system
  COMMAND ${NODE} --test --test-concurrency=1 ${CMAKE_SOURCE_DIR}/tests/system/
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(system PROPERTIES
  COST 250
  ENVIRONMENT "KESTRY_BIN=$<TARGET_FILE:kestry>;KESTRY_FIXTURE_BIN=$<TARGET_FILE:kestry-fixture>;KESTRY_FAKE_NOTIFICATIONS_BIN=$<TARGET_FILE:kestry-fake-notifications>;KESTRY_ARTIFACTS=${CMAKE_BINARY_DIR}/system-test-artifacts"
  TIMEOUT 2700)

# Prints the cost of serving each asset (not a test: figures, no verdict).
add_executable(kestry-asset-bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/host/asset_bench.cpp ${KESTRY_ASSETS_CPP})
target_compile_options(kestry-asset-bench PRIVATE ${KESTRY_HOST_WARNINGS})
target_link_libraries(kestry-asset-bench PRIVATE kestry-core)

# ---------------------------------------------------------------------------
# Install: the program, its desktop entry and icons
# ---------------------------------------------------------------------------
install(TARGETS kestry RUNTIME DESTINATION bin)
install(FILES ${KESTRY_HOST_DIR}/packaging/com.kestry.app.desktop DESTINATION share/applications)
foreach(size 32 256)
  install(FILES ${KESTRY_HOST_DIR}/packaging/icons/${size}x${size}/com.kestry.app.png
    DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${KESTRY_HOST_DIR}/packaging/icons/scalable/com.kestry.app.svg
  DESTINATION share/icons/hicolor/scalable/apps)

# AppStream metadata for software centres; the release is the project version.
# No licence has been chosen for Kestry yet, so the metadata says so.
set(KESTRY_PROJECT_LICENSE "LicenseRef-proprietary")
set(KESTRY_METAINFO ${CMAKE_BINARY_DIR}/packaging/com.kestry.app.metainfo.xml)
configure_file(${KESTRY_HOST_DIR}/packaging/com.kestry.app.metainfo.xml.in ${KESTRY_METAINFO} @ONLY)
install(FILES ${KESTRY_METAINFO} DESTINATION share/metainfo)

# `cmake --build <dir> --target package`: a .deb whose Depends line
# dpkg-shlibdeps computes from the libraries the binary links.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestry)
set(CPACK_PACKAGE_VENDOR kestry)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Chat with language models running on your own machine")
set(CPACK_PACKAGE_DESCRIPTION "Kestry is a chat window for a local Ollama server or any server that
offers OpenAI-style chat completions. Replies stream in with Markdown,
highlighted code and math; conversations stay on this computer.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER kestry)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
find_program(KESTRY_DPKG dpkg)
if(KESTRY_DPKG)
  execute_process(COMMAND ${KESTRY_DPKG} --print-architecture
    OUTPUT_VARIABLE KESTRY_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)
else()
  set(KESTRY_DEB_ARCH unknown)
endif()
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${KESTRY_DEB_ARCH})
set(CPACK_DEBIAN_FILE_NAME kestry_${PROJECT_VERSION}_${KESTRY_DEB_ARCH}.deb)
set(KESTRY_DEB ${CMAKE_BINARY_DIR}/${CPACK_DEBIAN_FILE_NAME})
include(CPack)

# The package suite installs into a scratch folder, reads the .deb that the
# package-build step makes, and starts the unpacked binary under Xvfb.
add_test(NAME package-build
  COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set_tests_properties(package-build PROPERTIES FIXTURES_SETUP kestry-deb TIMEOUT 600)
add_test(NAME package
  COMMAND ${NODE} --test --test-concurrency=1 ${CMAKE_SOURCE_DIR}/tests/package/
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
set_tests_properties(package PROPERTIES
  FIXTURES_REQUIRED kestry-deb
  ENVIRONMENT "KESTRY_BUILD_DIR=${CMAKE_BINARY_DIR};KESTRY_DEB=${KESTRY_DEB};KESTRY_CMAKE=${CMAKE_COMMAND};KESTRY_ARTIFACTS=${CMAKE_BINARY_DIR}/system-test-artifacts"
  TIMEOUT 900)

# ---------------------------------------------------------------------------
# Fuzz targets (libFuzzer needs clang): run briefly by ctest, and for
# FUZZ_RUNS executions each with `cmake --build <dir> --target fuzz-long`
# (`make fuzz-long`; neither CI nor `make test` runs it).
# ---------------------------------------------------------------------------
find_program(KESTRY_CLANGXX NAMES clang++ clang++-14)
if(KESTRY_CLANGXX)
  set(KESTRY_FUZZ_SECONDS_SHORT 10)
  set(FUZZ_RUNS 10000000 CACHE STRING "Executions per fuzz target for the fuzz-long target")
  set(KESTRY_FUZZERS state_file handoff mcp_framing mcp_sse)
  set(KESTRY_FUZZ_state_file_SOURCES ${KESTRY_HOST_DIR}/window_state/state_file_fuzz.cpp ${KESTRY_HOST_DIR}/window_state/window_state.cpp
    ${KESTRY_HOST_DIR}/core/atomic_file.cpp)
  set(KESTRY_FUZZ_state_file_SEEDS ${KESTRY_HOST_DIR}/window_state/fuzz_seeds)
  set(KESTRY_FUZZ_handoff_SOURCES ${KESTRY_HOST_DIR}/single_instance/handoff_fuzz.cpp ${KESTRY_HOST_DIR}/single_instance/handoff.cpp)
  set(KESTRY_FUZZ_handoff_SEEDS ${KESTRY_HOST_DIR}/single_instance/fuzz_seeds)
  set(KESTRY_FUZZ_mcp_framing_SOURCES ${KESTRY_HOST_DIR}/mcp/framing_fuzz.cpp ${KESTRY_HOST_DIR}/mcp/line_framing.cpp
    ${KESTRY_HOST_DIR}/mcp/json_rpc.cpp ${KESTRY_HOST_DIR}/mcp/session.cpp)
  set(KESTRY_FUZZ_mcp_framing_SEEDS ${KESTRY_HOST_DIR}/mcp/fuzz_seeds)
  set(KESTRY_FUZZ_mcp_sse_SOURCES ${KESTRY_HOST_DIR}/mcp/sse_fuzz.cpp ${KESTRY_HOST_DIR}/mcp/sse_parser.cpp
    ${KESTRY_HOST_DIR}/mcp/http_rules.cpp ${KESTRY_HOST_DIR}/mcp/json_rpc.cpp ${KESTRY_HOST_DIR}/mcp/server_config.cpp
    ${KESTRY_HOST_DIR}/mcp/sha256.cpp)
  set(KESTRY_FUZZ_mcp_sse_SEEDS ${KESTRY_HOST_DIR}/mcp/sse_fuzz_seeds)
  set(KESTRY_FUZZ_BINARIES)
  set(KESTRY_FUZZ_LONG_COMMANDS)
  foreach(fuzzer ${KESTRY_FUZZERS})
    set(binary ${CMAKE_BINARY_DIR}/fuzz/kestry-fuzz-${fuzzer})
    set(corpus ${CMAKE_BINARY_DIR}/fuzz/corpus-${fuzzer})
    add_custom_command(
      OUTPUT ${binary}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/fuzz ${corpus}
      COMMAND ${KESTRY_CLANGXX} -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
              -I${KESTRY_HOST_DIR} ${KESTRY_FUZZ_${fuzzer}_SOURCES} -o ${binary}
      DEPENDS ${KESTRY_FUZZ_${fuzzer}_SOURCES}
      COMMENT "Building fuzz target ${fuzzer} with clang"
      VERBATIM)
    list(APPEND KESTRY_FUZZ_BINARIES ${binary})
    add_test(NAME host-fuzz-${fuzzer}
      COMMAND ${binary} -max_total_time=${KESTRY_FUZZ_SECONDS_SHORT} -print_final_stats=1 ${corpus} ${KESTRY_FUZZ_${fuzzer}_SEEDS})
    set_tests_properties(host-fuzz-${fuzzer} PROPERTIES LABELS fuzz TIMEOUT 120)
    list(APPEND KESTRY_FUZZ_LONG_COMMANDS
      COMMAND ${binary} -runs=${FUZZ_RUNS} -print_final_stats=1 ${corpus} ${KESTRY_FUZZ_${fuzzer}_SEEDS})
  endforeach()
  add_custom_target(kestry-fuzzers ALL DEPENDS ${KESTRY_FUZZ_BINARIES})
  add_custom_target(fuzz-long ${KESTRY_FUZZ_LONG_COMMANDS} DEPENDS ${KESTRY_FUZZ_BINARIES} USES_TERMINAL)
else()
  message(STATUS "clang++ not found: the fuzz targets are not built")
endif()
