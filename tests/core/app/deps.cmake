# The coordinate decision's imagery step is tested against a real tile server on loopback.
list(APPEND EXTRA_DEPS dovivi_httplib)
