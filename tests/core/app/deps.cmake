# The coordinate decision's imagery step is tested against a real tile server on loopback.
if(NOT TARGET PkgConfig::HTTPLIB)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
list(APPEND EXTRA_DEPS PkgConfig::HTTPLIB)
