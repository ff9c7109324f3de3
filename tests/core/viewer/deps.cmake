# Text search is tested on TCVN3 texts as the DXF reader repairs them.
list(APPEND EXTRA_DEPS dovivi_readers)
