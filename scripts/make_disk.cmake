# Makes the distribution disk: the files of an installed tree (STAGE),
# compressed in the SZDD format under their disk names, into DISK, with the
# installer itself (INSTALLER) beside them; the controls library is in
# STAGE/LIBDIR. Run with cmake -P.
file(REMOVE_RECURSE ${DISK})
file(MAKE_DIRECTORY ${DISK}/gm)

# mscompress writes NAME_ beside NAME: compress a copy, then name it.
function(compress from to)
  get_filename_component(name ${from} NAME)
  set(work ${DISK}/.work/${name})
  file(MAKE_DIRECTORY ${DISK}/.work)
  file(COPY_FILE ${from} ${work})
  execute_process(COMMAND ${MSCOMPRESS} ${work} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "mscompress could not compress ${from}")
  endif()
  file(RENAME ${work}_ ${to})
  file(REMOVE ${work})
endfunction()

compress(${STAGE}/bin/sevrak ${DISK}/sevrak.ex_)
compress(${STAGE}/share/sevrak/sevrak.html ${DISK}/sevrak.hl_)
file(COPY_FILE ${README} ${DISK}/sevrak.txt)
# The menu entry's icon, as the package installs it.
file(COPY_FILE ${STAGE}/share/icons/hicolor/128x128/apps/sevrak.png ${DISK}/sevrak.png)
compress(${STAGE}/share/sevrak/gm.svp ${DISK}/gm.sv_)
file(GLOB xis ${STAGE}/share/sevrak/gm/*.xi)
foreach(xi ${xis})
  get_filename_component(stem ${xi} NAME_WE)
  compress(${xi} ${DISK}/gm/${stem}.x_)
endforeach()
compress(${STAGE}/${LIBDIR}/libsevrak-controls.so ${DISK}/bwcc.dl_)
file(COPY_FILE ${INSTALLER} ${DISK}/sevrak-install)
file(CHMOD ${DISK}/sevrak-install PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)
file(REMOVE_RECURSE ${DISK}/.work)
