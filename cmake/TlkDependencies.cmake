# Libraries from Debian's packages (scripts/install-deps.sh installs them).
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(SECP256K1 REQUIRED IMPORTED_TARGET libsecp256k1)
pkg_check_modules(LMDB REQUIRED IMPORTED_TARGET lmdb)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
# The self-update's download, package reader and statistics server.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
# Port mapping on the NAT gateway: UPnP IGD and NAT-PMP (libnatpmp ships no
# pkg-config file).
pkg_check_modules(MINIUPNPC REQUIRED IMPORTED_TARGET miniupnpc)
find_path(NATPMP_INCLUDE_DIR natpmp.h REQUIRED)
find_library(NATPMP_LIBRARY natpmp REQUIRED)
add_library(tlk_natpmp INTERFACE)
target_include_directories(tlk_natpmp SYSTEM INTERFACE ${NATPMP_INCLUDE_DIR})
target_link_libraries(tlk_natpmp INTERFACE ${NATPMP_LIBRARY})
pkg_check_modules(SDL2_MIXER REQUIRED SDL2_mixer)
# SDL's pkg-config flags define _XOPEN_SOURCE=600 for every user, which hides
# newer POSIX calls; take only its include folders and libraries.
add_library(tlk_sdl2_mixer INTERFACE)
target_include_directories(tlk_sdl2_mixer SYSTEM INTERFACE ${SDL2_MIXER_INCLUDE_DIRS})
target_link_libraries(tlk_sdl2_mixer INTERFACE ${SDL2_MIXER_LINK_LIBRARIES})
# The frontend: Qt 6 Widgets from Debian (offscreen and xcb platforms included).
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Concurrent Test)
# The wallet's receive address as a QR code; the tests read codes back with
# zbar.
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(ZBAR REQUIRED IMPORTED_TARGET zbar)
# Protocol Buffers (lite runtime) for the peer stack's identify and DHT messages.
find_package(Protobuf 3.21 REQUIRED)
