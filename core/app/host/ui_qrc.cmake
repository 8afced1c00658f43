# Writes a Qt resource file listing every file of the built interface under the prefix /ui.
#   cmake -DDIST=<dist folder> -DOUT=<file.qrc> -P ui_qrc.cmake
if(NOT EXISTS ${DIST}/index.html)
  message(FATAL_ERROR "interface build produced no index.html in ${DIST}")
endif()
file(GLOB_RECURSE files RELATIVE ${DIST} ${DIST}/*)
list(SORT files)
set(text "<RCC>\n  <qresource prefix=\"/ui\">\n")
foreach(f IN LISTS files)
  string(APPEND text "    <file alias=\"${f}\">${DIST}/${f}</file>\n")
endforeach()
string(APPEND text "  </qresource>\n</RCC>\n")
file(WRITE ${OUT}.tmp "${text}")
file(RENAME ${OUT}.tmp ${OUT})
