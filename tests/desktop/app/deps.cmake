# The workflow tests serve satellite tiles from a real HTTP server on loopback.
list(APPEND EXTRA_DEPS dovivi_httplib)
