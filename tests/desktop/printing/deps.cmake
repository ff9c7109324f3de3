# The cancelling test holds back background tiles on a real HTTP server on loopback.
list(APPEND EXTRA_DEPS dovivi_httplib)
