list(APPEND EXTRA_DEPS dovivi_store)
