# Installs the desktop component into a scratch tree under /usr, as the Debian package lays
# it out, and checks what a desktop needs to list and launch the program.
# In: BUILD_DIR, TREE, APP_ID, DATADIR.

file(REMOVE_RECURSE ${TREE})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${TREE} ${CMAKE_COMMAND} --install ${BUILD_DIR}
          --component desktop --prefix /usr
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "installing the desktop component failed")
endif()

set(share ${TREE}/usr/${DATADIR})
set(expected applications/${APP_ID}.desktop metainfo/${APP_ID}.metainfo.xml
             icons/hicolor/128x128@2/apps/${APP_ID}.png)
foreach(size 16 24 32 48 64 128 256)
  list(APPEND expected icons/hicolor/${size}x${size}/apps/${APP_ID}.png)
endforeach()
foreach(f IN LISTS expected)
  if(NOT EXISTS ${share}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

# The icon name in the entry must be the installed icons' name, and the metadata must launch
# this very entry.
file(STRINGS ${share}/applications/${APP_ID}.desktop icon_line REGEX "^Icon=")
if(NOT icon_line STREQUAL "Icon=${APP_ID}")
  message(FATAL_ERROR "desktop entry names icon '${icon_line}', installed as ${APP_ID}")
endif()
file(READ ${share}/metainfo/${APP_ID}.metainfo.xml metainfo)
if(NOT metainfo MATCHES "<launchable type=\"desktop-id\">${APP_ID}.desktop</launchable>")
  message(FATAL_ERROR "metainfo does not launch ${APP_ID}.desktop")
endif()

execute_process(COMMAND appstreamcli validate-tree --no-net --strict ${TREE} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "appstreamcli validate-tree failed on ${TREE}")
endif()
