# Every library the project links is an installed Debian package (scripts/setup).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(RapidJSON CONFIG REQUIRED)
find_package(Boost 1.81.0 EXACT CONFIG REQUIRED COMPONENTS filesystem thread url)
find_package(date CONFIG REQUIRED)
find_package(simdjson CONFIG REQUIRED)
# The HTTP client (libcurl with OpenSSL); SHA-384 digests (libcrypto); the
# fake web API of the tests (OpenSSL).
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)

add_library(zov_rapidjson INTERFACE)
target_include_directories(zov_rapidjson SYSTEM INTERFACE ${RAPIDJSON_INCLUDE_DIRS})

if(ZOV_BUILD_TESTS)
  find_package(GTest CONFIG REQUIRED)
  include(GoogleTest)
endif()
if(ZOV_BUILD_BENCH)
  find_package(benchmark CONFIG REQUIRED)
endif()

# Volumes (UUIDs and labels), D-Bus (sleep and wake, user notifications).
pkg_check_modules(BLKID REQUIRED IMPORTED_TARGET blkid)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(LIBPLIST REQUIRED IMPORTED_TARGET libplist-2.0)
# Bonjour publication through the Avahi daemon.
pkg_check_modules(AVAHI REQUIRED IMPORTED_TARGET avahi-client)
# Regular expressions from peers (linear time, bounded memory).
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
# The envelope cipher of stored secrets (AES-GCM, ChaCha20-Poly1305, HKDF).
pkg_check_modules(LIBTOMCRYPT REQUIRED IMPORTED_TARGET libtomcrypt)
# Archives unpacked in process (zip and tar, the compressions of tar).
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
# Audio devices (the ALSA audio HAL).
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
