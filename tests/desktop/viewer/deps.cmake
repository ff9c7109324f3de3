# The map view's background tests serve tiles from a real HTTP server on loopback.
list(APPEND EXTRA_DEPS dovivi_httplib)
