# Turns the catalog's area files (one JSON file per area holding "en" and "es") into a C++ source
# with their texts, so both languages are compiled in and nothing is loaded at run time.
# Inputs: CATALOG_DIR, OUTPUT. Included at configure time (or run with -P).
file(GLOB areas ${CATALOG_DIR}/*.json)
list(SORT areas)
set(body "")
set(count 0)
foreach(f IN LISTS areas)
  get_filename_component(area ${f} NAME_WE)
  file(READ ${f} text)
  # Drop the layout: JSON texts cannot hold a raw line break, so a line break and the
  # indentation after it are never inside a text.
  string(REGEX REPLACE "\n[ \t]*" "" text "${text}")
  string(FIND "${text}" ")mirelo_catalog\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${f} contains the raw-string delimiter")
  endif()
  string(APPEND body "    {\"${area}\", R\"mirelo_catalog(${text})mirelo_catalog\"},\n")
  math(EXPR count "${count} + 1")
endforeach()
set(out "// Generated from ui/i18n/*.json by EmbedCatalog.cmake; do not edit.
#include \"platform/i18n/catalog_data.hpp\"

namespace mirelo::i18n {

const std::span<const AreaSource> builtInAreas() {
  static const AreaSource areas[] = {
${body}  };
  return areas;
}

}  // namespace mirelo::i18n
")
set(old "")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL out)
  file(WRITE ${OUTPUT} "${out}")
endif()
