# Read by cpack before it packs: a package of a sanitized build would need
# the sanitizers' runtime libraries on every machine it is installed on.
if(CPACK_SEVRAK_SANITIZE)
  message(FATAL_ERROR "This build has SEVRAK_SANITIZE on; pack an optimized build without it "
                      "(README.md, \"Installing\").")
endif()
