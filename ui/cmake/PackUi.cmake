# Lays out the built interface as the web bundle: index.html names a content-hashed
# entry module that starts the wasm module; the stylesheet is hashed the same way.
file(REMOVE_RECURSE ${DIST})
file(MAKE_DIRECTORY ${DIST}/assets)

function(hashed_copy src prefix ext outvar)
  file(SHA256 ${src} h)
  string(SUBSTRING ${h} 0 10 h)
  set(name "${prefix}-${h}.${ext}")
  file(COPY_FILE ${src} ${DIST}/assets/${name})
  set(${outvar} ${name} PARENT_SCOPE)
endfunction()

hashed_copy(${BUILD_DIR}/mirelo-ui.wasm core wasm wasm_name)
hashed_copy(${BUILD_DIR}/mirelo-ui.js core js core_name)

file(GLOB css_files ${STYLES_DIR}/*.css)
list(SORT css_files)
set(css "")
# The generated utility layer comes first.
if(DEFINED UTILITIES_CSS AND EXISTS ${UTILITIES_CSS})
  file(READ ${UTILITIES_CSS} css)
endif()
foreach(f IN LISTS css_files)
  file(READ ${f} part)
  string(APPEND css "${part}")
endforeach()
file(WRITE ${BUILD_DIR}/index.css "${css}")
hashed_copy(${BUILD_DIR}/index.css index css css_name)

file(WRITE ${BUILD_DIR}/index.js
"import createMireloUi from './${core_name}';\ncreateMireloUi({ locateFile: (p) => p.endsWith('.wasm') ? new URL('./${wasm_name}', import.meta.url).href : p });\n")
hashed_copy(${BUILD_DIR}/index.js index js js_name)

if(EXISTS ${PUBLIC_DIR})
  file(GLOB public_files ${PUBLIC_DIR}/*)
  file(COPY ${public_files} DESTINATION ${DIST})
endif()

file(WRITE ${DIST}/index.html
"<!doctype html>
<html lang=\"en\">
  <head>
    <meta charset=\"UTF-8\" />
    <link rel=\"icon\" type=\"image/svg+xml\" href=\"/mirelo.svg\" />
    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\" />
    <title>Mirelo Studio</title>
    <script type=\"module\" crossorigin src=\"/assets/${js_name}\"></script>
    <link rel=\"stylesheet\" crossorigin href=\"/assets/${css_name}\">
  </head>
  <body>
    <div id=\"root\"></div>
  </body>
</html>
")
file(TOUCH ${DIST}/.stamp)
