# Synthesizes the demo patch set (gm.svp and the XI instruments it names)
# into share/sevrak of the build tree, so a fresh build can play the demo.
add_executable(make-demo-patches ${CMAKE_CURRENT_LIST_DIR}/make_demo_patches.cpp)
target_link_libraries(make-demo-patches PRIVATE sevrak-core)  # the XI encoder

set(SEVRAK_DEMO_PATCH_DIR ${CMAKE_BINARY_DIR}/share/sevrak)
set(SEVRAK_DEMO_PATCH_FILES
  gm.svp
  piano.xi bell.xi organ.xi guitar.xi bass.xi strings.xi brass.xi
  reed.xi flute.xi lead.xi pad.xi noise.xi drums.xi
)
list(TRANSFORM SEVRAK_DEMO_PATCH_FILES PREPEND ${SEVRAK_DEMO_PATCH_DIR}/
     OUTPUT_VARIABLE SEVRAK_DEMO_PATCH_OUTPUTS)

add_custom_command(
  OUTPUT ${SEVRAK_DEMO_PATCH_OUTPUTS}
  COMMAND make-demo-patches ${SEVRAK_DEMO_PATCH_DIR}
  DEPENDS make-demo-patches
  COMMENT "Synthesizing the demo patch set into ${SEVRAK_DEMO_PATCH_DIR}"
  VERBATIM
)
add_custom_target(demo-patches ALL DEPENDS ${SEVRAK_DEMO_PATCH_OUTPUTS})
