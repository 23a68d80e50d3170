# Writes OUTPUT, a C++ source holding the PNG files named by ICONS (joined by "|") as the window's icon list.
string(REPLACE "|" ";" ICONS "${ICONS}")
set(entries "")
set(arrays "")
set(index 0)
foreach(icon IN LISTS ICONS)
	file(READ "${icon}" hex HEX)
	string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
	string(APPEND arrays "const unsigned char ICON_${index}[] = {${bytes}};\n")
	string(APPEND entries "\t{ICON_${index}, sizeof(ICON_${index})},\n")
	math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.partial" "// Made by the build from desktop/icons; do not edit.\n#include \"shell/window_icons.h\"\n\n"
	"namespace tolvane::window_icons {\n\nnamespace {\n\n${arrays}\n} // namespace\n\n"
	"const IconFile ICON_FILES[] = {\n${entries}};\nconst size_t ICON_FILE_COUNT = ${index};\n\n} // namespace tolvane::window_icons\n")
file(RENAME "${OUTPUT}.partial" "${OUTPUT}")
