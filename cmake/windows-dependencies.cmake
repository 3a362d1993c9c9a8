# Dependencies of the Windows build (mingw-w64). Only the system's own libraries are linked:
# WinHTTP for HTTP, CNG (bcrypt, crypt32) for RSA and randomness, the shell and COM for the
# roaming application-data folder.
#
# CLI11, nlohmann/json, cpp-httplib and toml++ are header-only; their Debian packages install them under
# /usr/include, which must not be put on the cross compiler's include path as a whole (it holds
# the build machine's C library headers). They are linked one by one into a directory of their
# own instead.
set(MIBU_HOST_INCLUDE_DIR /usr/include CACHE PATH "Where the header-only libraries are installed")
set(MIBU_HOST_HEADERS "${CMAKE_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${MIBU_HOST_HEADERS}")
foreach(entry CLI nlohmann httplib.h toml++)
  if(NOT EXISTS "${MIBU_HOST_INCLUDE_DIR}/${entry}")
    message(FATAL_ERROR "${MIBU_HOST_INCLUDE_DIR}/${entry} is missing (scripts/install-deps.sh installs it)")
  endif()
  file(CREATE_LINK "${MIBU_HOST_INCLUDE_DIR}/${entry}" "${MIBU_HOST_HEADERS}/${entry}" SYMBOLIC)
endforeach()
# Debian's httplib.h holds cpp-httplib's declarations only (the rest is in its Linux library);
# the sandbox needs the whole header, which scripts/build-windows.sh takes from Debian's source
# package of the same version (scripts/windows/httplib-source.sh) and names here.
set(MIBU_HTTPLIB_HEADER "" CACHE FILEPATH "cpp-httplib's whole header, for the Windows sandbox")
set(MIBU_HTTPLIB_WHOLE OFF)
if(MIBU_HTTPLIB_HEADER)
  file(STRINGS "${MIBU_HTTPLIB_HEADER}" MIBU_HTTPLIB_DEFINITION
       REGEX "^inline Server &Server::set_error_handler" LIMIT_COUNT 1)
  if(NOT MIBU_HTTPLIB_DEFINITION)
    message(FATAL_ERROR "${MIBU_HTTPLIB_HEADER} is not cpp-httplib's whole header")
  endif()
  file(CREATE_LINK "${MIBU_HTTPLIB_HEADER}" "${MIBU_HOST_HEADERS}/httplib.h" SYMBOLIC)
  set(MIBU_HTTPLIB_WHOLE ON)
endif()

add_library(mibu_host_headers INTERFACE)
target_include_directories(mibu_host_headers SYSTEM INTERFACE "${MIBU_HOST_HEADERS}")
add_library(CLI11::CLI11 ALIAS mibu_host_headers)
add_library(nlohmann_json::nlohmann_json ALIAS mibu_host_headers)

# Windows 10 and later; no min/max macros, no old winsock from windows.h.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN UNICODE
                        _UNICODE)
# Everything linked in: the program runs on a clean Windows with nothing beside it.
add_link_options(-static)
