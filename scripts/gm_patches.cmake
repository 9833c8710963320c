# The default General MIDI patch set, imported from a SoundFont at build
# time: gm.svp in share/sevrak of the build tree with its XIs in gm/ beside
# it (named by relative paths), installed to share/sevrak under the prefix.
set(SEVRAK_GM_SOUNDFONT /usr/share/sounds/sf2/TimGM6mb.sf2 CACHE FILEPATH
    "SoundFont that the shipped General MIDI patch set is built from")

set(SEVRAK_GM_PATCH_DIR ${CMAKE_BINARY_DIR}/share/sevrak)
set(SEVRAK_GM_PATCH_FILE ${SEVRAK_GM_PATCH_DIR}/gm.svp)
set(SEVRAK_GM_XI_DIR ${SEVRAK_GM_PATCH_DIR}/gm)

if(NOT EXISTS ${SEVRAK_GM_SOUNDFONT})
  # Without a SoundFont a build still converts: with a small synthesized set.
  message(WARNING "SEVRAK_GM_SOUNDFONT (${SEVRAK_GM_SOUNDFONT}) is not there, so this build ships the "
                  "small synthesized patch set; scripts/setup installs timgm6mb-soundfont.")
  include(${CMAKE_CURRENT_LIST_DIR}/demo_patches.cmake)
  return()
endif()

add_custom_command(
  OUTPUT ${SEVRAK_GM_PATCH_FILE}
  # XIs of an earlier font must not stay behind, and the importer adds its
  # keys to an existing patch-set file rather than replacing it.
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${SEVRAK_GM_XI_DIR}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${SEVRAK_GM_PATCH_FILE}
  COMMAND sevrak-cli patchset from-sf2 ${SEVRAK_GM_SOUNDFONT} ${SEVRAK_GM_PATCH_DIR} --name gm
  DEPENDS sevrak-cli ${SEVRAK_GM_SOUNDFONT}
  COMMENT "Importing the General MIDI patch set from ${SEVRAK_GM_SOUNDFONT}"
  VERBATIM
)
add_custom_target(gm-patches ALL DEPENDS ${SEVRAK_GM_PATCH_FILE})

install(FILES ${SEVRAK_GM_PATCH_FILE} DESTINATION share/sevrak)
install(DIRECTORY ${SEVRAK_GM_XI_DIR} DESTINATION share/sevrak)
