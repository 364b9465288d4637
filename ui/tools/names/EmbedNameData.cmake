# Turns the word lists (names/data/*.json) into a C++ source holding their texts, parsed once
# at first use. Inputs: DATA_DIR, OUTPUT. Run with -P.
file(GLOB files ${DATA_DIR}/*.json)
list(SORT files)
set(body "")
foreach(f IN LISTS files)
  get_filename_component(name ${f} NAME_WE)
  file(READ ${f} text)
  string(REGEX REPLACE "\n[ \t]*" "" text "${text}")
  string(FIND "${text}" ")mirelo_names\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${f} contains the raw-string delimiter")
  endif()
  string(APPEND body "    {\"${name}\", R\"mirelo_names(${text})mirelo_names\"},\n")
endforeach()
set(out "// Generated from ui/tools/names/data/*.json by EmbedNameData.cmake; do not edit.
#include \"tools/names/name_data.hpp\"

namespace mirelo::tools::names {

std::span<const DataFile> nameDataFiles() {
  static const DataFile files[] = {
${body}  };
  return files;
}

}  // namespace mirelo::tools::names
")
set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL out)
  file(WRITE ${OUTPUT} "${out}")
endif()
