# The workflow tests serve satellite tiles from a real HTTP server on loopback.
if(NOT TARGET PkgConfig::HTTPLIB)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
list(APPEND EXTRA_DEPS PkgConfig::HTTPLIB)
